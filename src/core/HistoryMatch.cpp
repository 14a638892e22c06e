#include "core/HistoryMatch.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>

namespace {

// For each character that others fold to: it and those others. A character missing here
// folds only to itself.
const QHash<char32_t, QList<char32_t>> &foldedTogether()
{
    static const QHash<char32_t, QList<char32_t>> table = [] {
        QHash<char32_t, QList<char32_t>> built;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char32_t folded = HistoryMatch::fold(c);
            if (folded != c)
                built[folded].append(c);
        }
        for (auto it = built.begin(); it != built.end(); ++it) {
            if (HistoryMatch::fold(it.key()) == it.key())
                it->prepend(it.key());
        }
        return built;
    }();
    return table;
}

QList<char32_t> sameFoldAs(char32_t c)
{
    const auto &table = foldedTogether();
    const auto it = table.constFind(HistoryMatch::fold(c));
    return it == table.constEnd() ? QList<char32_t>{c} : *it;
}

QString textOf(const QList<char32_t> &characters)
{
    return QString::fromUcs4(characters.constData(), characters.size());
}

// corvane_fold(text): fold() of the text, NUL and all.
void foldFunction(sqlite3_context *context, int, sqlite3_value **values)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    if (std::all_of(text, text + size, [](char byte) { return (byte & 0x80) == 0; })) {
        QByteArray lowered(text, size);
        for (char &byte : lowered) {
            if (byte >= 'A' && byte <= 'Z')
                byte = char(byte - 'A' + 'a');
        }
        sqlite3_result_text(context, lowered.constData(), int(lowered.size()), SQLITE_TRANSIENT);
        return;
    }
    const QByteArray folded = HistoryMatch::fold(QString::fromUtf8(text, size)).toUtf8();
    sqlite3_result_text(context, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

QString phrase(const QString &text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// The characters to look the index up by so that every record holding a character that fold()
// takes for c is among the candidates: c alone when the index folds them all as it folds c, a
// few more when it folds some apart (the dotted capital I is its own letter to the index, while
// fold() reads it as "i"). Empty when the index cannot answer for c. Learned once per character.
QList<char32_t> indexSpellings(const QSqlDatabase &db, char32_t c)
{
    // The index's query text ends at a NUL.
    if (c == 0)
        return {};
    static QMutex lock;
    static QHash<char32_t, QList<char32_t>> known;
    {
        QMutexLocker locked(&lock);
        const auto it = known.constFind(c);
        if (it != known.constEnd())
            return *it;
    }
    QList<char32_t> alike = sameFoldAs(c);
    // c first: a character the index folds with all the others needs no other spelling.
    alike.removeAll(c);
    alike.prepend(c);
    QSqlQuery probe(db);
    probe.setForwardOnly(true);
    bool answered = probe.exec(QStringLiteral(
                        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.corvane_fold_probe USING fts5(t, tokenize='trigram')"))
        && probe.exec(QStringLiteral("DELETE FROM temp.corvane_fold_probe"));
    for (qsizetype i = 0; i < alike.size(); ++i) {
        answered =
            answered && probe.prepare(QStringLiteral("INSERT INTO temp.corvane_fold_probe (rowid, t) VALUES (?, ?)"));
        probe.addBindValue(qint64(i));
        probe.addBindValue(textOf({alike[i], alike[i], alike[i]}));
        answered = answered && probe.exec();
    }
    // Each character in turn, until the rows they find hold every one that fold() takes for c.
    QList<bool> covered(alike.size(), false);
    QList<char32_t> spellings;
    for (qsizetype i = 0; answered && i < alike.size(); ++i) {
        if (covered[i])
            continue;
        answered =
            probe.prepare(QStringLiteral("SELECT rowid FROM temp.corvane_fold_probe WHERE corvane_fold_probe MATCH ?"));
        probe.addBindValue(phrase(textOf({alike[i], alike[i], alike[i]})));
        answered = answered && probe.exec();
        bool foundItself = false;
        while (answered && probe.next()) {
            const qint64 row = probe.value(0).toLongLong();
            if (row >= 0 && row < covered.size())
                covered[row] = true;
            foundItself = foundItself || row == i;
        }
        // A character the index does not find by itself (left out of its pieces) cannot be looked up.
        if (!foundItself) {
            spellings.clear();
            break;
        }
        spellings.append(alike[i]);
    }
    if (!answered)
        return {}; // not remembered: the connection may answer next time
    QMutexLocker locked(&lock);
    known.insert(c, spellings);
    return spellings;
}

// Every text of `run` with each character replaced by one of its index spellings, or nothing
// when there are more than `limit`.
QStringList combinations(const QList<QList<char32_t>> &run, qsizetype limit)
{
    qsizetype count = 1;
    for (const QList<char32_t> &choices : run) {
        count *= choices.size();
        if (count > limit)
            return {};
    }
    QStringList texts;
    QList<char32_t> text(run.size());
    QList<qsizetype> digits(run.size(), 0);
    for (qsizetype made = 0; made < count; ++made) {
        for (qsizetype i = 0; i < run.size(); ++i)
            text[i] = run.at(i).at(digits.at(i));
        texts.append(phrase(textOf(text)));
        for (qsizetype i = run.size() - 1; i >= 0 && ++digits[i] == run.at(i).size(); --i)
            digits[i] = 0;
    }
    return texts;
}

QString anyOf(const QStringList &phrases)
{
    return phrases.size() == 1 ? phrases.first()
                               : QLatin1Char('(') + phrases.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// At most this many phrases stand for one run, or for one piece of three characters of it.
constexpr qsizetype maxPhrases = 16;

}

char32_t HistoryMatch::fold(char32_t c)
{
    // The one character whose full lower case is longer: its simple mapping keeps lengths equal.
    if (c == 0x130)
        return U'i';
    // A final sigma is the same letter as any other sigma.
    if (c == 0x3C2)
        return 0x3C3;
    return QChar::toLower(c);
}

QString HistoryMatch::fold(QStringView text)
{
    QList<uint> characters = text.toUcs4();
    for (uint &c : characters)
        c = fold(char32_t(c));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), characters.size());
}

bool HistoryMatch::contains(QStringView text, QStringView query)
{
    return fold(text).contains(fold(query));
}

QStringList HistoryMatch::spellings(QStringView query, qsizetype limit)
{
    QList<QList<char32_t>> choices;
    qsizetype count = 1;
    for (uint c : query.toUcs4()) {
        QList<char32_t> alike;
        for (char32_t other : sameFoldAs(char32_t(c))) {
            const char32_t lowered = other >= U'A' && other <= U'Z' ? other - U'A' + U'a' : other;
            if (!alike.contains(lowered))
                alike.append(lowered);
        }
        choices.append(alike);
        count *= choices.last().size();
        if (count > limit)
            return {};
    }
    QStringList texts;
    QList<char32_t> text(choices.size());
    // Counts through every choice of every character, like the digits of a number.
    QList<qsizetype> digits(choices.size(), 0);
    for (qsizetype made = 0; made < count; ++made) {
        for (qsizetype i = 0; i < choices.size(); ++i)
            text[i] = choices.at(i).at(digits.at(i));
        texts.append(textOf(text));
        for (qsizetype i = choices.size() - 1; i >= 0 && ++digits[i] == choices.at(i).size(); --i)
            digits[i] = 0;
    }
    return texts;
}

bool HistoryMatch::registerFunctions(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
    return connection
        && sqlite3_create_function_v2(connection, "corvane_fold", 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, foldFunction,
                                      nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

QString HistoryMatch::indexQuery(const QSqlDatabase &db, QStringView query)
{
    QStringList parts;
    QList<QList<char32_t>> run;
    const auto endRun = [&] {
        if (run.size() >= 3) {
            const QStringList whole = combinations(run, maxPhrases);
            if (!whole.isEmpty()) {
                parts.append(anyOf(whole));
            } else {
                // Too many spellings for the run as a whole: each of its pieces of three
                // characters, which the index holds as they are, in its few spellings.
                for (qsizetype i = 0; i + 3 <= run.size(); ++i) {
                    const QStringList piece = combinations(run.mid(i, 3), maxPhrases);
                    if (!piece.isEmpty())
                        parts.append(anyOf(piece));
                }
            }
        }
        run.clear();
    };
    for (uint c : query.toUcs4()) {
        const QList<char32_t> spellings = indexSpellings(db, char32_t(c));
        if (spellings.isEmpty())
            endRun();
        else
            run.append(spellings);
    }
    endRun();
    return parts.join(QStringLiteral(" AND "));
}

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

// Whether the index folds every character that fold() takes for c as it folds c itself, so that
// a record holding any of them is among the index's candidates. Learned once per character.
bool indexFoldsLikeUs(const QSqlDatabase &db, char32_t c)
{
    // The index's query text ends at a NUL.
    if (c == 0)
        return false;
    static QMutex lock;
    static QHash<char32_t, bool> known;
    {
        QMutexLocker locked(&lock);
        const auto it = known.constFind(c);
        if (it != known.constEnd())
            return *it;
    }
    const QList<char32_t> alike = sameFoldAs(c);
    QSqlQuery probe(db);
    probe.setForwardOnly(true);
    bool answered = probe.exec(QStringLiteral(
                        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.corvane_fold_probe USING fts5(t, tokenize='trigram')"))
        && probe.exec(QStringLiteral("DELETE FROM temp.corvane_fold_probe"));
    for (char32_t other : alike) {
        answered = answered && probe.prepare(QStringLiteral("INSERT INTO temp.corvane_fold_probe (t) VALUES (?)"));
        probe.addBindValue(textOf({other, other, other}));
        answered = answered && probe.exec();
    }
    answered = answered
        && probe.prepare(
            QStringLiteral("SELECT count(*) FROM temp.corvane_fold_probe WHERE corvane_fold_probe MATCH ?"));
    probe.addBindValue(phrase(textOf({c, c, c})));
    answered = answered && probe.exec() && probe.next();
    if (!answered)
        return false; // not remembered: the connection may answer next time
    const bool alikeInIndex = probe.value(0).toLongLong() == alike.size();
    QMutexLocker locked(&lock);
    known.insert(c, alikeInIndex);
    return alikeInIndex;
}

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
    QStringList phrases;
    QList<char32_t> run;
    const auto endRun = [&] {
        if (run.size() >= 3)
            phrases.append(phrase(textOf(run)));
        run.clear();
    };
    for (uint c : query.toUcs4()) {
        if (indexFoldsLikeUs(db, char32_t(c)))
            run.append(char32_t(c));
        else
            endRun();
    }
    endRun();
    return phrases.join(QLatin1Char(' '));
}

#include "readaloud/WordAlignment.h"

#include "panel/text/TextHelpers.h"

#include <QStringView>

#include <vector>

QStringList WordAlignment::splitDisplayWords(const QString &text)
{
    QStringList words;
    QString piece;
    const auto flush = [&] {
        const QString core = TextHelpers::splitEdgePunctuation(piece).core;
        if (!core.isEmpty())
            words.append(core);
        piece.clear();
    };
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c == U'\n' || TextHelpers::isInlineSpace(c))
            flush();
        else
            piece.append(QString::fromUcs4(&c, 1));
    }
    flush();
    return words;
}

QString WordAlignment::normalizedWord(const QString &word)
{
    QString result;
    for (const char32_t c : QStringView(word).toUcs4()) {
        if (QChar::isLetter(c) || QChar::isMark(c) || QChar::isNumber(c))
            result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

int WordAlignment::wordMatchScore(const QString &a, const QString &b)
{
    if (a == b)
        return 2;
    if (a.isEmpty() || b.isEmpty())
        return -1;
    if (a.startsWith(b) || b.startsWith(a))
        return 1;
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    qsizetype common = 0;
    while (common < x.size() && common < y.size() && x[common] == y[common])
        ++common;
    return common >= 3 ? 1 : -1;
}

QList<std::optional<double>> WordAlignment::alignWordStarts(const QStringList &displayWords,
                                                            const QList<TimedWord> &spokenWords)
{
    const qsizetype n = displayWords.size();
    const qsizetype m = spokenWords.size();
    QList<std::optional<double>> result(n);
    if (n == 0 || m == 0 || n > MaximumWords || m > MaximumWords)
        return result;

    QStringList a;
    a.reserve(n);
    for (const QString &word : displayWords)
        a.append(normalizedWord(word.toLower()));
    QStringList b;
    b.reserve(m);
    for (const TimedWord &word : spokenWords)
        b.append(normalizedWord(word.text.toLower()));

    const qsizetype width = m + 1;
    std::vector<int> table(size_t((n + 1) * width));
    const auto at = [&](qsizetype i, qsizetype j) -> int & { return table[size_t(i * width + j)]; };
    for (qsizetype i = 0; i <= n; ++i)
        at(i, 0) = int(-i);
    for (qsizetype j = 0; j <= m; ++j)
        at(0, j) = int(-j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int diagonal = at(i - 1, j - 1) + wordMatchScore(a[i - 1], b[j - 1]);
            at(i, j) = std::max({diagonal, at(i - 1, j) - 1, at(i, j - 1) - 1});
        }
    }

    qsizetype c = 0;
    for (qsizetype row = 1; row <= n; ++row) {
        if (at(row, m) > at(c, m))
            c = row;
    }
    qsizetype j = m;
    while (c > 0 && j > 0) {
        if (at(c, j) == at(c - 1, j - 1) + wordMatchScore(a[c - 1], b[j - 1])) {
            result[c - 1] = spokenWords[j - 1].start;
            --c;
            --j;
        } else if (at(c, j) == at(c - 1, j) - 1) {
            --c;
        } else {
            --j;
        }
    }

    qsizetype previous = -1;
    double previousTime = 0.0;
    for (qsizetype l = 0; l < n; ++l) {
        if (!result[l])
            continue;
        const double v = *result[l];
        for (qsizetype k = 1; k < l - previous; ++k)
            result[previous + k] = double(k) * (v - previousTime) / double(l - previous) + previousTime;
        previous = l;
        previousTime = v;
    }
    return result;
}

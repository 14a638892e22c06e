#include "readaloud/WordAlignment.h"

#include "panel/text/TextHelpers.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// Without a string made for each character: long words cost their length and no more.
void appendCodePoint(QString &text, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        text.append(QChar(QChar::highSurrogate(c)));
        text.append(QChar(QChar::lowSurrogate(c)));
    } else {
        text.append(QChar(c));
    }
}
}

QString WordAlignment::normalizedWord(const QString &word)
{
    QString result;
    result.reserve(word.size());
    for (const char32_t c : QStringView(word).toUcs4()) {
        if (QChar::isLetter(c) || QChar::isMark(c) || QChar::isNumber(c))
            appendCodePoint(result, c);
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

namespace {
// What scoring needs of a word, so that comparing two costs the same whatever their length:
// an id shared by equal words and the first three code points.
struct WordKey
{
    int id = 0;
    int head = 0; // code points in start, at most 3
    char32_t start[3] = {};
};

QList<WordKey> wordKeys(const QStringList &words, QHash<QString, int> &ids)
{
    QList<WordKey> keys;
    keys.reserve(words.size());
    for (const QString &word : words) {
        WordKey key;
        auto it = ids.constFind(word);
        if (it == ids.constEnd())
            it = ids.insert(word, int(ids.size()));
        key.id = it.value();
        for (const char32_t c : QStringView(word).toUcs4()) {
            if (key.head == 3)
                break;
            key.start[key.head++] = c;
        }
        keys.append(key);
    }
    return keys;
}

// The same answers as WordAlignment::wordMatchScore: a word that is a prefix of the other shares
// all its code points up to three; a longer shared start shares the first three.
int matchScore(const WordKey &a, const WordKey &b)
{
    if (a.id == b.id)
        return 2;
    if (a.head == 0 || b.head == 0)
        return -1;
    const int needed = std::min({3, a.head, b.head});
    for (int k = 0; k < needed; ++k) {
        if (a.start[k] != b.start[k])
            return -1;
    }
    return 1;
}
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
    QHash<QString, int> ids;
    const QList<WordKey> x = wordKeys(a, ids);
    const QList<WordKey> y = wordKeys(b, ids);
    const auto score = [&](qsizetype i, qsizetype j) { return matchScore(x[i], y[j]); };

    // Only cells within MaximumDrift of the diagonal are computed; the borders are exact, the
    // cells outside the band can never be on the path.
    constexpr int Outside = std::numeric_limits<int>::min() / 4;
    const qsizetype width = 2 * MaximumDrift + 1;
    std::vector<int> band(size_t((n + 1) * width), Outside);
    const auto at = [&](qsizetype i, qsizetype j) -> int {
        if (i == 0)
            return int(-j);
        if (j == 0)
            return int(-i);
        const qsizetype k = j - i + MaximumDrift;
        return k < 0 || k >= width ? Outside : band[size_t(i * width + k)];
    };
    for (qsizetype i = 1; i <= n; ++i) {
        const qsizetype first = std::max<qsizetype>(1, i - MaximumDrift);
        const qsizetype last = std::min<qsizetype>(m, i + MaximumDrift);
        for (qsizetype j = first; j <= last; ++j) {
            const int diagonal = at(i - 1, j - 1) + score(i - 1, j - 1);
            band[size_t(i * width + j - i + MaximumDrift)] = std::max({diagonal, at(i - 1, j) - 1, at(i, j - 1) - 1});
        }
    }

    qsizetype c = 0;
    for (qsizetype row = 1; row <= n; ++row) {
        if (at(row, m) > at(c, m))
            c = row;
    }
    qsizetype j = m;
    while (c > 0 && j > 0) {
        if (at(c, j) == at(c - 1, j - 1) + score(c - 1, j - 1)) {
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

/*
 * Splits, trims and reshapes result texts as plain functions that keep no state between calls.
 * Scalars are classified through ICU properties and Qt categories, and a grapheme cluster is
 * judged by its first scalar, so an accent after its base letter does not matter. The
 * edge-punctuation split rests on that test and serves both word finders. paragraphize works in
 * stages: symbol lines are merged, then breaks are normalised, then the reference may take
 * paragraph gaps back out.
 */
#include "panel/text/TextHelpers.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace TextHelpers {

namespace {

bool isLineBreakOrSpace(char32_t c)
{
    return isInlineSpace(c) || isLineBreak(c);
}

bool isSymbolWord(const QString &word)
{
    return word == QLatin1String("@") || word == QLatin1String("#") || word == QLatin1String("$");
}

// Splits at line breaks too and keeps punctuation, so a lone "#" stays a word of its own while
// "#tag" is one word and no symbol word.
QStringList words(const QString &line)
{
    QStringList result;
    QString current;
    for (const char32_t c : QStringView(line).toUcs4()) {
        if (isLineBreakOrSpace(c)) {
            if (!current.isEmpty())
                result.append(current);
            current.clear();
        } else {
            current.append(QString::fromUcs4(&c, 1));
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// Grapheme clusters of a text, in order.
QStringList graphemes(const QString &text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

char32_t firstScalar(QStringView s)
{
    if (s.isEmpty())
        return 0;
    if (s.size() > 1 && QChar::isHighSurrogate(s[0].unicode()) && QChar::isLowSurrogate(s[1].unicode()))
        return QChar::surrogateToUcs4(s[0], s[1]);
    return s[0].unicode();
}

bool isLetterOrNumber(const QString &grapheme)
{
    const char32_t c = firstScalar(grapheme);
    return isAlphabetic(c) || isNumeric(c);
}

} // namespace

bool isAlphabetic(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isInlineSpace(char32_t c)
{
    return c == '\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString trimInlineSpace(const QString &text)
{
    // Space separators are all in the BMP, so code units suffice.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isInlineSpace(text[start].unicode()))
        ++start;
    while (end > start && isInlineSpace(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start);
}

bool isListItemLine(const QString &line)
{
    const QStringList chars = graphemes(line);
    if (chars.size() < 2)
        return false;
    const QString &first = chars[0];
    if (first == QLatin1String("-") || first == QLatin1String("*") || first == QStringLiteral("\u2022"))
        return chars[1] == QLatin1String(" ");
    qsizetype i = 0;
    while (i < chars.size() && isNumeric(firstScalar(chars[i])))
        ++i;
    // For "12. Item" the digits stop at i = 2, the mark is chars[2] and the space chars[3]. "12."
    // has no cluster after the mark and is refused.
    if (i == 0 || i + 1 >= chars.size())
        return false;
    return (chars[i] == QLatin1String(".") || chars[i] == QLatin1String(")")) && chars[i + 1] == QLatin1String(" ");
}

QString mergeDanglingSymbolLines(const QString &text)
{
    if (!text.contains(u'@') && !text.contains(u'#') && !text.contains(u'$'))
        return text;
    if (!text.contains(u'\n'))
        return text;

    QString result;
    result.reserve(text.size());
    bool haveLine = false;
    QStringList previousWords;
    int blanks = 0;
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        // Blank lines are only counted here and written once the next line with content arrives,
        // so those at the start and the end vanish. Inner ones lose their spaces but keep their
        // number.
        if (trimInlineSpace(line).isEmpty()) {
            if (haveLine)
                ++blanks;
            continue;
        }
        QStringList currentWords = words(line);
        if (!haveLine) {
            result += line;
            haveLine = true;
        } else {
            // Both sides need a lone symbol: "cost $\n\n# two" becomes "cost $ # two", blank line
            // dropped, while "cost $\ntwo" keeps its break.
            const bool join = !previousWords.isEmpty() && !currentWords.isEmpty() && isSymbolWord(previousWords.last())
                && isSymbolWord(currentWords.first());
            if (join)
                result += u' ';
            else
                result += QString(blanks + 1, u'\n');
            result += line;
        }
        previousWords = std::move(currentWords);
        blanks = 0;
    }
    return result;
}

QString collapseBlankLines(const QString &text)
{
    if (!text.contains(QLatin1String("\n\n\n")))
        return text;
    QString result;
    result.reserve(text.size());
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // CR LF is one character that is not a line break.
            result += c;
            result += text[++i];
            count = 0;
        } else if (c == u'\n') {
            // The count keeps running past two, so five LFs in a row leave two; any other
            // character starts it again.
            if (++count <= 2)
                result += c;
        } else {
            result += c;
            count = 0;
        }
    }
    return result;
}

QString paragraphize(const QString &text, const std::optional<QString> &reference)
{
    // Merging comes first because it can turn a line of spaces into an empty one, and an empty
    // line decides which branch below runs.
    QString working = mergeDanglingSymbolLines(text);
    if (working.contains(QLatin1String("\n\n"))) {
        working = collapseBlankLines(working);
    } else if (working.contains(u'\n')) {
        QStringList pieces;
        for (const QString &line : working.split(u'\n')) {
            const QString trimmed = trimInlineSpace(line);
            if (!trimmed.isEmpty())
                pieces.append(trimmed);
        }
        QString joined;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                // Both neighbours must be list items for a single break: "- a\n- b\nc" becomes "-
                // a\n- b\n\nc".
                const bool list = isListItemLine(pieces[i]) && isListItemLine(pieces[i - 1]);
                joined += list ? QStringLiteral("\n") : QStringLiteral("\n\n");
            }
            joined += pieces[i];
        }
        working = joined;
    }

    // With a reference of single breaks, "a\n\nb" becomes "a\nb". A reference without a line
    // break, or with a paragraph gap of its own, changes nothing.
    if (reference && reference->contains(u'\n') && !reference->contains(QLatin1String("\n\n"))
        && working.contains(QLatin1String("\n\n"))) {
        working.replace(QLatin1String("\n\n"), QLatin1String("\n"));
    }
    return working;
}

int characterCells(QStringView text)
{
    int cells = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Skipped before the width test, since these take no column of their own; two wide emoji
        // tied by a zero-width joiner count 2 + 0 + 2 = 4.
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
            continue;
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
            || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
            || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
        cells += wide ? 2 : 1;
    }
    return cells;
}

QString shownPart(const QString &text)
{
    if (text.size() <= MaxShownCharacters)
        return text;
    qsizetype cut = MaxShownCharacters;
    // After a word, when one ends within the last few characters; never inside a surrogate pair.
    for (qsizetype k = cut; k > MaxShownCharacters - 80; --k) {
        // Position 5000 exists because the text is longer than that. A space found at 4990 in a
        // text of 6000 leaves 4990 units shown and 1010 reported, the space among the latter.
        if (text.at(k).isSpace()) {
            cut = k;
            break;
        }
    }
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral(" …\n")
        + QCoreApplication::translate("TextHelpers", "(%L1 more characters not shown)").arg(text.size() - cut);
}

QStringList pipeTableCells(const QString &line)
{
    // One bar at most goes from each end, so "|| a |" still starts with an empty cell: the cells
    // are "" and "a". A lone "|" gives one empty cell.
    QString inner = trimInlineSpace(line);
    if (inner.startsWith(u'|'))
        inner.remove(0, 1);
    if (inner.endsWith(u'|'))
        inner.chop(1);
    QStringList cells = inner.split(u'|');
    for (QString &cell : cells)
        cell = trimInlineSpace(cell);
    return cells;
}

QString lettersOnly(const QString &text)
{
    QString result;
    for (const char32_t c : QStringView(text).toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            result += QString::fromUcs4(&c, 1);
            break;
        default:
            break;
        }
    }
    return result;
}

bool isMostlyLatin(const QString &text)
{
    // Marks and letters outside ASCII add to the total but not to the Latin count. Three ASCII
    // letters and one Cyrillic give 0.75 and pass; two of each give 0.5 and fail, as exactly half
    // is not enough.
    const QList<uint> letters = lettersOnly(text).toUcs4();
    if (letters.isEmpty())
        return false;
    qsizetype latin = 0;
    for (const uint c : letters) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            ++latin;
    }
    return double(latin) / double(letters.size()) > 0.5;
}

EdgeSplit splitEdgePunctuation(const QString &token)
{
    EdgeSplit split;
    QStringList chars = graphemes(token);
    qsizetype begin = 0;
    qsizetype end = chars.size();
    // "(don't!)" splits into "(", "don't" and "!)". A token without a letter or number goes wholly
    // into leading, and the empty core tells callers that it is no word.
    while (begin < end && !isLetterOrNumber(chars[begin]))
        split.leading += chars[begin++];
    while (end > begin && !isLetterOrNumber(chars[end - 1]))
        --end;
    for (qsizetype i = begin; i < end; ++i)
        split.core += chars[i];
    for (qsizetype i = end; i < chars.size(); ++i)
        split.trailing += chars[i];
    return split;
}

std::optional<TextRange> numberedWordRange(const QString &text, int index)
{
    if (index < 0)
        return std::nullopt;
    // "\S+" in ICU terms: runs between tab, LF, FF, CR and the Z categories.
    const auto isSeparator = [](char32_t c) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r')
            return true;
        const QChar::Category cat = QChar::category(c);
        return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
    };
    int counter = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && isSeparator(text[i].unicode()))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !isSeparator(text[i].unicode()))
            ++i;
        const EdgeSplit split = splitEdgePunctuation(text.mid(start, i - start));
        // Runs of bare punctuation take no number, so in "a - b" index 1 means "b".
        if (split.core.isEmpty())
            continue;
        // The three parts put together give the run again, so the offsets add up: in "Hi,
        // (there)!" index 1 has its run at 4 and one leading unit, hence location 5 and length 5.
        if (counter == index)
            return TextRange{start + split.leading.size(), split.core.size()};
        ++counter;
    }
    return std::nullopt;
}

// Skips pieces without a core as numberedWordRange does, so in a text parted only by LF, tabs and
// spaces a word's place in this list is its index there.
QStringList splitDisplayWords(const QString &text)
{
    QStringList words;
    QString piece;
    const auto flush = [&] {
        const QString core = splitEdgePunctuation(piece).core;
        if (!core.isEmpty())
            words.append(core);
        piece.clear();
    };
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c == U'\n' || isInlineSpace(c)) {
            flush();
        } else if (QChar::requiresSurrogates(c)) {
            piece.append(QChar(QChar::highSurrogate(c)));
            piece.append(QChar(QChar::lowSurrogate(c)));
        } else {
            piece.append(QChar(c));
        }
    }
    // The last word has no separator after it to trigger the flush; without this call it would be
    // lost.
    flush();
    return words;
}

} // namespace TextHelpers

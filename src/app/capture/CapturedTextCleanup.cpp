#include "app/capture/CapturedTextCleanup.h"

#include "panel/text/TextHelpers.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace CapturedTextCleanup {

namespace {

constexpr char16_t StyledHighSurrogate = 0xD835; // every scalar of U+1D400..U+1D7FF

// A whole character (grapheme cluster) that separates words: one White_Space scalar, or CR LF.
bool isWordSeparator(QStringView grapheme)
{
    if (grapheme == u"\r\n")
        return true;
    const auto scalars = grapheme.toUcs4();
    return scalars.size() == 1 && u_isUWhiteSpace(UChar32(scalars.front()));
}

bool isTagCharacter(QStringView grapheme)
{
    return grapheme == u"@" || grapheme == u"#" || grapheme == u"$";
}

QString trimmed(const QString &line)
{
    return TextHelpers::trimInlineSpace(line);
}

// Not empty, not a list item and not a tag line: a line a tag line may be joined to.
bool isJoinable(const QString &trimmedLine)
{
    return !trimmedLine.isEmpty() && !TextHelpers::isListItemLine(trimmedLine) && !isTagLine(trimmedLine);
}

} // namespace

QString normalizeStyledLetters(const QString &text)
{
    // Every scalar of the block is a surrogate pair with the high half U+D835, and every such
    // pair is in the block.
    const auto styledAt = [&text](qsizetype k) {
        return text[k].unicode() == StyledHighSurrogate && k + 1 < text.size() && text[k + 1].isLowSurrogate();
    };
    qsizetype first = text.indexOf(QChar(StyledHighSurrogate));
    while (first >= 0 && !styledAt(first))
        first = text.indexOf(QChar(StyledHighSurrogate), first + 1);
    if (first < 0)
        return text;

    QString result;
    result.reserve(text.size());
    result.append(QStringView(text).left(first));
    for (qsizetype k = first; k < text.size(); ++k) {
        if (styledAt(k)) {
            const char32_t scalar = QChar::surrogateToUcs4(text[k], text[k + 1]);
            result += QString::fromUcs4(&scalar, 1).normalized(QString::NormalizationForm_KD);
            ++k;
        } else {
            result += text[k];
        }
    }
    return result;
}

namespace {

struct WordScan
{
    bool anyWord = false;
    bool plainWord = false; // a word that does not begin with a tag character
};

// Walks the words' first characters; stops at the first word that is no tag.
WordScan scanWords(const QString &line)
{
    WordScan scan;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    bool atWordStart = true;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView grapheme = QStringView(line).mid(start, end - start);
        start = end;
        if (isWordSeparator(grapheme)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart) {
            scan.anyWord = true;
            if (!isTagCharacter(grapheme)) {
                scan.plainWord = true;
                return scan;
            }
            atWordStart = false;
        }
    }
    return scan;
}

// For a joinable trimmed line: whether it stays joinable whatever tag lines and neighbours are
// appended to it. Its plain word stays a plain word, and whether it is a list item is settled
// before the first appended space.
bool staysJoinable(const QString &trimmedLine)
{
    return scanWords(trimmedLine).plainWord && !TextHelpers::isListItemLine(trimmedLine + u' ');
}

} // namespace

bool isTagLine(const QString &line)
{
    const WordScan scan = scanWords(line);
    return scan.anyWord && !scan.plainWord;
}

QString reflowCapturedText(const QString &text)
{
    if (!text.contains(u'\n'))
        return text;

    // Lines are moved to the output as they are settled; the output's last line is the one
    // before the current line, so a join never shifts the lines after it. A run of tag lines
    // grows that last line in place, and once it is known to stay joinable it is not looked
    // at again: the clean-up stays linear in the text's length.
    const QStringList lines = text.split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    bool lastStaysJoinable = false;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString cur = trimmed(lines[i]);
        if (cur.isEmpty() || !isTagLine(cur)) {
            out.append(lines[i++]);
            lastStaysJoinable = false;
            continue;
        }
        QString prev;
        bool joinPrev = lastStaysJoinable;
        if (!joinPrev) {
            prev = out.isEmpty() ? QString() : trimmed(out.last());
            joinPrev = isJoinable(prev);
        }
        const QString next = i + 1 < lines.size() ? trimmed(lines[i + 1]) : QString();
        const bool joinNext = isJoinable(next);
        if (joinPrev) {
            if (!lastStaysJoinable) {
                lastStaysJoinable = staysJoinable(prev);
                out.last() = prev;
            }
            QString &joined = out.last();
            joined += u' ';
            joined += cur;
            if (joinNext) {
                joined += u' ';
                joined += next;
                i += 2;
            } else {
                i += 1;
            }
        } else if (joinNext) {
            out.append(cur + u' ' + next);
            lastStaysJoinable = false;
            i += 2;
        } else {
            out.append(lines[i++]);
            lastStaysJoinable = false;
        }
    }
    return out.join(u'\n');
}

QString clean(const QString &text)
{
    return reflowCapturedText(normalizeStyledLetters(text));
}

} // namespace CapturedTextCleanup

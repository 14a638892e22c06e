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

bool isTagLine(const QString &line)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    bool anyWord = false;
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
            if (!isTagCharacter(grapheme))
                return false;
            anyWord = true;
            atWordStart = false;
        }
    }
    return anyWord;
}

QString reflowCapturedText(const QString &text)
{
    if (!text.contains(u'\n'))
        return text;

    // Lines are moved to the output as they are settled; the output's last line is the one
    // before the current line, so a join never shifts the lines after it.
    const QStringList lines = text.split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString cur = trimmed(lines[i]);
        if (cur.isEmpty() || !isTagLine(cur)) {
            out.append(lines[i++]);
            continue;
        }
        const QString prev = out.isEmpty() ? QString() : trimmed(out.last());
        const QString next = i + 1 < lines.size() ? trimmed(lines[i + 1]) : QString();
        const bool joinPrev = isJoinable(prev);
        const bool joinNext = isJoinable(next);
        if (joinPrev && joinNext) {
            out.last() = prev + u' ' + cur + u' ' + next;
            i += 2;
        } else if (joinPrev) {
            out.last() = prev + u' ' + cur;
            i += 1;
        } else if (joinNext) {
            out.append(cur + u' ' + next);
            i += 2;
        } else {
            out.append(lines[i++]);
        }
    }
    return out.join(u'\n');
}

QString clean(const QString &text)
{
    return reflowCapturedText(normalizeStyledLetters(text));
}

} // namespace CapturedTextCleanup

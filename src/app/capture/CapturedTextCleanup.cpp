#include "app/capture/CapturedTextCleanup.h"

#include "panel/text/TextHelpers.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace CapturedTextCleanup {

namespace {

constexpr char16_t StyledHighSurrogate = 0xD835; // every scalar of U+1D400..U+1D7FF

bool isStyledScalar(char32_t c)
{
    return c - 0x1D400u < 1024u;
}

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
    if (!text.contains(QChar(StyledHighSurrogate)))
        return text;
    bool found = false;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (isStyledScalar(c)) {
            found = true;
            break;
        }
    }
    if (!found)
        return text;

    QString result;
    result.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        const QString scalar = QString::fromUcs4(&c, 1);
        result += isStyledScalar(c) ? scalar.normalized(QString::NormalizationForm_KD) : scalar;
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

    QStringList lines = text.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString cur = trimmed(lines[i]);
        if (cur.isEmpty() || !isTagLine(cur)) {
            ++i;
            continue;
        }
        const QString prev = i > 0 ? trimmed(lines[i - 1]) : QString();
        const QString next = i + 1 < lines.size() ? trimmed(lines[i + 1]) : QString();
        const bool joinPrev = isJoinable(prev);
        const bool joinNext = isJoinable(next);
        if (joinPrev && joinNext) {
            lines[i - 1] = prev + u' ' + cur + u' ' + next;
            lines.remove(i, 2);
        } else if (joinPrev) {
            lines[i - 1] = prev + u' ' + cur;
            lines.remove(i);
        } else if (joinNext) {
            lines[i] = cur + u' ' + next;
            lines.remove(i + 1);
            ++i;
        } else {
            ++i;
        }
    }
    return lines.join(u'\n');
}

QString clean(const QString &text)
{
    return reflowCapturedText(normalizeStyledLetters(text));
}

} // namespace CapturedTextCleanup

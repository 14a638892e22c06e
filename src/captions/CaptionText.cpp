/*
 * Works on caption text by sentence and by user-perceived character. The character functions share
 * characterEnds, so a count, a cut and a split agree on where a character ends.
 */
#include "captions/CaptionText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace CaptionText {

namespace {
bool isTerminator(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == QChar(0x3002) || c == QChar(0xFF01) || c == QChar(0xFF1F);
}

QList<qsizetype> characterEnds(const QString &text);
}

QString trimSpaces(const QString &text)
{
    // A tab is a control character, not a space separator, so it is named separately; line feeds
    // match neither test and stay.
    auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

namespace {
// The position after each user-perceived character.
QList<qsizetype> characterEnds(const QString &text)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        ends << at;
    return ends;
}
}

// Gives "b." for "a. b." and "b" for "a. b". When only blanks follow the last terminator, as in
// "a. ", the whole text comes back, so a non-empty text never yields an empty sentence.
QString lastSentence(const QString &text)
{
    QList<qsizetype> terminators;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isTerminator(text.at(i)))
            terminators << i;
    }
    if (terminators.isEmpty())
        return text;
    qsizetype cut = terminators.last() + 1;
    if (terminators.last() == text.size() - 1) {
        if (terminators.size() < 2)
            return text;
        cut = terminators.at(terminators.size() - 2) + 1;
    }
    const QString sentence = trimSpaces(text.mid(cut));
    return sentence.isEmpty() ? text : sentence;
}

qsizetype characterCount(const QString &text)
{
    return characterEnds(text).size();
}

QString lastCharacters(const QString &text, qsizetype count)
{
    const QList<qsizetype> ends = characterEnds(text);
    if (ends.size() <= count)
        return text;
    // With 5 characters and a count of 2 this cuts at ends[2], just after the third character.
    return text.mid(ends.at(ends.size() - count - 1));
}

QStringList characters(const QString &text)
{
    QStringList result;
    qsizetype start = 0;
    for (qsizetype end : characterEnds(text)) {
        result << text.mid(start, end - start);
        start = end;
    }
    return result;
}

bool isCharacterBoundary(const QString &text, qsizetype position)
{
    // Both ends, and positions beyond them, count as boundaries without asking the finder.
    if (position <= 0 || position >= text.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

}

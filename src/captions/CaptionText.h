#pragma once

#include <QString>
#include <QStringList>

namespace CaptionText {
// The sentence of a running text worth translating: its unfinished last sentence, or its last
// complete one when the text ends with a terminator.
QString lastSentence(const QString &text);
// Counts and cuts in user-perceived characters.
qsizetype characterCount(const QString &text);
QString lastCharacters(const QString &text, qsizetype count);
// The user-perceived characters of a text, in order.
QStringList characters(const QString &text);
// Whether position lies between two user-perceived characters (or at an end).
bool isCharacterBoundary(const QString &text, qsizetype position);
// Trims spaces and tabs at both ends; line breaks stay.
QString trimSpaces(const QString &text);
}

#pragma once

#include <QString>

namespace CaptionText {
// The sentence of a running text worth translating: its unfinished last sentence, or its last
// complete one when the text ends with a terminator.
QString lastSentence(const QString &text);
// Counts and cuts in user-perceived characters.
qsizetype characterCount(const QString &text);
QString lastCharacters(const QString &text, qsizetype count);
}

#pragma once

#include <QString>

// Apertium's stream format: text is data only when its special characters are escaped, and
// blanks in square brackets pass through the pipeline untouched.
namespace ApertiumStream {
// Escapes text so that nothing in it is read as format; line breaks travel as blanks and the
// request delimiter (NUL) is dropped.
QString escape(const QString &text);
// The plain text of an answer: blanks give back their content, escapes are removed.
QString unescape(const QString &stream);
}

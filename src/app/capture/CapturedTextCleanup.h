#pragma once

#include <QString>

// Clean-up applied to every text captured from another application, in this order:
// normalizeStyledLetters, then reflowCapturedText.
namespace CapturedTextCleanup {

// Mathematical Alphanumeric Symbols (U+1D400..U+1D7FF) become their plain letters and digits;
// every other character stays as it is. Returns the input itself when none occurs.
QString normalizeStyledLetters(const QString &text);

// Lines made only of "@", "#" or "$" tags are joined to the ordinary lines around them.
QString reflowCapturedText(const QString &text);

// A line whose words all begin with "@", "#" or "$" (and which has at least one word).
bool isTagLine(const QString &line);

// Both transforms, in order.
QString clean(const QString &text);

} // namespace CapturedTextCleanup

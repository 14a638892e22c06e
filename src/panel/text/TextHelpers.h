#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Pure text routines shared by the result views. "Whitespace" here is tab plus the Unicode
// space separators, never a line break; ranges are UTF-16 code units (QString indices).
namespace TextHelpers {

// A character that counts as a letter for word cores (ICU Alphabetic).
bool isAlphabetic(char32_t c);
// A character with a numeric type (ICU Numeric_Type != None), CJK numerals included.
bool isNumeric(char32_t c);
// Tab or a Unicode space separator (no line breaks).
bool isInlineSpace(char32_t c);
// LF, VT, FF, CR, NEL, LS or PS.
bool isLineBreak(char32_t c);

// Character cells a text takes in a fixed-pitch font: East Asian wide letters and most emoji
// take two, combining marks none.
int characterCells(QStringView text);

// Trims tabs and space separators from both ends; line breaks stay.
QString trimInlineSpace(const QString &text);

bool isListItemLine(const QString &line);

// Joins a line ending in a lone "@", "#" or "$" word with a line starting with one and
// normalises blank lines, but only in texts holding one of those symbols and a line break.
QString mergeDanglingSymbolLines(const QString &text);

// Runs of three or more line breaks become two.
QString collapseBlankLines(const QString &text);

// Single line breaks become paragraph breaks, list items stay together, and a reference text
// that uses single line breaks only is mirrored.
QString paragraphize(const QString &text, const std::optional<QString> &reference = std::nullopt);

// The cells of a pipe table row: trimmed, one leading and one trailing "|" dropped, split at
// every "|" with empty cells kept, each cell trimmed.
QStringList pipeTableCells(const QString &line);

// The most of a text a view lays out at once: a text the user captured may be as long as a
// selection's limit, and its layout would hold up the event loop.
constexpr qsizetype MaxShownCharacters = 5000;
// The text itself when it is no longer than MaxShownCharacters; else its start, cut after a
// word where one ends near the limit, then "…" and how much is left out.
QString shownPart(const QString &text);

// Scalars of the general categories L and M.
QString lettersOnly(const QString &text);
bool isMostlyLatin(const QString &text);

struct EdgeSplit
{
    QString leading;
    QString core;
    QString trailing;
    bool operator==(const EdgeSplit &) const = default;
};

// Cuts a whitespace-delimited token into leading punctuation, core and trailing punctuation.
EdgeSplit splitEdgePunctuation(const QString &token);

struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool operator==(const TextRange &) const = default;
};

// UTF-16 range of the core of the word numbered `index` (runs of non-whitespace with a
// non-empty core, counted from 0), or none.
std::optional<TextRange> numberedWordRange(const QString &text, int index);

// The words of a displayed text: split at LF, tab and space separators, edge punctuation cut.
QStringList splitDisplayWords(const QString &text);

} // namespace TextHelpers

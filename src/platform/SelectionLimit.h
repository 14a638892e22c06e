#pragma once

#include <QtGlobal>

// The most text one selection may hold to be acted on: what the backend takes as the text of one
// request (200,000 UTF-16 units; its body limit of 1 MiB leaves room for the rest of the request
// and the JSON escaping). Readers of other programs' text stop at MaxBytes, its longest UTF-8
// form, and say the text is too large rather than give a part of it; the capture counts the units.
namespace SelectionLimit {
constexpr qsizetype MaxCharacters = 200'000;
constexpr qsizetype MaxBytes = 3 * MaxCharacters; // a UTF-16 unit takes at most 3 bytes of UTF-8
} // namespace SelectionLimit

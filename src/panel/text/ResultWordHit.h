#pragma once

#include "panel/text/TextHelpers.h"

#include <QString>

// The word under a point: its core (edge punctuation removed) and its UTF-16 range in the
// text view's string.
struct ResultWordHit
{
    QString word;
    TextHelpers::TextRange range;
    bool operator==(const ResultWordHit &) const = default;
};

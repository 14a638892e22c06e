#pragma once

#include "platform/Clipboard.h"

#include <QList>

// One reading of every format on the CLIPBOARD selection, on an X connection of its own so that
// it can run on any thread. Each format is asked on a window of its own and its size is known
// before its bytes are taken (the property's length, or the sum of an incremental transfer's
// chunks as they come): past the budget it is dropped, so no more than maxBytes plus one chunk is
// ever held. Past the deadline the formats not read yet are not kept.
struct X11ClipboardReading
{
    QList<ClipboardFormat> formats; // MIME types only, in the owner's order
    int tooLarge = 0; // formats left out for the byte budget
    int unread = 0; // formats left out for the deadline; -1: all, unknown
    bool tooMany = false; // the owner offers more formats than are looked at: none are kept
    bool unlisted = false; // the owner did not say what it offers: none are kept

    // Every format the owner offers was read (an empty clipboard is whole).
    bool whole() const { return tooLarge == 0 && unread == 0 && !tooMany && !unlisted; }

    static X11ClipboardReading read(qsizetype maxBytes, int deadlineMs);
    // The first of types that the owner offers, in the order given, at most maxBytes of it; the
    // whole reading ends at the deadline.
    static ClipboardOffer readFirstOf(const QStringList &types, qsizetype maxBytes, int deadlineMs);
};

#pragma once

#include "platform/SelectionLimit.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One form of the clipboard's content: a MIME type and its bytes.
struct ClipboardFormat
{
    QString mimeType;
    QByteArray data;
    bool operator==(const ClipboardFormat &) const = default;
};

struct ClipboardSnapshot
{
    quint64 changeCount = 0;
    QList<ClipboardFormat> formats; // in the order the owner offered them; none: it was empty
    // Every format the owner offered is in formats (an empty clipboard is whole); otherwise putting
    // formats back would lose the rest of what the user copied.
    bool whole = true;
};

// What a reading of one of several wanted formats found.
struct ClipboardOffer
{
    enum class Outcome {
        Read, // format holds the bytes
        NotOffered, // the owner offers none of the types asked for (an empty clipboard neither)
        TooLarge, // the one chosen is longer than the bound; none of its bytes are kept
        TimedOut, // the owner did not say what it offers, or give the one chosen, in time
        Refused, // the owner would not give the one chosen after all
    };
    Outcome outcome = Outcome::NotOffered;
    QStringList types; // the MIME types the owner offers, in its order; none when it did not say
    ClipboardFormat format; // the type chosen (the first asked for that is offered); bytes only when Read
};

// The clipboard, reduced to what a copy and a paste need. Every change of content, ours
// included, advances changeCount.
class Clipboard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // What a copy capture keeps of the clipboard it borrows, all formats together. Formats past
    // it are not kept, so they are gone once the capture has put the rest back.
    static constexpr qsizetype MaxKeptBytes = qsizetype(64) << 20;
    // The most text a copy capture takes from the clipboard: a selection's limit.
    static constexpr qsizetype MaxCopiedTextBytes = SelectionLimit::MaxBytes;

    // Reads the text on the clipboard now without holding up the event loop, at most maxBytes of
    // it (a longer one is none, never its first part). Answered once, from the event loop, by
    // textRead with the same request id, or by textTooLarge when the text is longer.
    virtual void requestText(int requestId, qsizetype maxBytes) = 0;
    virtual quint64 changeCount() const = 0;
    virtual void setPlainText(const QString &text) = 0;
    // Reads every format on the clipboard now, in the owner's order, without holding up the
    // event loop; a format that would take the total past maxBytes is left out before it is
    // read whole. Answered once by formatsRead with the same request id, from the event loop.
    virtual void requestFormats(int requestId, qsizetype maxBytes) = 0;
    // Puts exactly these formats on the clipboard; none empties it. False when the clipboard
    // could not be taken.
    virtual bool setFormats(const QList<ClipboardFormat> &formats) = 0;
    // Reads the first of these MIME types that the clipboard's owner offers, in the order given,
    // without holding up the event loop: at most maxBytes of it (a longer one is TooLarge before
    // it is held whole, never its first part), with a bounded wait for the owner. Answered once by
    // offerRead with the same request id, from the event loop.
    virtual void requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes) = 0;

    // Puts back what was kept, every format of it; a clipboard that was empty is emptied again.
    bool restore(const ClipboardSnapshot &kept) { return setFormats(kept.formats); }

    // Whether the clipboard's owner now belongs to the application that has the window (on X11:
    // the same client of the display server); false when that cannot be told.
    virtual bool ownerSharesClientWith(quint64 windowId) const
    {
        Q_UNUSED(windowId)
        return false;
    }

Q_SIGNALS:
    // The content changed, ours included: changeCount has advanced.
    void changed();
    // whole: formats holds everything the owner offered; false when some were left out (too
    // many, too large, or not given in time), so the clipboard cannot be put back as it was.
    void formatsRead(int requestId, const QList<ClipboardFormat> &formats, bool whole);
    // text: empty when the clipboard holds no text, or its owner did not give it within the bounds.
    void textRead(int requestId, const QString &text);
    void textTooLarge(int requestId);
    void offerRead(int requestId, const ClipboardOffer &offer);
};

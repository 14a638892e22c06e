/*
 * Reads the CLIPBOARD selection on the calling thread: find an owner and a stamp, ask for the list
 * of targets, then convert targets one by one. offeredTypes turns the owner's atoms into pairs of
 * MIME name and target, and both entry points build on it: read converts every pair under one
 * shared byte budget, readFirstOf only the best match. A single deadline is made at the start and
 * handed to the reader, so listing and transfers draw on the same time. What could not be had is
 * told by the result's counters, flags or outcome.
 */
#include "platform/x11/X11ClipboardReading.h"

#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11SelectionReader.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace {

// More targets than any owner offers for real; the rest are not looked at.
constexpr quint32 MaxTargets = 1024;

// The MIME types the owner offers, in its order, each with the target it is read as. Only MIME
// types: X11's own targets (TARGETS, TIMESTAMP, ...) are the protocol. Text is read as UTF8_STRING
// where offered, as Qt does, and kept as text/plain, which Qt offers again under every name of
// text (terminals and Xt programs offer none but X11's own).
X11SelectionReader::Outcome offeredTypes(X11SelectionReader &reader, X11CaptureDisplay &display,
                                         QList<std::pair<QString, quint32>> *wanted)
{
    QByteArray list;
    // An atom takes four bytes here, so the limit is 1024 * 4 = 4096 bytes. On anything but Read,
    // wanted stays untouched and the callers go no further.
    const X11SelectionReader::Outcome listed =
        reader.convert(display.atom("TARGETS"), qsizetype(MaxTargets) * 4, &list);
    if (listed != X11SelectionReader::Outcome::Read)
        return listed;
    const auto *atoms = reinterpret_cast<const quint32 *>(list.constData());
    const qsizetype count = list.size() / 4;

    // names[k] is taken as the name of atoms[k], so the loop relies on one name per atom, in the
    // same order.
    const QStringList names = reader.atomNames(atoms, count);
    const quint32 utf8 = display.atom("UTF8_STRING");
    bool hasUtf8 = false;
    for (qsizetype k = 0; k < count; ++k) {
        const QString &name = names[k];
        // Noted before the filter below, which skips UTF8_STRING for having no slash.
        hasUtf8 = hasUtf8 || atoms[k] == utf8;
        if (!name.contains(u'/') || name == QLatin1String("application/x-qt-image"))
            continue;
        // The first of equal names wins; a second one would be transferred again and charged to
        // the budget twice.
        if (std::any_of(wanted->cbegin(), wanted->cend(), [&](const auto &w) { return w.first == name; }))
            continue;
        wanted->append({name, atoms[k]});
    }
    // Done after the loop because UTF8_STRING may be listed after text/plain. UTF8_STRING,
    // image/png becomes text/plain, image/png; a text/plain already there keeps its place and
    // changes only its target.
    if (hasUtf8) {
        const auto plain = std::find_if(wanted->begin(), wanted->end(),
                                        [](const auto &w) { return w.first == QLatin1String("text/plain"); });
        if (plain != wanted->end())
            plain->second = utf8;
        else
            wanted->prepend({QStringLiteral("text/plain"), utf8});
    }
    return listed;
}

} // namespace

X11ClipboardReading X11ClipboardReading::read(qsizetype maxBytes, int deadlineMs)
{
    X11ClipboardReading result;
    const QDeadlineTimer deadline(deadlineMs);
    X11CaptureDisplay *display = X11SelectionReader::threadDisplay();
    if (!display)
        return result;
    X11SelectionReader reader(*display, "CLIPBOARD", deadline);
    if (!reader.owner() || !reader.stamp())
        return result;

    QList<std::pair<QString, quint32>> wanted;
    const X11SelectionReader::Outcome listed = offeredTypes(reader, *display, &wanted);
    if (listed != X11SelectionReader::Outcome::Read) {
        // The number of formats is unknown without the list, hence -1 and not a count. Each of the
        // three branches makes whole() false.
        if (listed == X11SelectionReader::Outcome::TimedOut)
            result.unread = -1;
        else if (listed == X11SelectionReader::Outcome::TooLarge)
            result.tooMany = true;
        else
            result.unlisted = true;
        return result;
    }

    qsizetype total = 0;
    for (const auto &[type, atom] : wanted) {
        // Goes on counting instead of leaving the loop: with five formats and the time gone after
        // two, unread ends at 3.
        if (reader.expired()) {
            ++result.unread;
            continue;
        }
        QByteArray bytes;
        // Each format may use what the kept ones left. With maxBytes 100 and 60 kept, one of 50 is
        // dropped and total stays 60, so a later one of 30 still fits.
        switch (reader.convert(atom, maxBytes - total, &bytes)) {
        case X11SelectionReader::Outcome::Read:
            // An empty answer is neither kept nor counted, so it does not stop the reading from
            // being whole; a refusal below is treated alike.
            if (!bytes.isEmpty()) {
                total += bytes.size();
                result.formats.append({type, bytes});
            }
            break;
        case X11SelectionReader::Outcome::TooLarge:
            ++result.tooLarge;
            break;
        case X11SelectionReader::Outcome::TimedOut:
            ++result.unread;
            break;
        case X11SelectionReader::Outcome::Refused:
            break; // the owner could not give it after all
        }
    }
    return result;
}

ClipboardOffer X11ClipboardReading::readFirstOf(const QStringList &types, qsizetype maxBytes, int deadlineMs)
{
    ClipboardOffer result;
    const QDeadlineTimer deadline(deadlineMs);
    X11CaptureDisplay *display = X11SelectionReader::threadDisplay();
    if (!display)
        return result;
    X11SelectionReader reader(*display, "CLIPBOARD", deadline);
    if (!reader.owner())
        return result;
    // There is an owner at this point, so a missing stamp is told as a timeout, unlike the missing
    // owner above, which leaves the outcome at its default.
    if (!reader.stamp()) {
        result.outcome = ClipboardOffer::Outcome::TimedOut;
        return result;
    }
    QList<std::pair<QString, quint32>> offered;
    switch (offeredTypes(reader, *display, &offered)) {
    case X11SelectionReader::Outcome::Read:
        break;
    case X11SelectionReader::Outcome::TimedOut:
        result.outcome = ClipboardOffer::Outcome::TimedOut;
        return result;
    case X11SelectionReader::Outcome::TooLarge:
    case X11SelectionReader::Outcome::Refused:
        return result; // says nothing we could take
    }
    // Filled before a format is chosen, so the caller learns what was offered even when nothing
    // matches or the conversion fails.
    for (const auto &[type, atom] : offered)
        result.types << type;

    quint32 target = 0;
    // The caller's order decides, not the owner's: for image/png, image/jpeg wanted and the JPEG
    // offered first, the PNG is read.
    for (const QString &type : types) {
        const auto found =
            std::find_if(offered.cbegin(), offered.cend(), [&](const auto &o) { return o.first == type; });
        if (found != offered.cend()) {
            result.format.mimeType = type;
            target = found->second;
            break;
        }
    }
    // Zero is no atom in X11, so it can stand for "nothing matched".
    if (!target)
        return result;
    // mimeType is set already and stays set on failure, which tells the caller which format the
    // outcome is about.
    switch (reader.convert(target, maxBytes, &result.format.data)) {
    case X11SelectionReader::Outcome::Read:
        result.outcome = ClipboardOffer::Outcome::Read;
        break;
    case X11SelectionReader::Outcome::TooLarge:
        result.outcome = ClipboardOffer::Outcome::TooLarge;
        break;
    case X11SelectionReader::Outcome::TimedOut:
        result.outcome = ClipboardOffer::Outcome::TimedOut;
        break;
    case X11SelectionReader::Outcome::Refused:
        result.outcome = ClipboardOffer::Outcome::Refused;
        break;
    }
    return result;
}

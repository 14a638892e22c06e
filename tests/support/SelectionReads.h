#pragma once

#include "platform/Clipboard.h"
#include "platform/PrimarySelection.h"

#include <QTest>

#include <optional>

// The text of one request, waited for as a capture does: asked, then answered from the event loop
// under the request's id (answers to other ids are not it). None when no answer came in time; an
// empty text with *tooLarge set when the source said the text is too large.
template <typename Source, typename Ask>
std::optional<QString> answerTo(Source &source, int requestId, Ask ask, int timeoutMs = 30000, bool *tooLarge = nullptr)
{
    std::optional<QString> answer;
    const QMetaObject::Connection connection =
        QObject::connect(&source, &Source::textRead, [&](int id, const QString &text) {
            if (id == requestId)
                answer = text;
        });
    const QMetaObject::Connection tooLong = QObject::connect(&source, &Source::textTooLarge, [&](int id) {
        if (id != requestId)
            return;
        answer = QString();
        if (tooLarge)
            *tooLarge = true;
    });
    ask();
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, timeoutMs))
        qWarning("no answer to request %d", requestId);
    QObject::disconnect(connection);
    QObject::disconnect(tooLong);
    return answer;
}

// A request id of its own for every read.
inline int nextReadId()
{
    static int last = 1000;
    return ++last;
}

inline std::optional<QString> readPrimary(PrimarySelection &selection, quint64 windowId, bool *tooLarge = nullptr)
{
    const int id = nextReadId();
    return answerTo(
        selection, id, [&] { selection.requestTextOwnedBy(id, windowId); }, 30000, tooLarge);
}

inline std::optional<QString> readClipboardText(Clipboard &clipboard)
{
    const int id = nextReadId();
    return answerTo(clipboard, id, [&] { clipboard.requestText(id, Clipboard::MaxCopiedTextBytes); });
}

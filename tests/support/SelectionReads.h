#pragma once

#include "platform/Clipboard.h"
#include "platform/PrimarySelection.h"

#include <QTest>

#include <optional>

// The text of one request, waited for as a capture does: asked, then answered from the event loop
// under the request's id (answers to other ids are not it). None when no answer came in time.
template <typename Source, typename Ask>
std::optional<QString> answerTo(Source &source, int requestId, Ask ask, int timeoutMs = 30000)
{
    std::optional<QString> answer;
    const QMetaObject::Connection connection =
        QObject::connect(&source, &Source::textRead, [&](int id, const QString &text) {
            if (id == requestId)
                answer = text;
        });
    ask();
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, timeoutMs))
        qWarning("no answer to request %d", requestId);
    QObject::disconnect(connection);
    return answer;
}

// A request id of its own for every read.
inline int nextReadId()
{
    static int last = 1000;
    return ++last;
}

inline std::optional<QString> readPrimary(PrimarySelection &selection, quint64 windowId)
{
    const int id = nextReadId();
    return answerTo(selection, id, [&] { selection.requestTextOwnedBy(id, windowId); });
}

inline std::optional<QString> readClipboardText(Clipboard &clipboard)
{
    const int id = nextReadId();
    return answerTo(clipboard, id, [&] { clipboard.requestText(id, Clipboard::MaxCopiedTextBytes); });
}

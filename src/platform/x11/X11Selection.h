#pragma once

#include "platform/PrimarySelection.h"

#include <QByteArray>

#include <memory>
#include <optional>

class X11CaptureDisplay;

// The PRIMARY selection, read only when the application of the given window owns it. It is
// converted on our own connection (Qt's clipboard keeps stale formats once an owner has gone),
// with a bounded wait for the owner's answer.
class X11Selection : public PrimarySelection
{
    Q_OBJECT
public:
    explicit X11Selection(std::shared_ptr<X11CaptureDisplay> display, QObject *parent = nullptr);
    ~X11Selection() override;
    std::optional<QString> textOwnedBy(quint64 windowId) const override;

    // How long one request waits for the owner's answer, and the most text it takes.
    static constexpr int OwnerAnswerMs = 1000;
    static constexpr qsizetype MaxTextBytes = qsizetype(4) << 20;

private:
    struct Conversion
    {
        bool answered = false; // the owner answered this request in time
        std::optional<QByteArray> text; // none: refused, too large or incremental
    };
    Conversion convert(quint32 target) const;

    std::shared_ptr<X11CaptureDisplay> m_display;
    quint32 m_property = 0;
};

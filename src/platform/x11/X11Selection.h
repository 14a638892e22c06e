#pragma once

#include "platform/PrimarySelection.h"

#include <memory>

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

    static constexpr int OwnerAnswerMs = 1000;

private:
    std::optional<QByteArray> convert(quint32 target) const;

    std::shared_ptr<X11CaptureDisplay> m_display;
    quint32 m_requestor = 0;
    quint32 m_property = 0;
};

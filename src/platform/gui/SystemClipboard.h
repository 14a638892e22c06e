#pragma once

#include "platform/Clipboard.h"

// The desktop clipboard through QClipboard; changes are counted from its change signal, which
// also fires when another application takes the clipboard.
class SystemClipboard : public Clipboard
{
    Q_OBJECT
public:
    explicit SystemClipboard(QObject *parent = nullptr);

    std::optional<QString> plainText() const override;
    quint64 changeCount() const override { return m_changeCount; }
    void setPlainText(const QString &text) override;

private:
    quint64 m_changeCount = 0;
};

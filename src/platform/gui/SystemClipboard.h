#pragma once

#include "platform/Clipboard.h"

// The desktop clipboard through QClipboard; changes are counted from its change signal, which
// also fires when another application takes the clipboard.
class SystemClipboard : public Clipboard
{
    Q_OBJECT
public:
    explicit SystemClipboard(QObject *parent = nullptr);

    // Formats still unread once the reading has taken this long are not kept.
    static constexpr int ReadBudgetMs = 2000;

    std::optional<QString> plainText() const override;
    quint64 changeCount() const override { return m_changeCount; }
    void setPlainText(const QString &text) override;
    QList<ClipboardFormat> formats(qsizetype maxBytes) const override;
    void setFormats(const QList<ClipboardFormat> &formats) override;

private:
    quint64 m_changeCount = 0;
};

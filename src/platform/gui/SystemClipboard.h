#pragma once

#include "platform/Clipboard.h"

// The desktop clipboard through QClipboard; changes are counted from its change signal, which
// also fires when another application takes the clipboard. Its text and formats are read through
// QClipboard too, which waits on the event loop's thread: X11Clipboard reads them off it.
class SystemClipboard : public Clipboard
{
    Q_OBJECT
public:
    explicit SystemClipboard(QObject *parent = nullptr);

    // Formats still unread once the reading has taken this long are not kept.
    static constexpr int ReadBudgetMs = 2000;
    // The lines that say what a reading left out; unread AllUnread: the owner did not even say
    // what it offers.
    static constexpr int AllUnread = -1;
    static void reportLeftOut(int tooLarge, int unread, qsizetype maxBytes);

    void requestText(int requestId, qsizetype maxBytes) override;
    quint64 changeCount() const override { return m_changeCount; }
    void setPlainText(const QString &text) override;
    void requestFormats(int requestId, qsizetype maxBytes) override;
    bool setFormats(const QList<ClipboardFormat> &formats) override;
    void requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes) override;

private:
    // Through QClipboard, which waits for the owner on this thread: only where there is no X11
    // (and so no copy capture).
    // whole: false when a format was left out.
    QList<ClipboardFormat> formats(qsizetype maxBytes, bool *whole) const;
    QString text(qsizetype maxBytes, bool *tooLarge) const;

    quint64 m_changeCount = 0;
};

#pragma once

#include <QObject>
#include <QString>

#include <optional>

struct ClipboardSnapshot {
    quint64 changeCount = 0;
    std::optional<QString> text;
};

// The clipboard, reduced to what a copy and a paste need. Every change of content, ours
// included, advances changeCount.
class Clipboard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QString> plainText() const = 0; // none when it holds no text
    virtual quint64 changeCount() const = 0;
    virtual void setPlainText(const QString &text) = 0;

    ClipboardSnapshot save() const { return {changeCount(), plainText()}; }
    // Puts the kept text back; a clipboard that held no text is left as it now is.
    void restore(const ClipboardSnapshot &kept)
    {
        if (kept.text)
            setPlainText(*kept.text);
    }
};

#pragma once

#include "readaloud/ReadAloudService.h"

#include <QAbstractButton>
#include <QTimer>

// The speaker control for one text: starts and stops reading it aloud and shows how that
// reading stands. It keeps no state of its own: every button of the same text shows the
// service's phase, and it hides itself (taking no space) while no key is stored.
class SpeakButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int Side = 18;

    SpeakButton(const QString &text, const QString &idleHelp, QWidget *parent = nullptr);
    // The result panel's button: idle tooltip "Read aloud".
    explicit SpeakButton(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // Follows a text that is still arriving; the reading of the old text goes on (its owner
    // stops the service when it means to).
    void setText(const QString &text);
    QString idleHelp() const { return m_idleHelp; }

    static QString helpText(const std::optional<ReadAloudService::Phase> &phase, const QString &idleHelp);

    QSize sizeHint() const override { return {Side, Side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QPixmap tinted(const QString &symbol, const QColor &color) const;

    QString m_text;
    QString m_idleHelp;
    QTimer m_animation;
    int m_frame = 0;
};

/*
 * Declares a row that reports a completed left click through activated() and leaves opening the
 * URL to whoever is connected. The owner fills it through the layout returned by rowLayout().
 */
#pragma once

#include <QUrl>
#include <QWidget>

class QHBoxLayout;

// A clickable row that opens its link: a selection fill under the pointer, dimmed while pressed.
class SourceLinkRow : public QWidget
{
    Q_OBJECT
public:
    SourceLinkRow(const QUrl &url, const QString &tooltip, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    QHBoxLayout *rowLayout() const { return m_layout; }
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }

Q_SIGNALS:
    void activated(const QUrl &url);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setPressed(bool pressed);

    QUrl m_url;
    QHBoxLayout *m_layout;
    bool m_hovered = false;
    // Set by a left press and cleared by the next left release, wherever the pointer is then.
    bool m_pressed = false;
};

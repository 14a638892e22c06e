#pragma once

#include <QImage>
#include <QWidget>

// A site's icon in a 26-pixel tile: the cached favicon, or a globe until (or unless) it comes.
class AssistantSiteIcon : public QWidget
{
    Q_OBJECT
public:
    explicit AssistantSiteIcon(const QString &host, QWidget *parent = nullptr);

    QString host() const { return m_host; }
    bool hasImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_host;
    QImage m_image;
    bool m_asked = false;
};

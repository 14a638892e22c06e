#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

// One attached image, scaled to fit the space its container gives it and centred; bytes that
// do not decode, or declare more than a prepared image holds, draw nothing.
class AssistantImagePreview : public QWidget
{
    Q_OBJECT

public:
    explicit AssistantImagePreview(const QByteArray &data, QWidget *parent = nullptr);

    bool isDecoded() const { return !m_image.isNull(); }
    QSize imageSize() const { return m_image.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QSize>
#include <QWidget>

class QPainter;
class QThread;

// One attached image, scaled to fit the space its container gives it and centred; bytes that
// do not decode, or declare more than a prepared image holds, draw nothing.
// The bytes come from chat files, which anything may have written. Their headers are checked
// here at once (a walk over the bytes, no decoder); the pixels are decoded, no larger than the
// frame the preview is shown in, on a few workers that all previews share and nothing else
// uses, so a chat full of images neither holds up the window nor decodes them all at once.
// Until the image arrives the preview knows the size its headers declare, when they tell one.
class AssistantImagePreview : public QWidget
{
    Q_OBJECT

public:
    // Decodes running at once, whatever the number of previews.
    static constexpr int DecodeThreads = 2;

    // frame: the largest space the preview will be given; the image is decoded to fit it at the
    // screen's pixel ratio. An empty frame decodes the image at its own size.
    explicit AssistantImagePreview(const QByteArray &data, const QSize &frame = {}, QWidget *parent = nullptr);
    // The same bytes shown again (the view made anew for another palette): the pixels another
    // preview decoded from them are taken as they are, when it has them.
    AssistantImagePreview(const QByteArray &data, const QSize &frame, const AssistantImagePreview *decoded,
                          QWidget *parent);
    ~AssistantImagePreview() override;

    // The pixels are on their way; decodeFinished() follows.
    bool isDecoding() const { return m_decoding != nullptr; }
    bool isDecoded() const { return !m_image.isNull(); }
    // The size the image declares: from the headers at once where they tell it (PNG, JPEG, GIF),
    // else once decoded; empty while unknown and when the image cannot be shown.
    QSize imageSize() const { return m_imageSize; }
    // The pixels as decoded (at most the frame's size in device pixels); null until they arrive.
    QImage image() const { return m_image; }

    // Tests: the thread the pixels were decoded on, and a wait until no decode runs or waits.
    QThread *decodeThreadForTesting() const { return m_decodeThread; }
    static bool waitForDecodesForTesting(int msecs);

Q_SIGNALS:
    // The decode ended, with an image or without one (isDecoded() tells).
    void decodeFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Draws the decoded image centred at its aspect; nothing while there is none.
    void drawImage(QPainter &painter) const;

private:
    struct Decoded;
    static Decoded decode(const QByteArray &data, int longestSide);
    void startDecode(const QByteArray &data, const QSize &frame);
    void decodeArrived();

    QImage m_image;
    QSize m_imageSize;
    QFutureWatcher<Decoded> *m_decoding = nullptr;
    QThread *m_decodeThread = nullptr;
};

#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QImage;

// On-device text recognition of an image. Recognition runs off the main thread: a request
// returns an id at once and ends in exactly one textRecognized() or recognitionFailed() with
// that id, delivered on the main thread. This base answers "not available on this desktop";
// the desktop layer puts the real recogniser in place at start-up.
class OCRService : public QObject
{
    Q_OBJECT

public:
    struct OCRError
    {
        enum class Kind { invalidImage, engineFailed };
        Kind kind = Kind::invalidImage;
        // What the engine reported; unused for invalidImage.
        QString detail;

        QString description() const;
        bool operator==(const OCRError &other) const { return kind == other.kind && detail == other.detail; }
    };

    // One recognised line: its box in normalised image coordinates (0..1, origin at the
    // image's lower-left corner, y upward) and its best text, if it has one.
    struct Line
    {
        QRectF box;
        std::optional<QString> text;
    };

    OCRService() = default;
    static OCRService &shared();

    // Starts recognising the image. languages are BCP 47 codes ("en", "zh-Hans"); English is
    // always among them, and codes this recogniser has no model for are left out.
    virtual quint64 recognizeText(const QImage &image, const QStringList &languages = {});
    // Runs the recogniser once on a small sample so the first real request is fast. Off the
    // main thread; never reports anything.
    virtual void prewarm() { }

    // The lines ordered from the top of the image downward by the lower edge of their box
    // (ties keep their order; x plays no part), their texts joined by line feeds.
    static QString joinLinesByHeight(QList<Line> lines);

Q_SIGNALS:
    void textRecognized(quint64 requestId, const QString &text);
    void recognitionFailed(quint64 requestId, const OCRService::OCRError &error);
    // A recogniser that loads engines let them go after a rest; what only it uses may go too.
    void enginesReleased();

protected:
    quint64 nextRequestId() { return ++m_lastRequestId; }

private:
    quint64 m_lastRequestId = 0;
};

Q_DECLARE_METATYPE(OCRService::OCRError)

#include "platform/Unavailable.h"

#include <QCoreApplication>
#include <QTimer>

void UnavailableAccessibility::requestFocusedElement(int requestId, qint64)
{
    // An empty snapshot still carries the request id, so the caller's wait ends. Nothing is
    // emitted if this object is destroyed first.
    QTimer::singleShot(0, this, [this, requestId] { Q_EMIT focusedElementReady(requestId, FocusedElementSnapshot{}); });
}

void UnavailableSyntheticKeys::waitForKeysReleased(int requestId)
{
    QTimer::singleShot(0, this, [this, requestId] { Q_EMIT keysReleased(requestId); });
}

UnavailableGlobalShortcuts::UnavailableGlobalShortcuts(QString reason, QObject *parent)
    : GlobalShortcuts(parent)
    , m_reason(std::move(reason))
{
}

QList<QPair<GlobalShortcuts::Combination, QString>> UnavailableGlobalShortcuts::apply(const QList<Combination> &wanted)
{
    QList<QPair<Combination, QString>> refused;
    // Every wanted combination comes back with the same reason; an empty list gives an empty
    // answer.
    for (const Combination &combination : wanted)
        refused.append({combination, m_reason});
    return refused;
}

UnavailableSystemAudioCapture::UnavailableSystemAudioCapture(QString reason, QObject *parent)
    : SystemAudioCapture(parent)
    , m_reason(std::move(reason))
{
}

void UnavailableSystemAudioCapture::start()
{
    QTimer::singleShot(0, this, [this] { Q_EMIT startFailed(m_reason); });
}

OnDeviceTranslator::SessionOrError UnavailableOnDeviceTranslator::makeSession(const TranslationPair &)
{
    // The null session comes with the text that explains it.
    return {nullptr, QStringLiteral("On-device translation is not available on this desktop.")};
}

namespace {
// Composited for as long as it lives.
class SteadyCompositorWatch : public CompositorWatch
{
public:
    using CompositorWatch::CompositorWatch;
    // Fixed at true, so callers carry on as if a compositor were there.
    bool isRunning() const override { return true; }
};
}

CompositorWatch *UnavailableWindowHints::watchCompositor(QObject *parent)
{
    return new SteadyCompositorWatch(parent);
}

std::optional<QString> UnavailableAudioOutput::start()
{
    // The context is named by hand, so the text is looked up under "AudioOutput" and not this
    // class's name.
    return QCoreApplication::translate("AudioOutput", "No audio output device is available.");
}

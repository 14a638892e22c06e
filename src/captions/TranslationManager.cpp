/*
 * Runs translation through the shared subtitle state: the manager writes the wanted language pair
 * there, the provider reacts to the change by making a session, and translate() uses whatever
 * session is present. The steps depend on their order in the event queue, because a configuration
 * clears the session before the provider's own queued step puts in the new one.
 */
#include "captions/TranslationManager.h"

#include "captions/CaptionLog.h"
#include "core/LanguageTables.h"

TranslationManager::TranslationManager(SubtitleState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

void TranslationManager::configure(const QString &sourceName, const QString &targetName)
{
    const TranslationPair pair{languageCode(sourceName), languageCode(targetName)};
    QMetaObject::invokeMethod(
        this,
        [this, pair] {
            // The state is held weakly and may be gone by the time the posted step runs.
            if (!m_state)
                return;
            m_state->setTranslationConfig(pair);
            m_state->setTranslationSession(nullptr);
        },
        Qt::QueuedConnection);
}

void TranslationManager::reset()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_state)
                return;
            m_state->setTranslationConfig(std::nullopt);
            m_state->setTranslationSession(nullptr);
        },
        Qt::QueuedConnection);
}

QFuture<std::optional<QString>> TranslationManager::translate(const QString &text)
{
    if (text.isEmpty() || !m_state || !m_state->translationSession())
        return QtFuture::makeReadyFuture(std::optional<QString>());
    // The continuation runs in this object's thread. A failed session's error ends in the log, and
    // the caller only gets an empty optional.
    return m_state->translationSession()->translate(text).then(this, [](const TranslationOutcome &outcome) {
        if (!outcome.text)
            captionLog(QStringLiteral("[Translation] translate error: ") + outcome.error);
        return outcome.text;
    });
}

TranslationSessionProvider::TranslationSessionProvider(SubtitleState *state, OnDeviceTranslator *translator,
                                                       QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_translator(translator)
{
    // Queued: the configuration's own step clears the session right after setting it.
    connect(state, &SubtitleState::translationConfigChanged, this, &TranslationSessionProvider::deliver,
            Qt::QueuedConnection);
}

void TranslationSessionProvider::deliver()
{
    // The pair is read now, not when it changed. With configure() and reset() posted in a row, the
    // reset runs before this step, which then finds no pair and makes no session.
    if (!m_state || !m_state->translationConfig())
        return;
    OnDeviceTranslator::SessionOrError made = m_translator->makeSession(*m_state->translationConfig());
    if (!made.session) {
        captionLog(QStringLiteral("[Translation] ") + made.error);
        return;
    }
    m_state->setTranslationSession(std::move(made.session));
}

#include "app/actions/TextRequestTask.h"

#include "core/GeminiService.h"

TextRequestTask::TextRequestTask(QObject *parent)
    : QObject(parent)
{
}

void TextRequestTask::start()
{
    if (m_running || m_cancelled)
        return;
    m_running = true;
    m_call = GeminiService::shared().generate(payload());
    const Qt::ConnectionType type = m_queued ? Qt::QueuedConnection : Qt::AutoConnection;
    connect(
        m_call, &GenerateCall::textReceived, this,
        [this](const QString &text) {
            if (!m_cancelled)
                applyChunk(text);
        },
        type);
    // The end goes the same way as the chunks, so it is never overtaken by one of them.
    connect(m_call, &GenerateCall::finished, this, &TextRequestTask::onFinished, type);
    connect(m_call, &GenerateCall::failed, this, &TextRequestTask::onFailed, type);
    // Whoever holds the call may cancel it (a new word lookup does): that cancels the task too.
    connect(m_call, &GenerateCall::cancelled, this, &TextRequestTask::cancel);
}

void TextRequestTask::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_call)
        m_call->cancel();
    if (m_running)
        end(Outcome::Cancelled);
}

void TextRequestTask::fail(const GeminiError &error)
{
    onFailed(error);
}

void TextRequestTask::onFinished(const QString &text)
{
    if (m_cancelled || !m_running)
        return;
    complete(text);
    if (m_running)
        end(Outcome::Succeeded);
}

void TextRequestTask::onFailed(const GeminiError &error)
{
    if (m_cancelled || !m_running)
        return;
    if (error.isCancellation()) {
        end(Outcome::Cancelled);
        return;
    }
    m_running = false;
    Q_EMIT failed(error);
    Q_EMIT ended(Outcome::Failed);
}

void TextRequestTask::end(Outcome outcome)
{
    m_running = false;
    Q_EMIT ended(outcome);
}

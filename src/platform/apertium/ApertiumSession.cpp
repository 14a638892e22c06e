#include "platform/apertium/ApertiumSession.h"

#include "platform/apertium/ApertiumStream.h"

namespace {
// Apertium may add or drop white space at the ends; the answer keeps the source's ends.
QString matchEnds(QString answer, const QString &source)
{
    auto isSpace = [](QChar c) { return c == u' ' || c == u'\t'; };
    if (source.isEmpty() || !isSpace(source.front()))
        while (!answer.isEmpty() && isSpace(answer.front()))
            answer.remove(0, 1);
    if (source.isEmpty() || !isSpace(source.back()))
        while (!answer.isEmpty() && isSpace(answer.back()))
            answer.chop(1);
    return answer;
}
}

ApertiumSession::ApertiumSession(const TranslationPair &pair, const QString &modeFile, QObject *parent)
    : TranslationSession(parent)
    , m_pair(pair)
    , m_modeFile(modeFile)
{
    startPipeline();
}

ApertiumSession::~ApertiumSession()
{
    // Open requests are cancelled, not failed: nobody waits for them any more.
    m_pending.clear();
    for (QProcess *process : {m_modeTool, m_pipeline}) {
        if (!process)
            continue;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

void ApertiumSession::startPipeline()
{
    // The mode's own programs, each told to flush at every NUL (the apertium wrapper does not).
    m_modeTool = new QProcess(this);
    m_modeTool->setStandardErrorFile(QProcess::nullDevice());
    connect(m_modeTool, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        const QString pipeline = QString::fromUtf8(m_modeTool->readAllStandardOutput()).trimmed();
        m_modeTool->deleteLater();
        m_modeTool = nullptr;
        if (status != QProcess::NormalExit || exitCode != 0 || pipeline.isEmpty())
            failAll(tr("The translation mode %1 could not be read").arg(m_modeFile));
        else
            pipelineReady(pipeline);
    });
    connect(m_modeTool, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_modeTool->deleteLater();
        m_modeTool = nullptr;
        failAll(tr("Apertium is not installed (apertium-wblank-mode is missing)"));
    });
    m_modeTool->start(QStringLiteral("apertium-wblank-mode"), {QStringLiteral("-z"), m_modeFile});
}

void ApertiumSession::pipelineReady(const QString &pipeline)
{
    m_pipeline = new QProcess(this);
    m_pipeline->setStandardErrorFile(QProcess::nullDevice());
    connect(m_pipeline, &QProcess::readyReadStandardOutput, this, &ApertiumSession::readAnswers);
    connect(m_pipeline, &QProcess::started, this, [this] {
        m_running = true;
        m_pipeline->write(m_unsent);
        m_unsent.clear();
    });
    connect(m_pipeline, &QProcess::finished, this, [this] {
        m_running = false;
        m_pipeline->deleteLater();
        m_pipeline = nullptr;
        failAll(tr("The translation pipeline stopped"));
    });
    connect(m_pipeline, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_pipeline->deleteLater();
        m_pipeline = nullptr;
        failAll(tr("The translation pipeline could not start"));
    });
    // The pipeline is the installed mode file's text; "$1" is the generator's flag (-n: no marks on
    // unknown words) and "$2" the tagger's extra flag (none).
    m_pipeline->start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), pipeline, QStringLiteral("apertium"), QStringLiteral("-n"), QString()});
}

QFuture<TranslationOutcome> ApertiumSession::translate(const QString &text)
{
    m_pending.push_back(Pending{QPromise<TranslationOutcome>(), text});
    QPromise<TranslationOutcome> &promise = m_pending.back().promise;
    promise.start();
    QFuture<TranslationOutcome> future = promise.future();
    // "[]" at the end keeps the last punctuation, which the pipeline otherwise holds back.
    const QByteArray request = ApertiumStream::escape(text).toUtf8() + "[]" + '\0';
    if (m_running) {
        m_pipeline->write(request);
    } else {
        m_unsent += request;
        if (!m_modeTool && !m_pipeline)
            startPipeline();
    }
    return future;
}

void ApertiumSession::readAnswers()
{
    m_received += m_pipeline->readAllStandardOutput();
    qsizetype end;
    while ((end = m_received.indexOf('\0')) >= 0) {
        const QByteArray chunk = m_received.left(end);
        m_received.remove(0, end + 1);
        // Programs pass on the NULs of the ones before them; only chunks with text are answers.
        if (chunk.isEmpty() || m_pending.empty())
            continue;
        const QString answer = ApertiumStream::unescape(QString::fromUtf8(chunk));
        finishFront(TranslationOutcome{matchEnds(answer, m_pending.front().source), {}});
    }
}

void ApertiumSession::finishFront(TranslationOutcome outcome)
{
    Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    pending.promise.addResult(std::move(outcome));
    pending.promise.finish();
}

void ApertiumSession::failAll(const QString &error)
{
    m_unsent.clear();
    m_received.clear();
    while (!m_pending.empty())
        finishFront(TranslationOutcome{std::nullopt, error});
}

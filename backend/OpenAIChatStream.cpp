#include "OpenAIChatStream.h"

#include "BufferBudget.h"
#include "UpstreamSlots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <cstring>

namespace {
// The request's body, as Qt's HTTP thread asks for it. Qt applies a reply's read bound only once
// its own request object exists, and a bound set before then is dropped; unbound, that thread
// reads an upstream that sends without pause in one loop that takes no events, so neither the
// bound nor our abort would reach it, and it would go on reading long after the call is over.
// Each piece of the body is asked for by that thread after its request object is made, so the
// bound set here reaches it before the last piece, and so before any answer.
// (Not a QBuffer: Qt reads those without asking.)
class UploadBody : public QIODevice
{
public:
    explicit UploadBody(const QByteArray &data)
        : m_data(data)
    {
        open(QIODevice::ReadOnly);
    }

    void bind(QNetworkReply *reply, qint64 readBound)
    {
        m_reply = reply;
        m_readBound = readBound;
    }

    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_reply)
            m_reply->setReadBufferSize(m_readBound);
        const qint64 taken = qMin(maxSize, m_data.size() - pos());
        std::memcpy(data, m_data.constData() + pos(), size_t(taken));
        return taken;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
    qint64 m_readBound = 0;
};
}

OpenAIChatStream::OpenAIChatStream(UpstreamNetworks *networks, const QNetworkRequest &request, const QByteArray &body,
                                   const Deadlines &deadlines, UpstreamSlots *slots,
                                   std::shared_ptr<BufferBudget> budget, QObject *parent)
    : QObject(parent)
    , m_networks(networks)
    , m_slots(slots)
    // Started while its request is served: the slots count it for that request's client.
    , m_client(ClientKey::current() ? std::optional(*ClientKey::current()) : std::nullopt)
    , m_request(request)
    , m_body(body)
    , m_budget(std::move(budget))
{
    m_budgetRetry.setSingleShot(true);
    m_budgetRetry.setInterval(BudgetRetryMs);
    connect(&m_budgetRetry, &QTimer::timeout, this, [this] {
        if (m_done || m_paused)
            return;
        m_idle.start();
        pump();
        if (m_replyFinished)
            onFinished();
    });
    m_idle.setSingleShot(true);
    m_idle.setInterval(deadlines.idleMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(504, QStringLiteral("upstream timed out")); });
    // Keep-alive comments are no answer: text must come in time, and the whole answer must end.
    connect(&m_firstText, &QTimer::timeout, this,
            [this] { fail(504, QStringLiteral("upstream sent no text in time")); });
    connect(&m_total, &QTimer::timeout, this, [this] { fail(504, QStringLiteral("upstream answer took too long")); });
    m_firstText.setSingleShot(true);
    m_total.setSingleShot(true);
    m_firstText.start(deadlines.firstTextMs);
    m_total.start(deadlines.totalMs);
    const UpstreamSlots::Grant grant = m_slots ? m_slots->acquire(this, m_client) : UpstreamSlots::Grant::Held;
    if (grant == UpstreamSlots::Grant::OverShare) {
        // Told after the caller has connected to our signals, like every other failure.
        QMetaObject::invokeMethod(
            this,
            [this] { fail(429, QStringLiteral("too many upstream calls from this client at once, try again later")); },
            Qt::QueuedConnection);
        return;
    }
    if (grant == UpstreamSlots::Grant::Held) {
        m_slot = m_slots ? Slot::Held : Slot::None;
        post();
        return;
    }
    m_slot = Slot::Waiting;
    m_queue.setSingleShot(true);
    connect(&m_queue, &QTimer::timeout, this, [this] { fail(503, QStringLiteral("upstream busy, try again later")); });
    m_queue.start(qMin(UpstreamSlots::MaxWaitMs, deadlines.firstTextMs));
}

void OpenAIChatStream::slotGranted()
{
    // A grant that crossed our own giving up was passed on already.
    if (m_slot != Slot::Waiting || m_done)
        return;
    m_slot = Slot::Held;
    m_queue.stop();
    post();
}

void OpenAIChatStream::releaseSlot()
{
    if (m_slot == Slot::None)
        return;
    m_slot = Slot::None;
    m_slots->release(this, m_client);
}

void OpenAIChatStream::post()
{
    if (!m_networks) {
        fail(502, QStringLiteral("upstream unreachable"));
        return;
    }
    m_network = m_networks->acquire();
    auto *body = new UploadBody(m_body);
    m_reply = m_network->post(m_request, body);
    body->setParent(m_reply);
    m_body = QByteArray();
    // Bounded, so a paused stream stops reading from the upstream socket instead of piling up.
    body->bind(m_reply, ReadPiece);
    m_reply->setReadBufferSize(ReadPiece);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &OpenAIChatStream::checkHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &OpenAIChatStream::pump);
    connect(m_reply, &QNetworkReply::finished, this, &OpenAIChatStream::onFinished);
    // A large request (images) may take a while to go up: that is no silence.
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this] {
        if (!m_done && !m_paused)
            m_idle.start();
    });
    m_idle.start();
}

OpenAIChatStream::~OpenAIChatStream()
{
    dropReply();
    releaseSlot();
}

void OpenAIChatStream::stopTimers()
{
    m_budgetRetry.stop();
    m_queue.stop();
    m_idle.stop();
    m_firstText.stop();
    m_total.stop();
}

void OpenAIChatStream::cancel()
{
    m_done = true;
    stopTimers();
    dropReply();
}

void OpenAIChatStream::setPaused(bool paused)
{
    if (m_done || m_paused == paused)
        return;
    m_paused = paused;
    if (paused) {
        m_idle.stop();
        m_budgetRetry.stop();
        return;
    }
    m_idle.start();
    // Not from inside the listener that resumes us.
    QMetaObject::invokeMethod(
        this,
        [this] {
            pump();
            if (m_replyFinished)
                onFinished();
        },
        Qt::QueuedConnection);
}

int OpenAIChatStream::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void OpenAIChatStream::checkHead()
{
    if (m_done || m_headChecked || status() == 0)
        return;
    m_headChecked = true;
    m_idle.start();
    // Again now: Qt's HTTP thread drops the setting made before its request has started.
    m_reply->setReadBufferSize(ReadPiece);
    if (status() != 200) {
        fail(502, QStringLiteral("upstream answered HTTP ") + QString::number(status()));
        return;
    }
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
    if (!type.startsWith(QLatin1String("text/event-stream"))) {
        fail(502, QStringLiteral("upstream did not answer with an event stream"));
        return;
    }
    Q_EMIT started();
}

bool OpenAIChatStream::account()
{
    if (!m_budget)
        return true;
    const qint64 waiting = (m_reply ? m_reply->bytesAvailable() : 0) + m_buffer.size();
    // A stream waiting for room keeps no more than what it holds, or streams waiting on each
    // other's windows could hold the budget among them.
    const qint64 wanted = m_headChecked && !m_budgetRetry.isActive() ? qMax(Window, waiting) : waiting;
    if (wanted <= m_counted) {
        m_budget->release(m_counted - wanted);
        m_counted = wanted;
        return true;
    }
    if (!m_budget->tryReserve(wanted - m_counted))
        return false;
    m_counted = wanted;
    return true;
}

void OpenAIChatStream::waitForBudget()
{
    // Not reading lets Qt's buffer fill and the upstream's TCP window close; silence meanwhile is ours.
    m_idle.stop();
    if (!m_budgetRetry.isActive())
        m_budgetRetry.start();
}

void OpenAIChatStream::pump()
{
    checkHead();
    if (m_done)
        return;
    // What has arrived is counted as it waits. Only a paused stream lets data wait for long, and
    // its window covers what Qt holds for it; one whose upstream goes on beyond that while the
    // budget has no room, or beyond its bound, fails, so that it is its client who loses, not the
    // others. A stream that cannot count what it holds reads nothing more until it can.
    const bool counted = account();
    const bool holding = m_paused || m_budgetRetry.isActive();
    const qint64 waiting = (m_reply ? m_reply->bytesAvailable() : 0) + m_buffer.size();
    if (holding && waiting > MaxPending) {
        fail(502, QStringLiteral("upstream answer piled up behind a slow client"));
        return;
    }
    if (m_paused && !counted && waiting > Window) {
        fail(503, QStringLiteral("server busy, try again later"));
        return;
    }
    if (holding || !m_headChecked)
        return;
    if (!counted) {
        waitForBudget();
        account();
        return;
    }
    m_idle.start();
    // Lines left over from before a pause go first.
    if (!m_buffer.isEmpty()) {
        const BufferBudget::Credit credit(m_budget.get(), OpenAIChatStream::credit(m_buffer.size()));
        if (!credit.isGranted()) {
            waitForBudget();
            account();
            return;
        }
        consumeLines();
    }
    while (!m_done && !m_paused && m_reply && m_reply->bytesAvailable() > 0) {
        {
            // Room for what this piece becomes on its way out, before it is read; when the budget
            // is nearly spent, a smaller piece, so that readers still move while others wait.
            qint64 piece = qMin(ReadPiece, m_reply->bytesAvailable());
            if (m_budget)
                piece = qMin(piece, (m_budget->limit() - m_budget->used()) / 3 - m_buffer.size() - 4096);
            if (piece < qMin<qint64>(MinPiece, m_reply->bytesAvailable())) {
                waitForBudget();
                account();
                break;
            }
            const BufferBudget::Credit credit(m_budget.get(), OpenAIChatStream::credit(piece + m_buffer.size()));
            if (!credit.isGranted()) {
                waitForBudget();
                account();
                break;
            }
            m_buffer += m_reply->read(piece);
            consumeLines();
        }
        if (!m_done && m_buffer.size() > MaxLineLength)
            fail(502, QStringLiteral("upstream sent an overlong line"));
    }
    if (!m_done)
        account();
}

void OpenAIChatStream::onFinished()
{
    m_replyFinished = true;
    if (m_done || m_paused || m_budgetRetry.isActive())
        return;
    m_idle.stop();
    if (status() == 0) {
        fail(502, QStringLiteral("upstream unreachable: ") + m_reply->errorString());
        return;
    }
    pump();
    if (m_done || m_paused || m_budgetRetry.isActive())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(502, QStringLiteral("upstream stream broke: ") + m_reply->errorString());
        return;
    }
    if (!m_buffer.isEmpty()) {
        const BufferBudget::Credit credit(m_budget.get(), OpenAIChatStream::credit(m_buffer.size() + 1));
        if (!credit.isGranted()) {
            waitForBudget();
            account();
            return;
        }
        m_buffer += '\n';
        consumeLines();
        if (m_done || m_paused)
            return;
    }
    fail(502, QStringLiteral("upstream ended the stream without [DONE]"));
}

void OpenAIChatStream::consumeLines()
{
    // A listener may delete us; the consumed lines leave the buffer in one go, not one shift per line.
    const QPointer<OpenAIChatStream> self(this);
    qsizetype start = 0;
    qsizetype newline;
    while (!m_done && !m_paused && (newline = m_buffer.indexOf('\n', start)) >= 0) {
        QByteArray line = m_buffer.mid(start, newline - start);
        start = newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        handleLine(line);
        if (!self)
            return;
    }
    m_buffer.remove(0, start);
}

void OpenAIChatStream::handleLine(const QByteArray &line)
{
    if (line.isEmpty() || line.startsWith(':') || line.startsWith("event:") || line.startsWith("id:")
        || line.startsWith("retry:"))
        return;
    if (!line.startsWith("data:")) {
        fail(502, QStringLiteral("upstream sent a malformed stream"));
        return;
    }
    const QByteArray data = line.mid(5).trimmed();
    if (data == "[DONE]") {
        finish();
        return;
    }
    handleEvent(QJsonDocument::fromJson(data).object());
}

void OpenAIChatStream::handleEvent(const QJsonObject &event)
{
    if (event.contains(QLatin1String("error"))) {
        fail(502, QStringLiteral("upstream reported an error"));
        return;
    }
    const QJsonValue choices = event.value(QLatin1String("choices"));
    if (!choices.isArray()) {
        fail(502, QStringLiteral("upstream sent a malformed event"));
        return;
    }
    const QJsonObject delta = choices.toArray().at(0).toObject().value(QLatin1String("delta")).toObject();
    Delta piece;
    piece.content = delta.value(QLatin1String("content")).toString();
    piece.reasoning = delta.value(QLatin1String("reasoning_content")).toString();
    if (piece.reasoning.isEmpty())
        piece.reasoning = delta.value(QLatin1String("reasoning")).toString();
    if (!piece.content.isEmpty() || !piece.reasoning.isEmpty()) {
        m_firstText.stop();
        Q_EMIT received(piece);
    }
}

void OpenAIChatStream::finish()
{
    if (m_done)
        return;
    m_done = true;
    stopTimers();
    dropReply();
    Q_EMIT finished();
}

void OpenAIChatStream::fail(int httpStatus, const QString &message)
{
    if (m_done)
        return;
    m_done = true;
    stopTimers();
    dropReply();
    Q_EMIT failed(httpStatus, message);
}

void OpenAIChatStream::dropReply()
{
    m_body = QByteArray();
    m_buffer = QByteArray();
    if (m_budget)
        m_budget->release(m_counted);
    m_counted = 0;
    releaseSlot();
    if (m_network && m_networks)
        m_networks->release(m_network);
    m_network = nullptr;
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    // Deleting a reply ends its request; aborting it from inside one of its own signals would
    // make Qt report the error twice.
    reply->deleteLater();
}

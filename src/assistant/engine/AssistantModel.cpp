/*
 * Runs the conversation for the views: it holds the composer's fields, the open chat, the chat
 * list and the one question under way. Sending moves the composer's content into a pending turn
 * and hands it to a reply task; success puts that turn into the chat and saves it, failure gives
 * the content back. While a turn is pending, selecting, deleting and sending are refused, and
 * questions about selected text wait in a queue. Chat files are listed and opened on pool threads,
 * with results handed back on the application's thread; saving and deleting happen on the caller's
 * thread.
 */
#include "assistant/engine/AssistantModel.h"
#include "assistant/AssistantLog.h"
#include "core/RestingNetwork.h"

#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantReplyTask.h"
#include "core/GeminiService.h"
#include "core/JsonCoding.h"
#include "core/Observable.h"
#include "platform/Clock.h"
#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThreadPool>

namespace {
RefDate now()
{
    return RefDate::fromDateTime(Clock::currentDateTimeUtc());
}
}

AssistantModel &AssistantModel::shared()
{
    return SharedInstance<AssistantModel>::get();
}

AssistantModel::AssistantModel()
    : AssistantModel(GeminiService::installID())
{
}

AssistantModel::AssistantModel(const QUuid &installId, QObject *parent)
    : QObject(parent)
    , m_installId(installId)
    , m_current(AssistantChat::newChat())
    , m_network(new RestingNetworkAccessManager(this))
{
}

AssistantModel::~AssistantModel()
{
    // A reply still running must not reach a model that is gone.
    if (m_request)
        m_request->disconnect(this);
}

// Fields -------------------------------------------------------------------------------------

void AssistantModel::setDraft(const QString &draft)
{
    // canSend() is worked out from the fields each time, so a setter of a field it reads has to
    // announce it too.
    if (assignAndNotify(this, m_draft, draft, &AssistantModel::draftChanged))
        Q_EMIT canSendChanged();
}

void AssistantModel::setContext(const std::optional<AssistantContext> &context)
{
    if (assignAndNotify(this, m_context, context, &AssistantModel::contextChanged))
        Q_EMIT canSendChanged();
}

void AssistantModel::setAttachments(const QList<AssistantAttachment> &attachments)
{
    assignAndAlwaysNotify(this, m_attachments, attachments, &AssistantModel::attachmentsChanged);
    Q_EMIT canSendChanged();
}

void AssistantModel::setQuotes(const QList<AssistantQuote> &quotes)
{
    assignAndAlwaysNotify(this, m_quotes, quotes, &AssistantModel::quotesChanged);
    Q_EMIT canSendChanged();
}

void AssistantModel::setReasoning(AssistantReasoning reasoning)
{
    assignAndNotify(this, m_reasoning, reasoning, &AssistantModel::reasoningChanged);
}

void AssistantModel::setNotice(const std::optional<QString> &notice)
{
    assignAndNotify(this, m_notice, notice, &AssistantModel::noticeChanged);
}

void AssistantModel::setChats(const QList<AssistantChat> &chats)
{
    assignAndAlwaysNotify(this, m_chats, chats, &AssistantModel::chatsChanged);
}

void AssistantModel::setCurrent(const AssistantChat &chat)
{
    // Leaves canSendChanged to the callers, although canSend() asks whether this chat is a
    // summary. select() sends it through resetComposer(), chatOpened() and commitReply() directly;
    // chatsListed() needs none, since it only gets here with an empty composer, which cannot be
    // sent before or after.
    assignAndAlwaysNotify(this, m_current, chat, &AssistantModel::currentChanged);
}

void AssistantModel::setPending(const std::optional<AssistantTurn> &turn)
{
    assignAndAlwaysNotify(this, m_pending, turn, &AssistantModel::pendingChanged);
    Q_EMIT canSendChanged();
}

void AssistantModel::setRequest(AssistantReplyTask *task)
{
    assignAndNotify(this, m_request, task, &AssistantModel::requestChanged);
}

void AssistantModel::cancelRequest()
{
    // Only asks the task to stop. The composer is refilled when the task reports back, and pending
    // stays set until then.
    if (m_request)
        m_request->cancel();
}

// Composer -----------------------------------------------------------------------------------

bool AssistantModel::canSend() const
{
    // A chat whose turns are still on their way takes no question: its reply would be saved without them.
    if (m_pending || m_current.isSummary())
        return false;
    // An image or a quote is enough without a draft, because send() then supplies a default
    // question. A context alone is not.
    if (m_attachments.isEmpty() && m_quotes.isEmpty() && m_draft.trimmed().isEmpty())
        return false;
    return !m_context || m_context->isSendable();
}

void AssistantModel::select(const AssistantChat &chat)
{
    // Choosing the chat that is already open does nothing, so a half-written draft survives it.
    // During a reply the chat must not change, as commitReply() adds the turn to whichever chat is
    // current.
    if (m_pending || chat.id == m_current.id)
        return;
    setCurrent(chat);
    resetComposer();
    openCurrent();
}

void AssistantModel::resetComposer()
{
    setDraft(QString());
    setContext(std::nullopt);
    setAttachments({});
    setQuotes({});
    // Clears the notice as well, so a caller that both resets and reports has to set its notice
    // afterwards.
    setNotice(std::nullopt);
}

void AssistantModel::addQuote(const QString &excerpt, const QString &note)
{
    const QString trimmedNote = note.trimmed();
    AssistantQuote quote{QUuid::createUuid(), excerpt, std::nullopt};
    if (!trimmedNote.isEmpty())
        quote.note = trimmedNote;
    // The new quote is tried on a copy; m_quotes changes only once the whole message is known to
    // fit.
    QList<AssistantQuote> candidates = m_quotes;
    candidates.append(quote);

    // Composes the message the way send() would, default question included, so the size tested is
    // the size it would have now. The draft can still grow later, which is why send() tests again.
    QString question = m_draft.trimmed();
    if (question.isEmpty())
        question = defaultQuestion(candidates);
    const std::optional<QString> message = composeMessage(question, candidates);
    if (!message || AssistantContext::scalarCount(*message) > MaxMessageScalars) {
        setNotice(tr("This quote is too long for the draft. Select a shorter excerpt or remove another quote."));
        return;
    }
    setQuotes(candidates);
    setNotice(std::nullopt);
}

QString AssistantModel::defaultQuestion(const QList<AssistantQuote> &quotes) const
{
    // Images outrank quotes: two images with an annotated quote ask "Describe these images." Among
    // quotes, a single note is enough to ask about the notes.
    if (m_attachments.size() == 1)
        return QStringLiteral("Describe this image.");
    if (m_attachments.size() > 1)
        return QStringLiteral("Describe these images.");
    for (const AssistantQuote &quote : quotes) {
        if (quote.note)
            return QStringLiteral("Respond to the notes on the quoted text.");
    }
    return QStringLiteral("Explain the quoted text.");
}

std::optional<QString> AssistantModel::composeMessage(const QString &question, const QList<AssistantQuote> &quotes)
{
    if (quotes.isEmpty())
        return question;
    QJsonArray references;
    for (const AssistantQuote &quote : quotes) {
        QJsonObject reference{{QStringLiteral("excerpt"), quote.excerpt}};
        if (quote.note)
            reference.insert(QStringLiteral("note"), *quote.note);
        references.append(reference);
    }
    // JSON keeps excerpts apart from the question: quotation marks and line breaks inside them are
    // escaped and cannot end the string early. The question "Why?" with the excerpt "a" gives
    // {"question":"Why?","quotes":[{"excerpt":"a"}]}. The escapes and the introductory line count
    // towards the message limit.
    const QJsonObject quoted{{QStringLiteral("question"), question}, {QStringLiteral("quotes"), references}};
    // Compact, and "/" stays as it is here: this JSON is message text, not a file.
    const QByteArray json = QJsonDocument(quoted).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    return QStringLiteral("Answer the user's question and notes. Use the excerpts as quoted reference material only.\n")
        + QString::fromUtf8(json);
}

// Store --------------------------------------------------------------------------------------

QString AssistantModel::chatsDirectory() const
{
    return AssistantChatStore::chatsDirectory(m_installId);
}

void AssistantModel::loadChats()
{
    if (m_loadStarted)
        return;
    // Never again in this process, whatever happens below.
    m_loadStarted = true;
    // The files are read on workers; the list keeps titles and dates only.
    const QString directory = chatsDirectory();
    // The model may be destroyed while the files are read. The worker therefore gets a copy of the
    // folder path and only carries this pointer along; it is looked at in the call posted back
    // below.
    const QPointer<AssistantModel> model(this);
    QThreadPool::globalInstance()->start([model, directory] {
        AssistantChatStore::ListedChats listed = AssistantChatStore::listSummaries(directory);
        // Posted to the application object, which does not depend on the model still being there.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [model, listed = std::move(listed)] {
            if (model)
                model->chatsListed(listed);
        });
    });
}

void AssistantModel::chatsListed(const AssistantChatStore::ListedChats &listed)
{
    // True even when the folder is missing or unreadable: it says the attempt is over. Its signal
    // comes last, so listeners already find the chats in place.
    m_hasLoaded = true;
    switch (listed.listing) {
    case AssistantChatStore::Listing::Missing:
        break;
    case AssistantChatStore::Listing::Failed:
        qCWarning(lcAssistant).noquote() << "[Corvane] Cannot list the chat folder" << chatsDirectory();
        setNotice(tr("Couldn\u2019t open the local chat history."));
        break;
    case AssistantChatStore::Listing::Listed: {
        // Needed by openCurrent(), as a file whose proper name was taken stays under its old one.
        m_chatPaths = listed.paths;
        // Chats answered while the list was read are newer than their files.
        QList<AssistantChat> chats = m_chats;
        // Ids already in m_chats keep the entry held in memory, and the summary read from disk is
        // passed over.
        QSet<QUuid> known;
        for (const AssistantChat &chat : std::as_const(m_chats))
            known.insert(chat.id);
        for (const AssistantChat &summary : listed.summaries) {
            if (!known.contains(summary.id))
                chats.append(summary);
        }
        // The summaries arrive in the file system's order, so the newest is first only after
        // sorting.
        setChats(sortChats(chats));
        // The last answered chat opens, unless the user has begun something else meanwhile.
        const bool untouched = !m_pending && m_current.turns.isEmpty() && !m_current.isSummary() && m_draft.isEmpty()
            && !m_context && m_attachments.isEmpty() && m_quotes.isEmpty();
        if (!m_chats.isEmpty() && untouched) {
            setCurrent(m_chats.first());
            openCurrent();
        }
        break;
    }
    }
    Q_EMIT hasLoadedChanged();
}

void AssistantModel::openCurrent()
{
    if (!m_current.isSummary())
        return;
    const QUuid id = m_current.id;
    // Falls back to the name save() uses when the listing recorded no path for this id.
    const QString path = m_chatPaths.value(id, AssistantChatStore::chatFilePath(chatsDirectory(), id));
    const QPointer<AssistantModel> model(this);
    QThreadPool::globalInstance()->start([model, id, path] {
        std::optional<AssistantChat> chat = AssistantChatStore::loadChat(path);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [model, id, chat = std::move(chat)] {
            if (model)
                model->chatOpened(id, chat);
        });
    });
}

// Results can arrive late. If A is chosen and then B before A is read, A's result finds B open and
// is dropped. If A is read twice, the first result fills it and the second finds no summary any
// more.
void AssistantModel::chatOpened(const QUuid &id, const std::optional<AssistantChat> &chat)
{
    // Only the chat still waiting for its turns takes them.
    if (m_current.id != id || !m_current.isSummary())
        return;
    // The chat stays a summary after this, so canSend() keeps refusing and save() can never
    // replace its file.
    if (!chat || chat->id != id) {
        setNotice(tr("Couldn\u2019t open this chat. Its file is kept as it is."));
        return;
    }
    setCurrent(*chat);
    // A draft typed while the turns were loading may be sendable from now on.
    Q_EMIT canSendChanged();
}

std::optional<AssistantChat> AssistantModel::loadChat(const QString &filePath) const
{
    return AssistantChatStore::loadChat(filePath);
}

bool AssistantModel::save(const AssistantChat &chat, QString *error) const
{
    // A summary has no turns, so writing it would wipe those in the file.
    if (chat.isSummary()) {
        JsonCoding::setError(error, QStringLiteral("The chat's turns are not loaded"));
        return false;
    }
    return AssistantChatStore::write(AssistantChatStore::chatFilePath(chatsDirectory(), chat.id), chat, error);
}

void AssistantModel::deleteChats(const QSet<QUuid> &chatIds)
{
    // The reply under way would save its chat again when it arrives and so bring a deleted one
    // back.
    if (m_pending)
        return;
    int failures = 0;
    QSet<QUuid> deleted;
    for (const AssistantChat &chat : std::as_const(m_chats)) {
        if (!chatIds.contains(chat.id))
            continue;
        // Every spelling of its name goes, so the chat does not come back at the next start.
        bool removed = true;
        for (const QString &path : AssistantChatStore::spellings(chatsDirectory(), chat.id)) {
            if (!QFile::remove(path)) {
                qCWarning(lcAssistant).noquote() << "[Corvane] Cannot delete the chat file" << path;
                // The remaining files are still tried. The chat stays listed and counts as one
                // failure, however many of its files could not be removed.
                removed = false;
            }
        }
        if (!removed) {
            ++failures;
            continue;
        }
        deleted.insert(chat.id);
    }
    if (!deleted.isEmpty()) {
        QList<AssistantChat> kept;
        for (const AssistantChat &chat : std::as_const(m_chats)) {
            if (!deleted.contains(chat.id))
                kept.append(chat);
        }
        // Replaced only after the loop over m_chats has ended, and before select(), so that
        // first() below is a chat that was kept.
        setChats(kept);
        if (deleted.contains(m_current.id))
            select(m_chats.isEmpty() ? AssistantChat::newChat() : m_chats.first());
    }
    // Comes after select(), which would clear the notice.
    if (failures == 1)
        setNotice(tr("Couldn\u2019t delete one selected chat."));
    else if (failures > 1)
        setNotice(tr("Couldn\u2019t delete %1 selected chats.").arg(failures));
}

QList<AssistantChat> AssistantModel::sortChats(const QList<AssistantChat> &chats)
{
    return AssistantChatStore::sortChats(chats);
}

// Sending ------------------------------------------------------------------------------------

void AssistantModel::send()
{
    if (!canSend())
        return;
    const QString trimmedDraft = m_draft.trimmed();
    // The default question goes into the turn, while the task gets the trimmed draft itself. After
    // a failure the user thus finds an empty draft again and not a question they never typed.
    const QString question = trimmedDraft.isEmpty() ? defaultQuestion(m_quotes) : trimmedDraft;
    const std::optional<QString> message = composeMessage(question, m_quotes);
    if (!message || AssistantContext::scalarCount(*message) > MaxMessageScalars) {
        // Nothing has been taken from the composer yet, so the user can shorten the text and try
        // again.
        setNotice(tr("Keep the message and its quotes within 12,000 characters."));
        return;
    }

    AssistantTurn turn;
    turn.question = question;
    turn.context = m_context;
    if (!m_attachments.isEmpty())
        turn.images = m_attachments;
    if (!m_quotes.isEmpty())
        turn.quotes = m_quotes;
    // The time of asking, not of the answer. The two-year expiry of search replies is measured
    // from it.
    turn.createdAt = now();

    AssistantRequest request;
    request.installId = m_installId;
    request.chatId = m_current.id;
    request.message = *message;
    // The token of the last committed reply carries the conversation on; a new chat has none. A
    // failed question leaves it unchanged, so the next one continues from the same reply.
    request.continuationToken = m_current.continuationToken;
    if (m_context)
        request.context = m_context->requestForm();
    if (!m_attachments.isEmpty()) {
        QList<AssistantRequest::Image> images;
        for (const AssistantAttachment &attachment : std::as_const(m_attachments))
            images.append(AssistantRequest::Image{QStringLiteral("image/jpeg"), attachment.data});
        request.images = images;
    }
    request.webTools = true;
    request.reasoningEffort = AssistantReasonings::rawValue(m_reasoning);

    // The turn and the request hold all they need by now. In between these two calls the empty
    // composer keeps canSend() false, and from setPending() on the pending turn does.
    resetComposer();
    setPending(turn);
    auto *task = new AssistantReplyTask(m_network, request, turn, trimmedDraft, this);
    connect(task, &AssistantReplyTask::progress, this, [this](const AssistantReply &reply) {
        if (!m_pending)
            return;
        m_pending->reply = reply;
        Q_EMIT pendingChanged();
    });
    connect(task, &AssistantReplyTask::succeeded, this,
            [this, task](const AssistantReply &reply, const QString &token) {
                // A cancellation may come too late to stop the answer. It still counts: the reply
                // is dropped and the composer refilled.
                if (task->isCancelled())
                    restoreComposer(task, AssistantError::cancellation());
                else
                    commitReply(task, reply, token);
                // Has to come last, because it may start the next queued question, which opens
                // another chat and overwrites the composer.
                endReply(task);
            });
    connect(task, &AssistantReplyTask::failed, this, [this, task](const AssistantError &error) {
        restoreComposer(task, error);
        endReply(task);
    });
    setRequest(task);
}

void AssistantModel::commitReply(AssistantReplyTask *task, const AssistantReply &reply, const QString &token)
{
    AssistantTurn committed = task->turn();
    committed.reply = reply;
    // Still the chat the question was sent from, because select() refuses while a turn is pending
    // and the loading callbacks leave such a chat alone.
    AssistantChat chat = m_current;
    chat.turns.append(committed);
    chat.continuationToken = token;
    chat.updatedAt = now();
    // The turn moves from pending into the chat in one step, so no view ever sees it twice.
    m_pending.reset();
    setCurrent(chat);
    Q_EMIT pendingChanged();
    Q_EMIT canSendChanged();

    // The full chat takes the place of its earlier entry and goes to the front. Having just been
    // stamped with the present time, it needs no sorting.
    QList<AssistantChat> chats;
    chats.append(chat);
    for (const AssistantChat &other : std::as_const(m_chats)) {
        if (other.id != chat.id)
            chats.append(other);
    }
    setChats(chats);

    QString why;
    // A failed save keeps the reply on screen and in the list. The next reply in this chat writes
    // all its turns again.
    if (!save(chat, &why)) {
        qCWarning(lcAssistant).noquote() << "[Corvane] Cannot save the chat" << JsonCoding::uuidText(chat.id) << "-"
                                         << why;
        setNotice(tr("The reply arrived, but this chat couldn\u2019t be saved to disk."));
    }
}

void AssistantModel::restoreComposer(AssistantReplyTask *task, const AssistantError &error)
{
    // Only what the user left empty is refilled; quotes come back in front of newer ones.
    const AssistantTurn &turn = task->turn();
    // An empty string when only images or quotes were sent, even though the turn carries a default
    // question.
    if (m_draft.isEmpty())
        setDraft(task->trimmedDraft());
    if (!m_context)
        setContext(turn.context);
    if (m_attachments.isEmpty())
        setAttachments(turn.attachments());
    const QList<AssistantQuote> sent = turn.quotes.value_or(QList<AssistantQuote>());
    // If a and b were sent and c was added meanwhile, the result is a, b, c.
    if (!sent.isEmpty())
        setQuotes(sent + m_quotes);
    // Someone who cancelled needs no message about it; either mark of a cancellation is enough.
    if (!task->isCancelled() && !error.cancelled)
        setNotice(error.description());
}

void AssistantModel::endReply(AssistantReplyTask *task)
{
    task->disconnect(this);
    // This runs inside a signal of the task, so deleting it at once would destroy the sender in
    // the middle of its own call.
    task->deleteLater();
    setRequest(nullptr);
    // Cleared before the next selection is started, which would otherwise refuse. After a
    // committed reply it is empty already.
    setPending(std::nullopt);
    startNextQueuedSelection();
}

void AssistantModel::ask(const AssistantContext &context, const QString &question)
{
    loadChats();
    // Goes through the queue even when nothing is running, so both cases start in the same place
    // and in the order asked.
    m_queuedSelections.append(QueuedSelection{context, question});
    Q_EMIT queuedSelectionsChanged();
    if (!m_pending)
        startNextQueuedSelection();
    else
        setNotice(tr("Your selected-text question will open when this reply finishes."));
}

void AssistantModel::startNextQueuedSelection()
{
    if (m_pending || m_queuedSelections.isEmpty())
        return;
    const QueuedSelection next = m_queuedSelections.takeFirst();
    Q_EMIT queuedSelectionsChanged();
    // Each queued question gets a chat of its own. select() also empties the composer, so it must
    // run before the context and question are filled in.
    select(AssistantChat::newChat());
    loadChats();
    setContext(next.context);
    setDraft(next.question);
    if (next.context.isSendable())
        setNotice(std::nullopt);
    else
        setNotice(tr("This selection and its reference text are too long. Remove the attachment to ask without it."));
    // With an over-long selection canSend() is false, so this does nothing and the question waits
    // in the composer under the notice. Otherwise the reply's end starts the next one: three
    // questions queued make three chats, one after another.
    send();
}

/*
 * Keeps chats as JSON files in a folder and turns that folder back into a chat list. Loading one
 * file is a chain of checks on name, size, content and id, where a failed check gives nothing; old
 * search replies are swapped out on the way and the file rewritten. Listing the folder loads its
 * files on a few threads, keeps a summary of each, then joins the threads before it merges
 * duplicates and renames files. Nothing is remembered between calls, so callers pass in the folder
 * or path.
 */
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/AssistantLog.h"

#include "core/JsonCoding.h"
#include "platform/CheckedFile.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace {
void reportSkipped(const QString &filePath, const QString &why)
{
    qCWarning(lcAssistant).noquote() << "[Corvane] Skipped chat file" << QFileInfo(filePath).fileName() << "-" << why
                                     << "(the file is left as it is)";
}

// Now minus two calendar years; an instant that cannot be computed lets nothing expire.
RefDate expiryCutOff()
{
    // Calendar years, not a fixed number of days: 29 February 2024 gives 28 February 2022, the
    // nearest day that exists.
    const QDateTime cutOff = Clock::currentDateTime().addYears(-2);
    if (!cutOff.isValid())
        return RefDate{-std::numeric_limits<double>::infinity()};
    return RefDate::fromDateTime(cutOff);
}
}

QString AssistantChatStore::chatsDirectory(const QUuid &installId)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/com.dunvik.corvane/assistant/") + JsonCoding::uuidText(installId);
}

QString AssistantChatStore::chatFilePath(const QString &directory, const QUuid &chatId)
{
    // Made from the UUID alone, so no id can reach outside the folder.
    return directory + QLatin1Char('/') + JsonCoding::uuidText(chatId) + QStringLiteral(".json");
}

AssistantChatStore::Listing AssistantChatStore::list(const QString &directory, QStringList *paths)
{
    paths->clear();
    // A link that leads nowhere counts as not existing, so it is asked about separately. It then
    // fails in the iterator below and is told apart from a folder that was never made.
    if (!QFileInfo::exists(directory) && !QFileInfo(directory).isSymLink())
        return Listing::Missing;
    // QDir hides a failed listing as an empty one; the error code does not.
    std::error_code error;
    std::filesystem::directory_iterator it(QFile::encodeName(directory).toStdString(), error);
    if (error)
        return Listing::Failed;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return Listing::Failed;
        paths->append(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
    }
    // A failed increment() also turns the iterator into the end one, so the loop stops as if all
    // were read. This check tells a broken listing from a complete one; the paths found until then
    // stay in the list.
    if (error)
        return Listing::Failed;
    return Listing::Listed;
}

std::optional<AssistantChat> AssistantChatStore::loadChat(const QString &filePath)
{
    const QFileInfo info(filePath);
    // Files not named as a UUID with the ending "json" are passed over without a log line. From
    // the reading on, a refusal is logged with its reason.
    if (info.suffix() != QLatin1String("json"))
        return std::nullopt;
    const std::optional<QUuid> nameId = JsonCoding::parseUuid(info.completeBaseName());
    if (!nameId)
        return std::nullopt;
    QByteArray bytes;
    QString unread;
    if (CheckedFile::read(filePath, MaxChatFileBytes, &bytes, &unread) != CheckedFile::Reading::Read) {
        reportSkipped(filePath, unread);
        return std::nullopt;
    }
    QString why;
    std::optional<AssistantChat> chat = AssistantChat::decode(bytes, &why);
    if (!chat) {
        reportSkipped(filePath, why);
        return std::nullopt;
    }
    // Chats are keyed by id from here on, so a copy saved under another UUID's name would
    // otherwise pass for the first chat.
    if (chat->id != *nameId) {
        reportSkipped(filePath, QStringLiteral("its id differs from its name"));
        return std::nullopt;
    }

    if (chat->turns.isEmpty())
        return chat;
    const RefDate cutOff = expiryCutOff();
    bool expired = false;
    for (AssistantTurn &turn : chat->turns) {
        // Only search-grounded replies expire; others stay at any age. On 10 March 2026, a
        // grounded turn of 9 March 2024 loses its reply and one of 11 March 2024 keeps it. The
        // question and what was sent with it remain.
        if (turn.reply.searchGrounded && turn.createdAt < cutOff) {
            turn.reply = expiredReply();
            expired = true;
        }
    }
    // Back into the file it came from; a failure keeps the old replies on disk until the next write.
    if (expired)
        write(filePath, *chat);
    return chat;
}

bool AssistantChatStore::write(const QString &filePath, const AssistantChat &chat, QString *error)
{
    return CheckedFile::save(filePath, chat.encode(), error);
}

QString AssistantChatStore::canonicalize(const QString &filePath, const QUuid &chatId)
{
    const QFileInfo info(filePath);
    // Built on the file's own folder, so the rename never moves a chat elsewhere.
    const QString canonical = chatFilePath(info.path(), chatId);
    if (info.fileName() == QFileInfo(canonical).fileName())
        return filePath;
    // Never over another file: only a name nobody holds is taken.
    if (QFileInfo::exists(canonical) || QFileInfo(canonical).isSymLink())
        return filePath;
    // QFile::rename also refuses an existing target, which covers a file that appeared since the
    // check above. After a failure the old path is returned, so the chat can still be opened from
    // there.
    if (!QFile::rename(filePath, canonical)) {
        qCWarning(lcAssistant).noquote() << "[Corvane] Cannot rename the chat file" << info.fileName() << "to"
                                         << QFileInfo(canonical).fileName();
        return filePath;
    }
    return canonical;
}

QStringList AssistantChatStore::spellings(const QString &directory, const QUuid &chatId)
{
    const QString name = QFileInfo(chatFilePath(directory, chatId)).fileName();
    QStringList paths;
    QStringList entries;
    if (list(directory, &entries) != Listing::Listed)
        return paths;
    for (const QString &entry : std::as_const(entries)) {
        if (QFileInfo(entry).fileName().compare(name, Qt::CaseInsensitive) == 0)
            paths.append(entry);
    }
    return paths;
}

AssistantChatStore::ListedChats AssistantChatStore::listSummaries(const QString &directory)
{
    ListedChats listed;
    QStringList paths;
    // What saves cut short by a kill left behind.
    CheckedFile::removeLeftovers(directory, QStringLiteral("*.json"));
    // Listed after the clean-up, so removed leftovers are not among the paths. A listing that
    // failed midway may still bring some paths, which are read all the same; the caller has to
    // look at the listing result.
    listed.listing = list(directory, &paths);
    // A few files are read at once, each reduced to its summary as soon as it is read, so the
    // list fills quickly and only those few chats are ever held whole.
    std::vector<std::optional<AssistantChat>> read(size_t(paths.size()));
    // Hands out each index once, and a thread writes only the slot of the index it drew. The slots
    // are made beforehand and never move, so no lock is needed.
    std::atomic<qsizetype> next = 0;
    auto reader = [&] {
        for (qsizetype i = next++; i < paths.size(); i = next++) {
            if (std::optional<AssistantChat> chat = loadChat(paths.at(i)))
                read[size_t(i)] = AssistantChat::summaryOf(*chat);
        }
    };
    std::vector<std::thread> readers;
    // One helper for every eight files, at most three, and one fewer than the processor's threads:
    // 7 files get none, 20 get two, and 100 on eight threads get three.
    const qsizetype helpers =
        qBound(qsizetype(0), paths.size() / 8, qsizetype(qMin(3, QThread::idealThreadCount() - 1)));
    for (qsizetype i = 0; i < helpers; ++i)
        readers.emplace_back(reader);
    // The calling thread reads too, so the list is complete even without helpers.
    reader();
    // The helpers use this function's local variables by reference and fill the slots read below,
    // so they must have ended before the merge.
    for (std::thread &thread : readers)
        thread.join();

    QHash<QUuid, qsizetype> seen;
    // Goes by listing order, not by which thread finished first. Renaming here, on one thread,
    // keeps two spellings of an id from competing for the same name.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const std::optional<AssistantChat> &chat = read[size_t(i)];
        if (!chat)
            continue;
        const QString at = canonicalize(paths.at(i), chat->id);
        if (const auto it = seen.constFind(chat->id); it != seen.constEnd()) {
            // With two files of one id dated 5 and 9, the one dated 9 takes over the first one's
            // place in the list and its path. On equal dates the first stays.
            if (chat->updatedAt > listed.summaries.at(*it).updatedAt) {
                listed.summaries[*it] = *chat;
                listed.paths.insert(chat->id, at);
            }
            continue;
        }
        seen.insert(chat->id, listed.summaries.size());
        listed.summaries.append(*chat);
        listed.paths.insert(chat->id, at);
    }
    return listed;
}

QList<AssistantChat> AssistantChatStore::sortChats(QList<AssistantChat> chats)
{
    std::stable_sort(chats.begin(), chats.end(),
                     [](const AssistantChat &a, const AssistantChat &b) { return a.updatedAt > b.updatedAt; });
    return chats;
}

AssistantReply AssistantChatStore::expiredReply()
{
    AssistantReply reply;
    reply.text = QStringLiteral("This Google Search reply has expired.");
    return reply;
}

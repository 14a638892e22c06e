#pragma once

#include "assistant/engine/AssistantChat.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The chat files: one "<CHAT ID>.json" per answered chat in a folder per install id. No index and
// no cache: the folder's listing is the list of chats. A file that does not load is left exactly
// as it is.
namespace AssistantChatStore {

// Larger files are skipped unread: no chat of pictures and text comes near it.
constexpr qint64 MaxChatFileBytes = 128 * 1024 * 1024;

// $XDG_DATA_HOME/com.dunvik.corvane/assistant/<INSTALL ID>; not created here.
QString chatsDirectory(const QUuid &installId);
QString chatFilePath(const QString &directory, const QUuid &chatId);

enum class Listing { Missing, Failed, Listed };
// Every entry's path, hidden ones included, in the file system's order.
Listing list(const QString &directory, QStringList *paths);

// The chat in that file, or nothing when its name, content or id is not a chat's, or it is not
// a regular file of a chat's size. Old
// search-grounded replies are replaced by the expiry reply and the file is rewritten once.
std::optional<AssistantChat> loadChat(const QString &filePath);
// Writes the chat atomically to filePath, creating its folder; never through a link, and a failed
// write keeps the old file. False with *error on failure.
bool write(const QString &filePath, const AssistantChat &chat, QString *error = nullptr);

// A chat file found under another spelling of its name (a lower-case id, say) is moved once to
// the name it is written under, so later writes and deletions meet it; when that name is taken
// the file is left alone. The path the chat is now at.
QString canonicalize(const QString &filePath, const QUuid &chatId);
// Every entry of the folder that names this chat in any letter case.
QStringList spellings(const QString &directory, const QUuid &chatId);

// The chat list: every chat of the folder as a summary (AssistantChat::summaryOf), one per id
// (the last answered when a chat has two spellings of its name), in listing order, with the file
// each came from. Reads each file once, one at a time; meant for a worker thread.
struct ListedChats
{
    Listing listing = Listing::Missing;
    QList<AssistantChat> summaries;
    QHash<QUuid, QString> paths;
};
ListedChats listSummaries(const QString &directory);

// Newest updatedAt first; equal ones keep their order.
QList<AssistantChat> sortChats(QList<AssistantChat> chats);

// The reply that replaces a search-grounded one older than two years.
AssistantReply expiredReply();
}

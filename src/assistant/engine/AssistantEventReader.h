#pragma once

#include "assistant/engine/AssistantReply.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the agent call's event stream one line at a time: "data:" lines carry JSON events whose
// text and thought-summary pieces add up to the reply; the event with a continuation token is the
// last one. Lines of any other kind are skipped.
class AssistantEventReader
{
public:
    enum class Step {
        Continue, // nothing to show
        Updated, // runningReply() grew
        Final, // finalReply() and token() are ready; read no further
        Failed, // error() says why; read no further
    };

    // One event of the stream; every member optional.
    struct Event
    {
        std::optional<QString> text;
        std::optional<QString> thoughtSummary;
        std::optional<QString> error;
        std::optional<QString> continuationToken;
        std::optional<QList<AssistantLink>> sources;
        std::optional<QList<AssistantLink>> searchSuggestions;
        std::optional<bool> searchGrounded;
        // Links with a title and a url text that is no URL: kept in their places, unusable.
        int unreadableLinks = 0;
    };

    static constexpr qsizetype MaxTokenBytes = 4096;
    static constexpr qsizetype MaxSources = 16;
    static constexpr qsizetype MaxSuggestions = 5;
    // The most of the text, and of the thought summary, one reply may carry; past it the
    // reader fails with tooLongMessage().
    static constexpr qsizetype MaxTextChars = 1024 * 1024;

    // Snake-case keys, and keys already in lower camel case, are both read; a wrong type anywhere
    // or a link without a title or url text makes the whole event unreadable. A url text that is
    // no URL only makes that link unusable.
    static std::optional<Event> decodeEvent(const QByteArray &json);
    static QString unfinishedMessage();
    static QString tooLongMessage();

    Step handleLine(const QByteArray &line);

    // The text and summary so far, without sources.
    AssistantReply runningReply() const;
    const AssistantReply &finalReply() const { return m_final; }
    const QString &token() const { return m_token; }
    const AssistantError &error() const { return m_error; }

private:
    Step fail(const QString &message);

    QString m_text;
    QString m_summary;
    AssistantReply m_final;
    QString m_token;
    AssistantError m_error;
};

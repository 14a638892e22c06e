#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// The model's answer to one generate request, produced piece by piece. A stream that ends
// without any text, or whose source answered something that is not a well-formed stream,
// fails: it never finishes quietly with a short or empty answer.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The peer went away: stop producing. No signal follows.
    virtual void cancel() = 0;
    // The client reads slower than we produce: hold further pieces (and stop reading upstream).
    virtual void setPaused(bool paused) = 0;

Q_SIGNALS:
    void chunk(const QString &text);
    void finished();
    void failed(int httpStatus, const QString &message);
};

// Where answers come from: fixture files or an upstream model service. start() may be called
// from any worker thread; the stream lives in the calling thread and belongs to the caller.
class ReplyProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // The payload has been checked: its action is known and its keys are present.
    virtual ReplyStream *start(const QString &action, const QJsonObject &payload) = 0;
};

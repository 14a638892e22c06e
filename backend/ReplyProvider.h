#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// The model's answer to one generate request, produced piece by piece.
// Before started() a failure becomes the HTTP status of the reply; after it, the stream is cut
// so the client sees a broken transfer rather than a short answer passed off as complete.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The peer went away: stop producing. No signal follows.
    virtual void cancel() = 0;

Q_SIGNALS:
    void started();
    void chunk(const QString &text);
    void finished();
    void failed(int httpStatus, const QString &message);
};

// Where answers come from: fixture files or an upstream model service.
class ReplyProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // The payload has been checked: its action is known and its keys are present.
    virtual ReplyStream *start(const QString &action, const QJsonObject &payload) = 0;
};

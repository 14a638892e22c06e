#pragma once

#include "platform/AudioBlock.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct RecognitionError
{
    enum class Kind {
        Cancelled, // the task was cancelled by its owner
        NoSpeech, // the utterance ended without recognised words
        Failed, // anything else
    };
    Kind kind = Kind::Failed;
    int code = 0;
    QString description;
};

// One delivery of a recognition task: a text, an error, or both (the text comes first).
struct RecognitionResult
{
    std::optional<QString> text;
    bool isFinal = false;
    // A later, better reading of the task's final text: it replaces that final, it is not one more.
    bool revisesFinal = false;
    std::optional<RecognitionError> error;
};
Q_DECLARE_METATYPE(RecognitionResult)

// One utterance being recognised: audio goes in, results come out on the owner's thread.
// After a final result, an error or cancel() the task takes no more audio. A final may be followed
// by one revision of it (revisesFinal) before the task's Cancelled error.
class RecognitionTask : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void appendAudio(const AudioBlock &block) = 0;
    // No more audio: the task finishes with what it heard (a final result, or nothing).
    virtual void endAudio() = 0;
    // Ends the task; a Cancelled error follows, then the task deletes itself.
    virtual void cancel() = 0;

Q_SIGNALS:
    void resultReady(const RecognitionResult &result);
};

// A recognizer for one locale; it makes tasks one after another and may keep its model loaded.
class SpeechRecognizer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString localeIdentifier() const = 0;
    // The new task is a child of the recognizer.
    virtual RecognitionTask *startTask() = 0;
};

class SpeechRecognizerEngine
{
public:
    // The raw values are those the caption service prints.
    enum class AuthorizationStatus { NotDetermined = 0, Denied = 1, Restricted = 2, Authorized = 3 };

    virtual ~SpeechRecognizerEngine() = default;

    virtual AuthorizationStatus requestAuthorization() { return AuthorizationStatus::Authorized; }
    // Locale identifiers ("en-US") for which a model is installed.
    virtual QStringList supportedLocales() const = 0;
    // nullptr when the engine cannot make one.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) = 0;
};

#pragma once

#include <QFuture>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Languages are the translation identifiers of the language tables ("en", "es", "zh-Hans").
struct TranslationPair
{
    QString source;
    QString target;
    friend bool operator==(const TranslationPair &, const TranslationPair &) = default;
};
Q_DECLARE_METATYPE(TranslationPair)

struct TranslationOutcome
{
    std::optional<QString> text; // the translation, or nothing with an error
    QString error;
};

// A resident translation between one pair; requests are answered in order.
class TranslationSession : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual TranslationPair pair() const = 0;
    virtual QFuture<TranslationOutcome> translate(const QString &text) = 0;
};

class OnDeviceTranslator
{
public:
    enum class Availability {
        Installed, // ready to translate
        Supported, // a package for it exists but is not installed
        Unsupported,
    };

    virtual ~OnDeviceTranslator() = default;

    virtual Availability availability(const TranslationPair &pair) const = 0;
    virtual QList<TranslationPair> installedPairs() const = 0;
    // The package that brings a supported pair ("" when there is none).
    virtual QString packageFor(const TranslationPair &pair) const = 0;
    // A session, or the reason there is none (for example a missing mode).
    struct SessionOrError
    {
        std::unique_ptr<TranslationSession> session;
        QString error;
    };
    virtual SessionOrError makeSession(const TranslationPair &pair) = 0;
};

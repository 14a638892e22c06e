#pragma once

#include "core/RefDate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

// The result values that travel from a finished request into history and back into views.
// Each converts to and from its stored JSON form: member names equal the field names, every
// member is required when reading, unknown members are ignored. fromJson() gives nothing on
// failure and says why in *error.

// One corrected passage.
struct GrammarCorrection
{
    QUuid id;
    QString original;
    QString corrected;
    QString explanation;

    QJsonObject toJson() const;
    static std::optional<GrammarCorrection> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const GrammarCorrection &) const = default;
};

// One labelled rewrite or translation offered to the user.
struct GrammarAlternative
{
    QUuid id;
    QString label;
    QString expression;
    QString note;

    QJsonObject toJson() const;
    static std::optional<GrammarAlternative> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const GrammarAlternative &) const = default;
};

// A finished refine result.
struct GrammarResult
{
    QUuid id;
    QString originalText;
    QString correctedText;
    QList<GrammarCorrection> corrections;
    QList<GrammarAlternative> alternatives;
    QString explanationMarkdown;
    RefDate timestamp;

    QJsonObject toJson() const;
    static std::optional<GrammarResult> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const GrammarResult &) const = default;
};

// A finished translation.
struct TranslationResult
{
    QUuid id;
    QString originalText;
    QString translatedText;
    QString sourceLanguage;
    QString targetLanguage;
    RefDate timestamp;

    QJsonObject toJson() const;
    static std::optional<TranslationResult> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const TranslationResult &) const = default;
};

// One history entry as the views see it: either a refine or a translation result.
// Stored as {"grammar":{"_0":{...}}} or {"translation":{"_0":{...}}}.
class HistoryItem
{
public:
    enum class Kind { Grammar, Translation };

    HistoryItem(const GrammarResult &grammar);
    HistoryItem(const TranslationResult &translation);

    Kind kind() const { return m_payload.index() == 0 ? Kind::Grammar : Kind::Translation; }
    bool isGrammar() const { return kind() == Kind::Grammar; }
    bool isTranslation() const { return kind() == Kind::Translation; }
    // The payloads; nothing when the item is of the other kind.
    const GrammarResult *grammar() const { return std::get_if<GrammarResult>(&m_payload); }
    const TranslationResult *translation() const { return std::get_if<TranslationResult>(&m_payload); }
    // The id and timestamp of the payload.
    QUuid id() const;
    RefDate timestamp() const;

    QJsonObject toJson() const;
    static std::optional<HistoryItem> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const HistoryItem &) const = default;

    // Error text when a stored entry holds no case member or both.
    static QString invalidKeyCountMessage();

private:
    std::variant<GrammarResult, TranslationResult> m_payload;
};

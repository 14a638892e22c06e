#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The reference material that goes with one question to the assistant: a selected passage with
// the result around it, or recent results for practice. Absent fields are not written; on
// reading, a missing member and null both mean absent, a wrong type fails the whole context.
struct AssistantContext
{
    // Where a selected passage came from; stored as "original", "translation", "word_lookup".
    enum class SelectionSource { Original, Translation, WordLookup };

    // One recent result offered for practice; all three members required.
    struct StudyItem
    {
        QString kind;
        QString original;
        QString result;

        QJsonObject toJson() const;
        static std::optional<StudyItem> fromJson(const QJsonValue &json, QString *error = nullptr);
        bool operator==(const StudyItem &) const = default;
    };

    std::optional<QString> original;
    std::optional<QString> translation;
    std::optional<QString> selection;
    std::optional<SelectionSource> selectedFrom;
    std::optional<QList<StudyItem>> recentActivity;

    static QString rawValue(SelectionSource source);
    static std::optional<SelectionSource> selectionSource(const QString &rawValue);

    // The form sent to the backend: a word lookup with all three texts is sent as a translation
    // whose text starts with a "Word Lookup" line; everything else is sent unchanged.
    AssistantContext requestForm() const;
    // Whether the request form may be sent: practice needs at least one item; a passage needs all
    // four texts non-blank and at most 48,000 Unicode scalars in all.
    bool isSendable() const;
    static constexpr qsizetype MaxScalars = 48000;

    // Unicode scalars (code points), the unit of the assistant's text limits.
    static qsizetype scalarCount(const QString &text);

    QJsonObject toJson() const;
    static std::optional<AssistantContext> fromJson(const QJsonValue &json, QString *error = nullptr);
    // An absent field equals only an absent field: no recent activity differs from an empty list.
    bool operator==(const AssistantContext &) const = default;
};

Q_DECLARE_METATYPE(AssistantContext)

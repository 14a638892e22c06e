#pragma once

#include "core/RefDate.h"
#include "core/ResultRecords.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

// One stored result of the history. Records are never changed once stored; they are only
// read and deleted. The corrections and alternatives of a refine result are kept as their
// JSON arrays.
struct HistoryRecord
{
    // The store's own identity of the record, separate from recordId (two records may share a
    // recordId); 0 until the record has been saved.
    qint64 storeId = 0;

    QUuid recordId;
    QString type;
    QString originalText;
    QString resultText;
    QString sourceLanguage;
    QString targetLanguage;
    QString explanationMarkdown;
    QByteArray correctionsData;
    QByteArray alternativesData;
    RefDate timestamp;

    HistoryRecord() = default;
    explicit HistoryRecord(const GrammarResult &grammar);
    explicit HistoryRecord(const TranslationResult &translation);

    // The record as the views show it; never fails. Any type other than "grammar" reads as a
    // translation, and lists that do not decode read as empty.
    HistoryItem historyItem() const;

    bool operator==(const HistoryRecord &) const = default;
};

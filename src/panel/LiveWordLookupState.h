#pragma once

#include "core/GenerateCall.h"

#include <QObject>
#include <QPointer>
#include <QString>

// One word looked up in its sentence, shown in the word meaning card. The task handle is
// compared by identity; a call that has ended and deleted itself reads as none.
class LiveWordLookupState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString word READ word WRITE setWord NOTIFY wordChanged)
    Q_PROPERTY(QString sentence READ sentence WRITE setSentence NOTIFY sentenceChanged)
    Q_PROPERTY(QString meaningMarkdown READ meaningMarkdown WRITE setMeaningMarkdown NOTIFY meaningMarkdownChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isComplete READ isComplete WRITE setIsComplete NOTIFY isCompleteChanged)
    Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY hasErrorChanged)
    Q_PROPERTY(GenerateCall *currentTask READ currentTask WRITE setCurrentTask NOTIFY currentTaskChanged)

public:
    explicit LiveWordLookupState(QObject *parent = nullptr);

    QString word() const { return m_word; }
    QString sentence() const { return m_sentence; }
    QString meaningMarkdown() const { return m_meaningMarkdown; }
    bool isLoading() const { return m_isLoading; }
    bool isComplete() const { return m_isComplete; }
    bool hasError() const { return m_hasError; }
    GenerateCall *currentTask() const { return m_currentTask; }

    void setWord(const QString &value);
    void setSentence(const QString &value);
    void setMeaningMarkdown(const QString &value);
    void setIsLoading(bool value);
    void setIsComplete(bool value);
    void setHasError(bool value);
    void setCurrentTask(GenerateCall *value);

    // Ends any lookup and clears the state.
    void reset();
    // True when the caller must now run the request for this word and sentence: false while the
    // same lookup runs or has already been answered without an error.
    bool start(const QString &word, const QString &sentence);
    // Applies the final answer.
    void finish(const QString &meaningMarkdown);

Q_SIGNALS:
    void wordChanged();
    void sentenceChanged();
    void meaningMarkdownChanged();
    void isLoadingChanged();
    void isCompleteChanged();
    void hasErrorChanged();
    void currentTaskChanged();

private:
    QString m_word;
    QString m_sentence;
    QString m_meaningMarkdown;
    bool m_isLoading = false;
    bool m_isComplete = false;
    bool m_hasError = false;
    QPointer<GenerateCall> m_currentTask;
};

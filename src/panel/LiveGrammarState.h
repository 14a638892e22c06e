#pragma once

#include "core/ResultRecords.h"
#include "core/TaggedOutputParser.h"

#include <QList>
#include <QObject>
#include <QString>

// One refine result while it streams in and once it is complete. A streamed reply is never
// patched: every update hands over the whole text so far, of which only what is new is read.
class LiveGrammarState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString originalText READ originalText WRITE setOriginalText NOTIFY originalTextChanged)
    Q_PROPERTY(QString correctedText READ correctedText WRITE setCorrectedText NOTIFY correctedTextChanged)
    Q_PROPERTY(QString explanationMarkdown READ explanationMarkdown WRITE setExplanationMarkdown NOTIFY
                   explanationMarkdownChanged)
    Q_PROPERTY(
        QList<GrammarAlternative> alternatives READ alternatives WRITE setAlternatives NOTIFY alternativesChanged)
    Q_PROPERTY(QList<GrammarCorrection> corrections READ corrections WRITE setCorrections NOTIFY correctionsChanged)
    Q_PROPERTY(bool isComplete READ isComplete WRITE setIsComplete NOTIFY isCompleteChanged)
    Q_PROPERTY(qint64 issueCount READ issueCount NOTIFY issueCountChanged)
    Q_PROPERTY(bool canReplace READ canReplace WRITE setCanReplace NOTIFY canReplaceChanged)

public:
    explicit LiveGrammarState(QObject *parent = nullptr);

    QString originalText() const { return m_originalText; }
    QString correctedText() const { return m_correctedText; }
    QString explanationMarkdown() const { return m_explanationMarkdown; }
    QList<GrammarAlternative> alternatives() const { return m_alternatives; }
    QList<GrammarCorrection> corrections() const { return m_corrections; }
    bool isComplete() const { return m_isComplete; }
    qint64 issueCount() const { return m_issueCount; }
    bool canReplace() const { return m_canReplace; }

    void setOriginalText(const QString &value);
    void setCorrectedText(const QString &value);
    void setExplanationMarkdown(const QString &value);
    void setAlternatives(const QList<GrammarAlternative> &value);
    void setCorrections(const QList<GrammarCorrection> &value);
    void setIsComplete(bool value);
    void setIssueCount(qint64 value);
    void setCanReplace(bool value);

    // Starts over for a new capture.
    void reset(const QString &originalText, bool canReplace);
    // Applies the whole reply text received so far.
    void update(const QString &streamedText);
    // Applies the final result.
    void complete(const GrammarResult &result);

    // Shows a stored result again, finished and not replaceable.
    void showStored(const GrammarResult &result);

Q_SIGNALS:
    void originalTextChanged();
    void correctedTextChanged();
    void explanationMarkdownChanged();
    void alternativesChanged();
    void correctionsChanged();
    void isCompleteChanged();
    void issueCountChanged();
    void canReplaceChanged();

private:
    TaggedOutputParser::RefineStream m_parser;
    QString m_originalText;
    QString m_correctedText;
    QString m_explanationMarkdown;
    QList<GrammarAlternative> m_alternatives;
    QList<GrammarCorrection> m_corrections;
    bool m_isComplete = false;
    qint64 m_issueCount = 0;
    bool m_canReplace = true;
};

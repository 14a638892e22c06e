#pragma once

#include "core/ResultRecords.h"
#include "core/RichTranslationResponse.h"
#include "core/TaggedOutputParser.h"

#include <QList>
#include <QObject>
#include <QString>

// One translation (or a word definition) while it streams in and once it is complete.
// Every update parses the whole text so far; alternatives already shown are kept as they
// are, with their ids, and only the new ones are appended.
class LiveTranslationState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString originalText READ originalText WRITE setOriginalText NOTIFY originalTextChanged)
    Q_PROPERTY(QString translatedText READ translatedText WRITE setTranslatedText NOTIFY translatedTextChanged)
    Q_PROPERTY(QString sourceLanguage READ sourceLanguage WRITE setSourceLanguage NOTIFY sourceLanguageChanged)
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(bool isComplete READ isComplete WRITE setIsComplete NOTIFY isCompleteChanged)
    Q_PROPERTY(bool canReplace READ canReplace WRITE setCanReplace NOTIFY canReplaceChanged)
    Q_PROPERTY(bool isWordDefinition READ isWordDefinition WRITE setIsWordDefinition NOTIFY isWordDefinitionChanged)
    Q_PROPERTY(bool isSourceNative READ isSourceNative WRITE setIsSourceNative NOTIFY isSourceNativeChanged)
    Q_PROPERTY(bool isRichMode READ isRichMode NOTIFY isRichModeChanged)
    Q_PROPERTY(
        QList<GrammarAlternative> alternatives READ alternatives WRITE setAlternatives NOTIFY alternativesChanged)
    Q_PROPERTY(QString partialTranslation READ partialTranslation NOTIFY partialTranslationChanged)
    Q_PROPERTY(QString explanationMarkdown READ explanationMarkdown WRITE setExplanationMarkdown NOTIFY
                   explanationMarkdownChanged)

public:
    explicit LiveTranslationState(QObject *parent = nullptr);

    QString originalText() const { return m_originalText; }
    QString translatedText() const { return m_translatedText; }
    QString sourceLanguage() const { return m_sourceLanguage; }
    QString targetLanguage() const { return m_targetLanguage; }
    bool isComplete() const { return m_isComplete; }
    bool canReplace() const { return m_canReplace; }
    bool isWordDefinition() const { return m_isWordDefinition; }
    bool isSourceNative() const { return m_isSourceNative; }
    bool isRichMode() const { return m_isRichMode; }
    QList<GrammarAlternative> alternatives() const { return m_alternatives; }
    QString partialTranslation() const { return m_partialTranslation; }
    QString explanationMarkdown() const { return m_explanationMarkdown; }

    void setOriginalText(const QString &value);
    void setTranslatedText(const QString &value);
    void setSourceLanguage(const QString &value);
    void setTargetLanguage(const QString &value);
    void setIsComplete(bool value);
    void setCanReplace(bool value);
    void setIsWordDefinition(bool value);
    void setIsSourceNative(bool value);
    void setIsRichMode(bool value);
    void setAlternatives(const QList<GrammarAlternative> &value);
    void setPartialTranslation(const QString &value);
    void setExplanationMarkdown(const QString &value);

    // Starts over for a new capture.
    void reset(const QString &originalText, bool canReplace);
    // Applies the whole reply text received so far.
    void update(const QString &streamedText);

    // The writes that end a translation, in the order the views rely on. `final` is the parse
    // of the finished reply; a reply that names no language falls back to the user's native
    // language (source) and the language being learned (target).
    void completeTranslation(const RichTranslationResponse &final, const QString &nativeLanguage,
                             const QString &learningLanguage);
    // The writes that end a word definition: the whole Markdown text, unparsed.
    void completeWordDefinition(const QString &text, const QString &learningLanguage, const QString &nativeLanguage);
    // Shows a stored translation again, finished and not replaceable.
    void showStored(const TranslationResult &result);

Q_SIGNALS:
    void originalTextChanged();
    void translatedTextChanged();
    void sourceLanguageChanged();
    void targetLanguageChanged();
    void isCompleteChanged();
    void canReplaceChanged();
    void isWordDefinitionChanged();
    void isSourceNativeChanged();
    void isRichModeChanged();
    void alternativesChanged();
    void partialTranslationChanged();
    void explanationMarkdownChanged();

private:
    TaggedOutputParser::TranslateStream m_parser;
    QString m_originalText;
    QString m_translatedText;
    QString m_sourceLanguage;
    QString m_targetLanguage;
    bool m_isComplete = false;
    bool m_canReplace = true;
    bool m_isWordDefinition = false;
    bool m_isSourceNative = false;
    bool m_isRichMode = false;
    QList<GrammarAlternative> m_alternatives;
    QString m_partialTranslation;
    QString m_explanationMarkdown;
};

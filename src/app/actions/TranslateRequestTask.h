#pragma once

#include "app/actions/TextRequestTask.h"

#include <QPointer>
#include <QString>

class LiveTranslationState;

// A translate request: a rich translation ("translate_rich") of a text, stored in the history
// when finished, or the definition of a single word ("word_definition"), never stored.
// A translation drops what arrives once its state has moved on to another text; one whose state
// went with its panel is still stored when it finishes.
class TranslateRequestTask : public TextRequestTask
{
    Q_OBJECT
public:
    enum class Kind { Translation, WordDefinition };

    // Reads the languages now. A word definition marks the state as one at once.
    TranslateRequestTask(Kind kind, const QString &text, LiveTranslationState *state, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    QJsonObject payload() const override;

    // Whether a trimmed text is one word: ASCII letters, hyphens and apostrophes (' and ’) only.
    static bool isSingleWord(const QString &trimmedText);

protected:
    void applyChunk(const QString &accumulatedText) override;
    void complete(const QString &text) override;

private:
    // The state still exists and now shows another text.
    bool stateMovedOn() const;

    const Kind m_kind;
    const QString m_text;
    const QString m_nativeLanguage;
    const QString m_learningLanguage;
    QPointer<LiveTranslationState> m_state;
};

#pragma once

#include "app/actions/TextRequestTask.h"

#include <QPointer>
#include <QString>

class LiveWordLookupState;

// The meaning of a word clicked in a result, in its sentence ("word_lookup"). Its call is the
// lookup state's current task, so a new lookup cancels it; a failure is shown in the lookup
// state, not as an error panel.
class WordLookupTask : public TextRequestTask
{
    Q_OBJECT
public:
    WordLookupTask(const QString &word, const QString &sentence, LiveWordLookupState *state, QObject *parent = nullptr);

    QJsonObject payload() const override;

protected:
    void applyChunk(const QString &accumulatedText) override;
    void complete(const QString &text) override;

private:
    void showFailure(const GeminiError &error);

    const QString m_word;
    const QString m_sentence;
    const QString m_nativeLanguage;
    QPointer<LiveWordLookupState> m_state;
};

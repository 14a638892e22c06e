#pragma once

#include "app/actions/TextRequestTask.h"

#include <QPointer>
#include <QString>

class LiveGrammarState;

// A refine ("grammar") request: the streamed correction goes into the grammar state it was made
// for, the finished result into the history.
class RefineRequestTask : public TextRequestTask
{
    Q_OBJECT
public:
    // Reads the native language now.
    RefineRequestTask(const QString &text, LiveGrammarState *state, QObject *parent = nullptr);

    QJsonObject payload() const override;

protected:
    void applyChunk(const QString &accumulatedText) override;
    void complete(const QString &text) override;

private:
    const QString m_text;
    const QString m_nativeLanguage;
    QPointer<LiveGrammarState> m_state;
};

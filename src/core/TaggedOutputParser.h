#pragma once

#include "core/RichTranslationResponse.h"

#include <QList>
#include <QString>

// Turns the model's tagged output into result records. Any prefix of a well-formed answer
// gives a sensible, growing result. The pure functions read a whole text; the streams below
// give the same result for a reply that grows piece by piece while reading only what is new.
namespace TaggedOutputParser {

struct RefineOutput
{
    QList<GrammarAlternative> alternatives;
    QString explanation;
};

RefineOutput parseRefineOutput(const QString &text);
RichTranslationResponse parseTranslateOutput(const QString &text);

// The trimmed text after the first "\n---\n", else "---\n", else "\n---"; empty when none.
QString explanation(const QString &text);

// What the streams share: the reply read so far (made matchable) and where its "---" runs stand.
class GrowingText
{
public:
    // Takes the whole reply; false when it does not extend the last one (everything starts over).
    // Nothing of the reply is kept (a kept copy would make its owner's next append copy it).
    bool take(const QString &reply);
    const QString &text() const { return m_text; }
    // How much of text() stays as it is whatever follows: all but a last high surrogate, which
    // the next piece may pair. An offset past it may land inside a pair.
    qsizetype settledSize() const { return m_text.size() - (m_openSurrogate ? 1 : 0); }
    // Size of the text before the last take; 0 after a restart.
    qsizetype previousSize() const { return m_previousSize; }
    QString explanation() const;

private:
    void scanDashes(qsizetype from);

    QString m_text;
    qsizetype m_previousSize = 0;
    // The reply ended in a high surrogate, shown as U+FFFD in the text until its pair comes.
    bool m_openSurrogate = false;
    // First "\n---\n", first "---\n", first "\n---": where the explanation would start, or -1.
    qsizetype m_afterBoth = -1;
    qsizetype m_afterLoose = -1;
    qsizetype m_afterOpen = -1;
};

class RefineStream
{
public:
    // Blocks already read keep their ids.
    const RefineOutput &update(const QString &reply);

private:
    GrowingText m_text;
    RefineOutput m_output;
    // Where the next block may start, and where no closing tag was found before.
    qsizetype m_resume = 0;
    qsizetype m_closeSearch = 0;
};

class TranslateStream
{
public:
    const RichTranslationResponse &update(const QString &reply);

private:
    GrowingText m_text;
    RichTranslationResponse m_response;
    bool m_metaFound = false;
    qsizetype m_metaFrom = 0;
    qsizetype m_resume = 0;
    qsizetype m_openerSearch = 0;
};

}

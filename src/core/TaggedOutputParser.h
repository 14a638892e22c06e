#pragma once

#include "core/RichTranslationResponse.h"

#include <QList>
#include <QString>

// Turns the model's tagged output into result records. Pure functions: they are run
// again on the whole text after every streamed piece, so any prefix of a well-formed
// answer gives a sensible, growing result.
namespace TaggedOutputParser {

struct RefineOutput {
    QList<GrammarAlternative> alternatives;
    QString explanation;
};

RefineOutput parseRefineOutput(const QString &text);
RichTranslationResponse parseTranslateOutput(const QString &text);

// The trimmed text after the first "\n---\n", else "---\n", else "\n---"; empty when none.
QString explanation(const QString &text);

}

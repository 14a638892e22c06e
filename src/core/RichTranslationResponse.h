#pragma once

#include "core/ResultRecords.h"

#include <QList>
#include <QString>

// A translate answer as parsed from the model's tagged output.
struct RichTranslationResponse
{
    QString sourceLanguage;
    QString targetLanguage;
    // Closed blocks only, in text order.
    QList<GrammarAlternative> alternatives;
    QString explanation;
    // The text of a block still open at the end of the answer.
    QString partialTranslation;
};

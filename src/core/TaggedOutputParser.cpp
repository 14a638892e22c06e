#include "core/TaggedOutputParser.h"

#include <QRegularExpression>
#include <QUuid>

namespace TaggedOutputParser {

namespace {

// The patterns are written for ICU semantics: Unicode-aware \s, lazy runs, and \z as the
// very end of the text (PCRE2's \Z would also accept a final line break).
const QRegularExpression &refinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<refine\s+label="([^"]*?)"\s+note="([^"]*?)">(.*?)</refine>)re"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &metaPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<meta\s+source="([^"]*?)"\s+target="([^"]*?)"\s*/>)re"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &translatePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<translate\s+label="([^"]*?)"\s+note="([^"]*?)">(?:(.*?)</translate>|(.*)\z))re"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Appends an alternative for a closed block; a block with only white space gives none.
void appendAlternative(QList<GrammarAlternative> &alternatives, const QRegularExpressionMatch &match)
{
    const QString expression = match.captured(3).trimmed();
    if (expression.isEmpty())
        return;
    alternatives.append(GrammarAlternative{QUuid::createUuid(), match.captured(1), expression, match.captured(2)});
}

// An open block must never show a partly received closing tag.
QString openBlockText(QString tail)
{
    static const QString closingTag = QStringLiteral("</translate>");
    const qsizetype lastOpen = tail.lastIndexOf(QLatin1Char('<'));
    if (lastOpen >= 0 && closingTag.startsWith(QStringView(tail).mid(lastOpen)))
        tail.truncate(lastOpen);
    return tail.trimmed();
}

// PCRE2 refuses a subject with a lone surrogate and would find nothing at all; such a
// code unit becomes U+FFFD so every offset stays the same.
QString matchableText(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString result = text;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar::ReplacementCharacter;
    }
    return result;
}

}

// One pass over the "---" runs stands in for the three searches in priority order:
// the first "\n---\n" anywhere wins, then the first "---\n", then the first "\n---".
QString explanation(const QString &text)
{
    static const QString dashes = QStringLiteral("---");
    const qsizetype size = text.size();
    qsizetype afterBare = -1;
    qsizetype afterOpen = -1;
    for (qsizetype at = text.indexOf(dashes); at >= 0; at = text.indexOf(dashes, at + 1)) {
        const bool lineFeedBefore = at > 0 && text.at(at - 1) == QLatin1Char('\n');
        const bool lineFeedAfter = at + 3 < size && text.at(at + 3) == QLatin1Char('\n');
        if (lineFeedBefore && lineFeedAfter) {
            afterBare = at + 4;
            break;
        }
        if (lineFeedAfter && afterBare < 0)
            afterBare = at + 4;
        if (lineFeedBefore && afterOpen < 0)
            afterOpen = at + 3;
    }
    const qsizetype start = afterBare >= 0 ? afterBare : afterOpen;
    if (start < 0)
        return {};
    return QStringView(text).mid(start).trimmed().toString();
}

RefineOutput parseRefineOutput(const QString &reply)
{
    const QString text = matchableText(reply);
    RefineOutput output;
    // Every block ends at a closing tag, so nothing after the last one can match. Cutting it off
    // keeps an opener without a closing tag from scanning to the end of the text, which, once
    // per opener, made a reply full of unclosed openers quadratic.
    static const QString closingTag = QStringLiteral("</refine>");
    const qsizetype lastClose = text.lastIndexOf(closingTag);
    if (lastClose < 0) {
        output.explanation = explanation(text);
        return output;
    }
    auto matches = refinePattern().globalMatch(QStringView(text).left(lastClose + closingTag.size()));
    while (matches.hasNext())
        appendAlternative(output.alternatives, matches.next());
    output.explanation = explanation(text);
    return output;
}

RichTranslationResponse parseTranslateOutput(const QString &reply)
{
    const QString text = matchableText(reply);
    RichTranslationResponse response;
    const QRegularExpressionMatch meta = metaPattern().match(text);
    if (meta.hasMatch()) {
        response.sourceLanguage = meta.captured(1);
        response.targetLanguage = meta.captured(2);
    }
    auto matches = translatePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.hasCaptured(4)) {
            response.partialTranslation = openBlockText(match.captured(4));
            break;
        }
        appendAlternative(response.alternatives, match);
    }
    response.explanation = explanation(text);
    return response;
}

}

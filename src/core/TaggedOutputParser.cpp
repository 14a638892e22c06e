#include "core/TaggedOutputParser.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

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
    static const QRegularExpression pattern(QStringLiteral(R"re(<meta\s+source="([^"]*?)"\s+target="([^"]*?)"\s*/>)re"),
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

namespace {
// Whether the reply begins with the first `size` units of the text made of an earlier reply:
// equal, but for the U+FFFD that stands for a lone surrogate. Compared in place, never copied.
bool startsWithMatchable(QStringView reply, QStringView text, qsizetype size)
{
    if (reply.size() < size)
        return false;
    // The common case, equal as they stand, at the speed of a memory compare: the reply grows
    // by a piece a turn, and a walk a unit at a time cost more than the piece itself.
    if (reply.first(size) == text.first(size))
        return true;
    const QChar *r = reply.data();
    const QChar *t = text.data();
    qsizetype at = 0;
    while (at < size) {
        const auto [rs, ts] = std::mismatch(r + at, r + size, t + at);
        at = rs - r;
        if (at == size)
            return true;
        if (*ts != QChar::ReplacementCharacter || !rs->isSurrogate())
            return false;
        ++at;
    }
    return true;
}
}

bool GrowingText::take(const QString &reply)
{
    const qsizetype settled = settledSize();
    if (m_text.isEmpty() || !startsWithMatchable(reply, m_text, settled)) {
        m_text = matchableText(reply);
        m_openSurrogate = !reply.isEmpty() && reply.back().isHighSurrogate();
        m_previousSize = 0;
        m_afterBoth = m_afterLoose = m_afterOpen = -1;
        scanDashes(0);
        return false;
    }
    m_previousSize = m_text.size();
    if (reply.size() == m_text.size() && !m_openSurrogate)
        return true;
    // From the last high surrogate on, if any: its other half may just have arrived.
    m_text.truncate(settled);
    m_text += matchableText(reply.mid(settled));
    m_openSurrogate = reply.size() > settled && reply.back().isHighSurrogate();
    // A run near the old end may only now be followed by its line feed.
    scanDashes(qMax<qsizetype>(0, m_previousSize - 3));
    return true;
}

void GrowingText::scanDashes(qsizetype from)
{
    static const QString dashes = QStringLiteral("---");
    const qsizetype size = m_text.size();
    for (qsizetype at = m_text.indexOf(dashes, from); at >= 0 && m_afterBoth < 0; at = m_text.indexOf(dashes, at + 1)) {
        const bool lineFeedBefore = at > 0 && m_text.at(at - 1) == QLatin1Char('\n');
        const bool lineFeedAfter = at + 3 < size && m_text.at(at + 3) == QLatin1Char('\n');
        if (lineFeedBefore && lineFeedAfter)
            m_afterBoth = at + 4;
        if (lineFeedAfter && m_afterLoose < 0)
            m_afterLoose = at + 4;
        if (lineFeedBefore && m_afterOpen < 0)
            m_afterOpen = at + 3;
    }
}

QString GrowingText::explanation() const
{
    const qsizetype start = m_afterBoth >= 0 ? m_afterBoth : m_afterLoose >= 0 ? m_afterLoose : m_afterOpen;
    if (start < 0)
        return {};
    return QStringView(m_text).mid(start).trimmed().toString();
}

const RefineOutput &RefineStream::update(const QString &reply)
{
    static const QString closingTag = QStringLiteral("</refine>");
    if (!m_text.take(reply)) {
        m_output = {};
        m_resume = m_closeSearch = 0;
    }
    const QString &text = m_text.text();
    // Blocks end at a closing tag: read on only when a new one arrived.
    const qsizetype from = qMax(m_resume, m_closeSearch);
    const qsizetype lastClose = QStringView(text).mid(from).lastIndexOf(closingTag);
    if (lastClose >= 0) {
        const QStringView closed = QStringView(text).left(from + lastClose + closingTag.size());
        auto matches = refinePattern().globalMatch(closed, m_resume);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            appendAlternative(m_output.alternatives, match);
            m_resume = match.capturedEnd(0);
        }
    }
    m_closeSearch = qMax<qsizetype>(0, text.size() - closingTag.size() + 1);
    m_output.explanation = m_text.explanation();
    return m_output;
}

const RichTranslationResponse &TranslateStream::update(const QString &reply)
{
    static const QString opener = QStringLiteral("<translate");
    if (!m_text.take(reply)) {
        m_response = {};
        m_metaFound = false;
        m_metaFrom = m_resume = m_openerSearch = 0;
    }
    const QString &text = m_text.text();
    if (!m_metaFound) {
        // A start that neither matched nor reached the end never will.
        const QRegularExpressionMatch meta =
            metaPattern().match(text, m_metaFrom, QRegularExpression::PartialPreferCompleteMatch);
        if (meta.hasMatch()) {
            m_metaFound = true;
            m_response.sourceLanguage = meta.captured(1);
            m_response.targetLanguage = meta.captured(2);
        } else {
            // Never inside a pair whose second half is still to come: a match from there fails.
            m_metaFrom = meta.hasPartialMatch() ? meta.capturedStart(0) : m_text.settledSize();
        }
    }
    m_response.partialTranslation.clear();
    // Every block starts with its opener: the expression runs only from the first one not read yet.
    const qsizetype first = text.indexOf(opener, qMax(m_resume, m_openerSearch));
    if (first < 0) {
        m_openerSearch = qMax(m_resume, text.size() - opener.size() + 1);
    } else {
        m_openerSearch = first;
        auto matches = translatePattern().globalMatch(text, first);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.hasCaptured(4)) {
                m_response.partialTranslation = openBlockText(match.captured(4));
                break;
            }
            appendAlternative(m_response.alternatives, match);
            m_resume = match.capturedEnd(0);
        }
    }
    m_response.explanation = m_text.explanation();
    return m_response;
}

}

/*
 * Builds the two halves of a model request, the system instructions and the user's message, from
 * an action name and its JSON payload. The action picks a constant template, and the language
 * names from the payload replace the placeholders in braces. Nothing is kept between calls. Both
 * functions choose by exact action name on their own, so a new action may need a branch in each.
 */
#include "ActionPrompts.h"

#include "TemplateFill.h"

namespace {
// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// them from a field sent empty.
QString field(const QJsonObject &payload, const char *key)
{
    return payload.value(QLatin1String(key)).toString();
}

QString fill(const char *prompt, const QJsonObject &payload)
{
    // These keys have to match the names in braces in the prompts below: with native_language
    // "German", {native} stands for German. A language the payload leaves out is filled in as
    // empty text.
    const QHash<QString, QString> values{{QStringLiteral("native"), field(payload, "native_language")},
                                         {QStringLiteral("learning"), field(payload, "learning_language")}};
    return fillTemplate(QString::fromUtf8(prompt), values, u"{", u"}");
}

// Only {native} occurs here, so the learning language has no effect on this action. The correction
// itself follows the language of the submitted text.
const char GrammarPrompt[] =
    "You correct texts written by people who are learning a language.\n"
    "Answer with exactly this structure and nothing else:\n"
    "<refine label=\"LABEL\" note=\"NOTE\">CORRECTED TEXT</refine>\n"
    "(one to three refine blocks)\n"
    "---\n"
    "EXPLANATION\n\n"
    "Rules:\n"
    "- The first block is the smallest correction that makes the whole text right; further blocks are "
    "alternatives in another style, for example more natural or more formal.\n"
    "- CORRECTED TEXT stays in the language of the original text.\n"
    "- LABEL is a short name of the style and NOTE a short remark, both in {native}, without double quotes.\n"
    "- After the blocks, a line holding only three hyphens, then EXPLANATION: Markdown in {native} that names "
    "each mistake and why the change is right. If the text is already correct, the first block repeats it and "
    "the explanation says so.\n"
    "- No code fences, no text before the first block.";

// The direction is left to the model, which is why it has to report SOURCE and TARGET. Asking for
// the names as written in the request lets them be compared with the payload's own values.
const char TranslatePrompt[] =
    "You translate between {native} and {learning}.\n"
    "If the text is in {native}, translate it into {learning}; otherwise translate it into {native}.\n"
    "Answer with exactly this structure and nothing else:\n"
    "<meta source=\"SOURCE\" target=\"TARGET\"/>\n"
    "<translate label=\"LABEL\" note=\"NOTE\">TRANSLATION</translate>\n"
    "(two or three translate blocks)\n"
    "---\n"
    "EXPLANATION\n\n"
    "Rules:\n"
    "- SOURCE and TARGET are the language names exactly as written here: {native} or {learning} (or the "
    "English name of another language the text is in).\n"
    "- The first block is the most natural translation; further blocks are alternatives, for example more "
    "literal or more formal.\n"
    "- LABEL is a short name of the variant and NOTE a short remark, both in {native}, without double quotes.\n"
    "- After the blocks, a line holding only three hyphens, then EXPLANATION: short Markdown in {native} on "
    "word choices, idioms and grammar.\n"
    "- No code fences, no text before the meta tag.";

const char DefinitionPrompt[] =
    "You write dictionary entries for people who are learning {learning}; their own language is {native}.\n"
    "Answer in Markdown, written in {native}: the word as a heading, its pronunciation if useful, its part of "
    "speech, its meanings as a numbered list with a translation into {native} each, and two short example "
    "sentences in {learning} with their translations. Nothing else.";

const char LookupPrompt[] =
    "You explain a word as it is used in one sentence, for a reader whose own language is {native}.\n"
    "Answer in Markdown, written in {native}: the word in bold with its part of speech, its meaning in this "
    "sentence, a translation into {native}, and one further short example. Keep it brief. Nothing else.";
}

QString ActionPrompts::systemPrompt(const QString &action, const QJsonObject &payload)
{
    if (action == QLatin1String("grammar"))
        return fill(GrammarPrompt, payload);
    if (action == QLatin1String("translate_rich"))
        return fill(TranslatePrompt, payload);
    if (action == QLatin1String("word_definition"))
        return fill(DefinitionPrompt, payload);
    if (action == QLatin1String("word_lookup"))
        return fill(LookupPrompt, payload);
    // An unknown action gives a null string. No prompt above is empty, so an empty result tells
    // the caller that the action has no instructions here.
    return QString();
}

QString ActionPrompts::userMessage(const QString &action, const QJsonObject &payload)
{
    if (action == QLatin1String("word_definition"))
        return QStringLiteral("Word: ") + field(payload, "word");
    if (action == QLatin1String("word_lookup"))
        return QStringLiteral("Word: ") + field(payload, "word") + QStringLiteral("\nSentence: ")
            + field(payload, "sentence");
    // Grammar and translation send their text unlabelled. An unknown action also ends here, so
    // this result does not show whether the action exists.
    return field(payload, "text");
}

/*
 * Checks how the grammar and translation result states turn a model's tagged reply into shown
 * fields, and in which order they notify readers about changes. The tests feed growing prefixes of
 * a reply to update(), then compare the fields, the alternatives with their ids and the signal
 * counts. The final-result tests start from a known state, attach a NotifyLog and make one call,
 * so the log holds the writes of that call alone. update() takes the whole text received so far,
 * not the newest piece, so callers have to accumulate chunks themselves.
 */
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"

#include "core/TaggedOutputParser.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Keeps the list order, so comparing the result also checks the order in which alternatives
// arrived.
QStringList expressionsOf(const QList<GrammarAlternative> &alternatives)
{
    QStringList expressions;
    for (const GrammarAlternative &alternative : alternatives)
        expressions.append(alternative.expression);
    return expressions;
}

// The ids tell a held item from a freshly parsed one with the same text, because a new parse
// brings new ids.
QList<QUuid> idsOf(const QList<GrammarAlternative> &alternatives)
{
    QList<QUuid> ids;
    for (const GrammarAlternative &alternative : alternatives)
        ids.append(alternative.id);
    return ids;
}

// Two closed blocks and an explanation. The tests count one list change for each block, so adding
// a block here changes the expected counts in grammarStreamInvariants().
const QString refineReply =
    QStringLiteral("<refine label=\"Natural\" note=\"Most idiomatic.\">I have lived here for two years.</refine>\n"
                   "<refine label=\"Formal\" note=\"For letters.\">I have resided here for two years.</refine>\n"
                   "---\n"
                   "## Why\n\n- *since* needs a point in time; *for* takes a length of time.\n");

// The shown texts contain no '<' of their own. translationStreamInvariants() relies on this:
// there, a '<' in the running translation can only be part of a tag.
const QString translateReply =
    QStringLiteral("<meta source=\"Spanish\" target=\"English\" />\n"
                   "<translate label=\"Literal\" note=\"Word for word.\">The cat is on the table.</translate>\n"
                   "<translate label=\"Casual\" note=\"Spoken.\">The cat's on the table.</translate>\n"
                   "<translate label=\"Playful\" note=\"With a wink.\">Kitty's claimed the table.</translate>\n"
                   "---\n"
                   "**gato** means *cat*.\n");

// Records the names of the fields an object notifies about, in order.
class NotifyLog : public QObject
{
    Q_OBJECT
public:
    // Connects at construction, so create the log after the setup steps; writes made before that
    // are not recorded.
    explicit NotifyLog(QObject *observed)
    {
        // The slot is looked up as a QMetaMethod because the signals below are only known at run
        // time, and that overload of connect() needs a method object on both sides. The lookup
        // string must match the slot's signature exactly.
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        const QMetaObject *meta = observed->metaObject();
        // Starting at QObject's own property count skips objectName. A notify signal shared by two
        // properties would be connected twice and logged twice for one emission.
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            if (meta->property(i).hasNotifySignal())
                connect(observed, meta->property(i).notifySignal(), this, record);
        }
    }
    QStringList names;

public Q_SLOTS:
    void record()
    {
        // sender() and senderSignalIndex() only give a result inside a slot called by a direct
        // connection, so the log and the observed object have to live in the same thread.
        QString name = QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
        // Drops the last seven characters, so translatedTextChanged is logged as translatedText.
        // This expects each notify signal to be named after its field plus that suffix.
        name.chop(int(qstrlen("Changed")));
        names.append(name);
    }
};

// What a translation state shows, field by field, so a failed comparison names the field.
struct TranslationSnapshot
{
    QString translatedText;
    QString partialTranslation;
    bool isRichMode = false;
    QString sourceLanguage;
    QString targetLanguage;
    QString explanationMarkdown;
    QStringList expressions;

    // The values are positional and have to follow the declaration order of the fields; several
    // are strings, so swapping two would still compile.
    static TranslationSnapshot of(const LiveTranslationState &state)
    {
        return {state.translatedText(),
                state.partialTranslation(),
                state.isRichMode(),
                state.sourceLanguage(),
                state.targetLanguage(),
                state.explanationMarkdown(),
                expressionsOf(state.alternatives())};
    }
    // Compares member by member, so a field added to the struct takes part in the comparison
    // without further changes here.
    bool operator==(const TranslationSnapshot &) const = default;
};

// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in the same
// namespace as the struct. The returned buffer is allocated for the caller, who frees it with
// delete[].
char *toString(const TranslationSnapshot &s)
{
    // One arg() call with all the values replaces the markers in a single pass, so text that
    // itself contains something like %2 is printed as it is.
    return QTest::toString(QStringLiteral("{translatedText \"%1\", partialTranslation \"%2\", isRichMode %3, "
                                          "sourceLanguage \"%4\", targetLanguage \"%5\", explanationMarkdown \"%6\", "
                                          "expressions [%7]}")
                               .arg(s.translatedText, s.partialTranslation, s.isRichMode ? "true" : "false",
                                    s.sourceLanguage, s.targetLanguage, s.explanationMarkdown,
                                    s.expressions.join(QStringLiteral(", "))));
}

using GrammarStep = std::function<void(LiveGrammarState &)>;
using TranslationStep = std::function<void(LiveTranslationState &)>;

// Streams `reply` in pieces of `chunk` characters and calls check() with the text so far.
template <typename Check> void stream(const QString &reply, qsizetype chunk, Check check)
{
    // The bound lets the last piece overshoot, so check() sees the complete reply exactly once, at
    // the end. With 10 characters and a chunk of 4, end runs 4, 8, 12 and the prefixes are 4, 8
    // and 10 long. An empty reply gives no call, and chunk must be positive or the loop would not
    // advance.
    for (qsizetype end = chunk; end < reply.size() + chunk; end += chunk)
        check(reply.left(std::min(end, reply.size())));
}

}

// The macro specializes a Qt template and so has to stand outside the unnamed namespace.
// addColumn() and QFETCH need these registrations to carry the types through the data tables.
Q_DECLARE_METATYPE(TranslationSnapshot)
Q_DECLARE_METATYPE(GrammarStep)
Q_DECLARE_METATYPE(TranslationStep)

class TestLiveResultStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grammarChunks_data();
    void grammarChunks();
    void grammarStreamInvariants();
    void grammarCompleteAndReset();
    void translationChunks_data();
    void translationChunks();
    void translationStreamInvariants_data();
    void translationStreamInvariants();
    void translationParseWithNothing();
    void translationReset();
    void completeTranslation_data();
    void completeTranslation();
    void completeWordDefinition();
    void showStored();
    void grammarWriteOrder_data();
    void grammarWriteOrder();
    void translationWriteOrder_data();
    void translationWriteOrder();
};

void TestLiveResultStates::grammarChunks_data()
{
    // The four columns run in parallel: entry i of the other three is the expected state after
    // chunk i, so they need as many entries as there are chunks.
    QTest::addColumn<QStringList>("chunks");
    // After each chunk: corrected text, alternative expressions, explanation.
    QTest::addColumn<QStringList>("corrected");
    QTest::addColumn<QList<QStringList>>("expressions");
    QTest::addColumn<QStringList>("explanations");

    // An open block shows nothing yet: after "Fir" all the fields are empty, and "First" appears
    // once its closing tag has arrived in the second chunk. The third chunk closes the second
    // block and ends with the separator, which leaves the explanation empty until "Why" follows.
    // The final newline is trimmed. In the next row a block holding only a space is skipped, so
    // "b" becomes the first alternative.
    QTest::newRow("two blocks then explanation")
        << QStringList{"<refine label=\"A\" note=\"n\">Fir", "st</refine>\n<refine label=\"B\" note=\"m\">Sec",
                       "ond</refine>\n---\n", "Why", " so.\n"}
        << QStringList{"", "First", "First", "First", "First"}
        << QList<QStringList>{{}, {"First"}, {"First", "Second"}, {"First", "Second"}, {"First", "Second"}}
        << QStringList{"", "", "", "Why", "Why so."};
    // The corrected text stays with the first alternative that arrived.
    QTest::newRow("first alternative empty, second fixes the text")
        << QStringList{"<refine label=\"A\" note=\"\"> </refine>", "<refine label=\"B\" note=\"\">b</refine>",
                       "<refine label=\"C\" note=\"\">c</refine>"}
        << QStringList{"", "b", "b"} << QList<QStringList>{{}, {"b"}, {"b", "c"}} << QStringList{"", "", ""};
}

void TestLiveResultStates::grammarChunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, corrected);
    QFETCH(QList<QStringList>, expressions);
    QFETCH(QStringList, explanations);

    LiveGrammarState state;
    state.reset(QStringLiteral("I live here since two years."), true);
    QString text;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // Chunks may split a word or a block anywhere, so each parse starts again from the full
        // text.
        text += chunks.at(i);
        state.update(text);
        QCOMPARE(state.correctedText(), corrected.at(i));
        QCOMPARE(expressionsOf(state.alternatives()), expressions.at(i));
        QCOMPARE(state.explanationMarkdown(), explanations.at(i));
        // Streaming leaves completion and the issue count alone, even when all the blocks have
        // closed; those belong to complete().
        QCOMPARE(state.isComplete(), false);
        QCOMPARE(state.issueCount(), 0);
    }
}

// Over a whole recorded reply in 7-character chunks: the list is replaced (with new ids) only
// when it grows, and the explanation only notifies when its text changes.
void TestLiveResultStates::grammarStreamInvariants()
{
    LiveGrammarState state;
    QSignalSpy alternativesChanged(&state, &LiveGrammarState::alternativesChanged);
    QSignalSpy correctedChanged(&state, &LiveGrammarState::correctedTextChanged);
    QSignalSpy completeChanged(&state, &LiveGrammarState::isCompleteChanged);

    stream(refineReply, 7, [&](const QString &text) { state.update(text); });

    // The two blocks close in different chunks, so the list grows from 0 to 1 and then from 1 to
    // 2. The second growth leaves the first expression as it was, hence a single change of the
    // corrected text.
    QCOMPARE(alternativesChanged.count(), 2);
    QCOMPARE(correctedChanged.count(), 1);
    QCOMPARE(completeChanged.count(), 0);
    QCOMPARE(state.correctedText(), QStringLiteral("I have lived here for two years."));
    QCOMPARE(state.explanationMarkdown(),
             QStringLiteral("## Why\n\n- *since* needs a point in time; *for* takes a length of time."));

    // A re-parse that does not grow the list keeps the held items and their ids.
    const QList<QUuid> ids = idsOf(state.alternatives());
    // This parses the same text again; comparing the ids rather than the expressions is what shows
    // that the fresh items were dropped.
    state.update(refineReply);
    QCOMPARE(idsOf(state.alternatives()), ids);
    QCOMPARE(alternativesChanged.count(), 2);

    // A parse that finds nothing changes nothing, the explanation included.
    const QString explanation = state.explanationMarkdown();
    state.update(QStringLiteral("no tags, no separator"));
    QCOMPARE(idsOf(state.alternatives()), ids);
    QCOMPARE(state.explanationMarkdown(), explanation);

    // A third alternative replaces the whole list: every item is the fresh parse, with a new id.
    state.update(refineReply + QStringLiteral("<refine label=\"Casual\" note=\"\">Been here two years.</refine>"));
    // The extra block comes after the separator and the explanation, yet it is still counted as an
    // alternative.
    QCOMPARE(state.alternatives().size(), 3);
    for (const QUuid &id : idsOf(state.alternatives()))
        QVERIFY(!ids.contains(id));
    QCOMPARE(state.correctedText(), QStringLiteral("I have lived here for two years."));
}

void TestLiveResultStates::grammarCompleteAndReset()
{
    LiveGrammarState state;
    state.reset(QStringLiteral("orig"), false);
    state.update(refineReply);

    // This differs from both streamed alternatives, so the comparison after complete() shows that
    // the streamed list was replaced and not extended.
    const GrammarAlternative only{QUuid::createUuid(), QStringLiteral("L"), QStringLiteral("final"),
                                  QStringLiteral("n")};
    const GrammarCorrection correction{QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("b"),
                                       QStringLiteral("c")};
    // The result is built by position: id, original text, corrected text, corrections,
    // alternatives, explanation and date.
    const GrammarResult result{
        QUuid::createUuid(),       QStringLiteral("orig"), QStringLiteral("final"), {correction}, {only},
        QStringLiteral("because"), RefDate::now()};
    state.complete(result);
    QCOMPARE(state.correctedText(), QStringLiteral("final"));
    QCOMPARE(state.explanationMarkdown(), QStringLiteral("because"));
    QCOMPARE(state.alternatives(), QList<GrammarAlternative>{only});
    QCOMPARE(state.corrections(), QList<GrammarCorrection>{correction});
    // The count follows the corrections in the result, here one, and not the number of
    // alternatives.
    QCOMPARE(state.issueCount(), 1);
    QVERIFY(state.isComplete());
    QCOMPARE(state.originalText(), QStringLiteral("orig"));
    // complete() does not touch this flag; the value given to reset() at the start still holds.
    QCOMPARE(state.canReplace(), false);

    // Passes the opposite flag and a different text, so leftovers from the completed result would
    // show in the checks below.
    state.reset(QStringLiteral("next"), true);
    QCOMPARE(state.originalText(), QStringLiteral("next"));
    QVERIFY(state.canReplace());
    QVERIFY(state.correctedText().isEmpty());
    QVERIFY(state.explanationMarkdown().isEmpty());
    QVERIFY(state.alternatives().isEmpty());
    QVERIFY(state.corrections().isEmpty());
    QVERIFY(!state.isComplete());
    QCOMPARE(state.issueCount(), 0);

    // Resetting a state that is already empty notifies only the readers of the lists.
    QSignalSpy alternativesChanged(&state, &LiveGrammarState::alternativesChanged);
    QSignalSpy correctionsChanged(&state, &LiveGrammarState::correctionsChanged);
    QSignalSpy originalChanged(&state, &LiveGrammarState::originalTextChanged);
    QSignalSpy issueCountChanged(&state, &LiveGrammarState::issueCountChanged);
    state.reset(QStringLiteral("next"), true);
    QCOMPARE(alternativesChanged.count(), 1);
    QCOMPARE(correctionsChanged.count(), 1);
    QCOMPARE(originalChanged.count(), 0);
    QCOMPARE(issueCountChanged.count(), 0);
}

void TestLiveResultStates::translationChunks_data()
{
    QTest::addColumn<QStringList>("chunks");
    // What the state shows after each chunk.
    QTest::addColumn<QList<TranslationSnapshot>>("shown");

    // In the second step the text ends in "</trans", an unfinished closing tag, which is held back
    // so that only "The cat is" shows. Once that tag completes, the first text becomes an
    // alternative and stays the main text, while "A c" from the second block is the partial one.
    // One closed block plus a partial one already makes the state rich. When the second block
    // closes, the partial text empties and rich mode stays on.
    QTest::newRow("meta, streaming first block, second block, explanation")
        << QStringList{"<meta source=\"Spanish\" target=\"English\"/>\n<translate label=\"A\" note=\"n\">The ca",
                       "t is</trans", "late>\n<translate label=\"B\" note=\"m\">A c", "at sits.</translate>\n---\nW",
                       "hy.\n"}
        << QList<TranslationSnapshot>{
               {"The ca", "The ca", false, "Spanish", "English", "", {}},
               {"The cat is", "The cat is", false, "Spanish", "English", "", {}},
               {"The cat is", "A c", true, "Spanish", "English", "", {"The cat is"}},
               {"The cat is", "", true, "Spanish", "English", "W", {"The cat is", "A cat sits."}},
               {"The cat is", "", true, "Spanish", "English", "Why.", {"The cat is", "A cat sits."}}};
    // Rich mode needs a second block, open or closed; an explanation after a single alternative
    // does not switch it on.
    QTest::newRow("one closed block alone is not rich")
        << QStringList{"<translate label=\"A\" note=\"n\">Hi</translate>", "\n---\nok"}
        << QList<TranslationSnapshot>{{"Hi", "", false, "", "", "", {"Hi"}}, {"Hi", "", false, "", "", "ok", {"Hi"}}};
    // The meta tag alone fills in both languages while the main text is still empty.
    QTest::newRow("languages kept when a later parse has none")
        << QStringList{"<meta source=\"es\" target=\"en\"/>", "<translate label=\"A\" note=\"n\">x"}
        << QList<TranslationSnapshot>{{"", "", false, "es", "en", "", {}}, {"x", "x", false, "es", "en", "", {}}};
}

void TestLiveResultStates::translationChunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(QList<TranslationSnapshot>, shown);

    LiveTranslationState state;
    state.reset(QStringLiteral("El gato está en la mesa."), true);
    QString text;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        text += chunks.at(i);
        state.update(text);
        // Comparing the snapshot as a whole also catches a field that changed in a step where it
        // should have stayed the same.
        QCOMPARE(TranslationSnapshot::of(state), shown.at(i));
        QVERIFY(!state.isComplete());
    }
}

void TestLiveResultStates::translationStreamInvariants_data()
{
    QTest::addColumn<qsizetype>("chunk");
    // One character at a time passes through each cut inside a tag, for example "table.<",
    // "table.</" and "table.</t".
    QTest::newRow("every character") << qsizetype(1);
    QTest::newRow("64 characters") << qsizetype(64);
}

// Held items keep their ids and content while the reply grows; the running translation never
// shows part of a closing tag.
void TestLiveResultStates::translationStreamInvariants()
{
    QFETCH(qsizetype, chunk);

    LiveTranslationState state;
    QSignalSpy alternativesChanged(&state, &LiveTranslationState::alternativesChanged);
    QList<GrammarAlternative> previous;
    // A failed check inside this lambda returns from the lambda only, so the remaining prefixes
    // are still parsed.
    stream(translateReply, chunk, [&](const QString &text) {
        state.update(text);
        // The list from the step before must be a prefix of the current one: items may be added at
        // the end, never changed, reordered or removed.
        QCOMPARE(state.alternatives().mid(0, previous.size()), previous);
        QVERIFY2(!state.translatedText().contains(QLatin1Char('<')), qPrintable(state.translatedText()));
        // This is the rule for rich mode: two or more held alternatives, or one held alternative
        // while another is streaming. With one alternative and no partial text the mode is off.
        QCOMPARE(state.isRichMode(),
                 state.alternatives().size() >= 2
                     || (state.alternatives().size() == 1 && !state.partialTranslation().isEmpty()));
        previous = state.alternatives();
    });
    QCOMPARE(expressionsOf(state.alternatives()),
             (QStringList{"The cat is on the table.", "The cat's on the table.", "Kitty's claimed the table."}));
    // One signal for each of the three blocks. This holds for 64-character chunks too, since the
    // closing tags are more than 64 characters apart and no chunk can close two blocks.
    QCOMPARE(alternativesChanged.count(), 3);
    QCOMPARE(state.translatedText(), QStringLiteral("The cat is on the table."));
    QCOMPARE(state.sourceLanguage(), QStringLiteral("Spanish"));
    QCOMPARE(state.explanationMarkdown(), QStringLiteral("**gato** means *cat*."));

    // A parse of a different text never rewrites a held item; only the extra one is added.
    const QList<GrammarAlternative> held = state.alternatives();
    QString other;
    // Builds four blocks, Other 0 to Other 3, against the three items already held.
    for (int i = 0; i < 4; ++i)
        other += QStringLiteral("<translate label=\"X\" note=\"\">Other %1</translate>").arg(i);
    state.update(other);
    // The state matches by position: the first three places are taken, so only index 3 is added.
    // The grammar state works differently and swaps the whole list when it grows.
    QCOMPARE(state.alternatives().mid(0, 3), held);
    // value() gives an empty string when the index is out of range, so a missing fourth item fails
    // the comparison instead of stopping on an assertion.
    QCOMPARE(expressionsOf(state.alternatives()).value(3), QStringLiteral("Other 3"));
}

// A parse that finds nothing keeps the list, recomputes the main text from it and clears the explanation.
void TestLiveResultStates::translationParseWithNothing()
{
    LiveTranslationState state;
    state.update(translateReply);
    // Keeps a copy of the items with their ids, since equal expressions alone would not show that
    // the list was left untouched.
    const QList<GrammarAlternative> held = state.alternatives();
    state.update(QStringLiteral("garbage"));
    QCOMPARE(state.alternatives(), held);
    QCOMPARE(state.translatedText(), held.first().expression);
    // Here the two states differ: after such a parse the grammar state keeps its old explanation.
    QVERIFY(state.explanationMarkdown().isEmpty());
    QCOMPARE(state.sourceLanguage(), QStringLiteral("Spanish"));
    // The mode still follows from the three held alternatives, and the languages stay because no
    // meta tag replaces them.
    QVERIFY(state.isRichMode());
}

void TestLiveResultStates::translationReset()
{
    LiveTranslationState state;
    state.update(translateReply);
    // The reply alone leaves these three flags unset; setting them first makes the checks after
    // reset() meaningful.
    state.setIsWordDefinition(true);
    state.setIsSourceNative(true);
    state.setIsComplete(true);
    state.reset(QStringLiteral("otra"), false);
    QCOMPARE(state.originalText(), QStringLiteral("otra"));
    QVERIFY(!state.canReplace());
    QVERIFY(state.translatedText().isEmpty());
    QVERIFY(state.sourceLanguage().isEmpty());
    QVERIFY(state.targetLanguage().isEmpty());
    QVERIFY(!state.isComplete());
    QVERIFY(!state.isWordDefinition());
    QVERIFY(!state.isSourceNative());
    QVERIFY(!state.isRichMode());
    QVERIFY(state.alternatives().isEmpty());
    QVERIFY(state.partialTranslation().isEmpty());
    QVERIFY(state.explanationMarkdown().isEmpty());
}

void TestLiveResultStates::completeTranslation_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("notified");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("rich");

    // Without a meta tag the two language names passed by the caller fill in, the native one as
    // source and the learning one as target, and the source then counts as native.
    QTest::newRow("two alternatives, no languages named") << QStringLiteral(
        "<translate label=\"A\" note=\"\">One</translate><translate label=\"B\" note=\"\">Two</translate>\n---\nwhy")
                                                          << QStringList{"alternatives",   "explanationMarkdown",
                                                                         "translatedText", "sourceLanguage",
                                                                         "targetLanguage", "isRichMode",
                                                                         "isComplete",     "isSourceNative"}
                                                          << "Native"
                                                          << "Learning" << true;
    // Languages from the meta tag win over the names passed in. The explanation, rich mode and the
    // native flag keep their values from reset(), so they are missing from the list.
    QTest::newRow("one alternative with languages")
        << QStringLiteral("<meta source=\"es\" target=\"en\"/><translate label=\"A\" note=\"\">One</translate>")
        << QStringList{"alternatives", "translatedText", "sourceLanguage", "targetLanguage", "isComplete"} << "es"
        << "en" << false;
}

// The end of a translation writes its fields in a fixed order; unchanged fields stay silent.
void TestLiveResultStates::completeTranslation()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, notified);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, rich);

    LiveTranslationState state;
    state.reset(QStringLiteral("original"), true);
    // Attached after reset(), whose own notifications would otherwise stand at the front of the
    // log.
    NotifyLog log(&state);
    state.completeTranslation(TaggedOutputParser::parseTranslateOutput(reply), QStringLiteral("Native"),
                              QStringLiteral("Learning"));
    QCOMPARE(log.names, notified);
    QCOMPARE(state.translatedText(), QStringLiteral("One"));
    QCOMPARE(state.sourceLanguage(), source);
    QCOMPARE(state.targetLanguage(), target);
    QCOMPARE(state.isRichMode(), rich);
    // The rich column serves as the expected value here too, because both flags are true in the
    // first row and false in the second. A row where they differ would need a column of its own.
    QCOMPARE(state.isSourceNative(), rich);
    QVERIFY(state.isComplete());
    QVERIFY(state.partialTranslation().isEmpty());
}

void TestLiveResultStates::completeWordDefinition()
{
    LiveTranslationState state;
    state.reset(QStringLiteral("gato"), true);
    state.setIsWordDefinition(true);
    // Stands for the part of the definition that has already been streamed, which the final text
    // replaces.
    state.setTranslatedText(QStringLiteral("**gato**"));
    NotifyLog log(&state);
    state.completeWordDefinition(QStringLiteral("**gato**: cat <b>"), QStringLiteral("Spanish"),
                                 QStringLiteral("English"));
    // The definition is stored as it came: the Markdown and the <b> are neither parsed nor
    // stripped, and no alternatives are made from it. The word-definition flag is not written
    // again, so it does not appear in the log.
    QCOMPARE(log.names, (QStringList{"translatedText", "sourceLanguage", "targetLanguage", "isComplete"}));
    QCOMPARE(state.translatedText(), QStringLiteral("**gato**: cat <b>"));
    QVERIFY(state.alternatives().isEmpty());
}

void TestLiveResultStates::showStored()
{
    const GrammarAlternative alternative{QUuid::createUuid(), QStringLiteral("L"), QStringLiteral("fixed"), QString()};
    const GrammarResult grammar{
        QUuid::createUuid(), QStringLiteral("orig"), QStringLiteral("fixed"), {}, {alternative}, QStringLiteral("why"),
        RefDate{1}};
    LiveGrammarState grammarState;
    NotifyLog grammarLog(&grammarState);
    grammarState.showStored(grammar);
    // The corrections are notified although the list is empty before and after, just as a reset
    // notifies its lists. The issue count was already 0 and stays silent.
    QCOMPARE(grammarLog.names,
             (QStringList{"originalText", "correctedText", "explanationMarkdown", "alternatives", "corrections",
                          "isComplete", "canReplace"}));
    QCOMPARE(grammarState.issueCount(), 0);

    const TranslationResult translation{QUuid::createUuid(),       QStringLiteral("gato"),    QStringLiteral("cat"),
                                        QStringLiteral("Spanish"), QStringLiteral("English"), RefDate{2}};
    LiveTranslationState translationState;
    NotifyLog translationLog(&translationState);
    translationState.showStored(translation);
    // A stored translation carries the texts and the languages but no alternatives or explanation,
    // so those fields are not notified.
    QCOMPARE(translationLog.names,
             (QStringList{"originalText", "translatedText", "sourceLanguage", "targetLanguage", "isComplete",
                          "canReplace"}));
    QVERIFY(!translationState.isRichMode());
    QVERIFY(translationState.alternatives().isEmpty());
}

void TestLiveResultStates::grammarWriteOrder_data()
{
    // From the state `arrange` leaves, `act` must notify every field, in this order.
    QTest::addColumn<GrammarStep>("arrange");
    QTest::addColumn<GrammarStep>("act");
    QTest::addColumn<QStringList>("notified");

    // Gives each field a value that reset() has to change. A field left at its empty value would
    // stay silent and drop out of the expected order.
    const GrammarStep filled = [](LiveGrammarState &state) {
        state.reset(QStringLiteral("orig"), true);
        state.update(refineReply);
        state.setIsComplete(true);
        state.setIssueCount(2);
        state.setCorrections({GrammarCorrection{QUuid::createUuid(), "a", "b", "c"}});
    };
    QTest::newRow("reset") << filled
                           << GrammarStep([](LiveGrammarState &state) { state.reset(QStringLiteral("next"), false); })
                           << QStringList{"originalText", "canReplace",  "correctedText", "explanationMarkdown",
                                          "alternatives", "corrections", "isComplete",    "issueCount"};
    // An update writes just these three fields. The list goes first, so a reader reacting to the
    // corrected text already finds the new alternatives.
    QTest::newRow("update") << GrammarStep([](LiveGrammarState &state) {
        state.reset(QStringLiteral("orig"), true);
    }) << GrammarStep([](LiveGrammarState &state) {
        state.update(QStringLiteral("<refine label=\"A\" note=\"n\">One</refine>\n---\nwhy"));
    }) << QStringList{"alternatives", "correctedText", "explanationMarkdown"};
    // The helper is captured by copy because the row runs after this function has returned and its
    // locals are gone. Completion is switched back off, as complete() would otherwise write an
    // unchanged value and notify nothing. It comes last in the list, so readers who wait for it
    // find the other fields in place; the issue count falls from 2 to 0 just before.
    QTest::newRow("complete") << GrammarStep([filled](LiveGrammarState &state) {
        filled(state);
        state.setIsComplete(false);
    }) << GrammarStep([](LiveGrammarState &state) {
        state.complete(GrammarResult{QUuid::createUuid(),
                                     QStringLiteral("orig"),
                                     QStringLiteral("final"),
                                     {},
                                     {},
                                     QStringLiteral("because"),
                                     RefDate::now()});
    }) << QStringList{"correctedText", "explanationMarkdown", "alternatives",
                      "corrections",   "issueCount",          "isComplete"};
}

void TestLiveResultStates::grammarWriteOrder()
{
    QFETCH(GrammarStep, arrange);
    QFETCH(GrammarStep, act);
    QFETCH(QStringList, notified);

    LiveGrammarState state;
    arrange(state);
    NotifyLog log(&state);
    act(state);
    QCOMPARE(log.names, notified);
}

void TestLiveResultStates::translationWriteOrder_data()
{
    QTest::addColumn<TranslationStep>("arrange");
    QTest::addColumn<TranslationStep>("act");
    QTest::addColumn<QStringList>("notified");

    // The separator arrives while the second block is still open, so one parse yields an
    // alternative, a partial translation and an explanation together.
    const QString streamingSecond =
        QStringLiteral("<meta source=\"es\" target=\"en\"/><translate label=\"A\" note=\"n\">One</translate>"
                       "<translate label=\"B\" note=\"m\">Tw\n---\nwhy");
    // The text and the three setters together move all twelve fields away from their empty values,
    // so the reset has to notify each of them.
    QTest::newRow("reset") << TranslationStep([streamingSecond](LiveTranslationState &state) {
        state.reset(QStringLiteral("orig"), true);
        state.update(streamingSecond);
        state.setIsComplete(true);
        state.setIsWordDefinition(true);
        state.setIsSourceNative(true);
    }) << TranslationStep([](LiveTranslationState &state) {
        state.reset(QStringLiteral("next"), false);
    }) << QStringList{"originalText",   "canReplace",   "translatedText",     "sourceLanguage",
                      "targetLanguage", "isComplete",   "isWordDefinition",   "isSourceNative",
                      "isRichMode",     "alternatives", "partialTranslation", "explanationMarkdown"};
    // Starts with "On" streaming in an open first block. The next parse closes it as "One" and
    // opens the second, which changes the main text, the partial text and rich mode in one call.
    QTest::newRow("update") << TranslationStep([](LiveTranslationState &state) {
        state.reset(QStringLiteral("orig"), true);
        state.update(QStringLiteral("<translate label=\"A\" note=\"n\">On"));
    }) << TranslationStep([streamingSecond](LiveTranslationState &state) { state.update(streamingSecond); })
                            << QStringList{"alternatives",   "translatedText", "partialTranslation", "isRichMode",
                                           "sourceLanguage", "targetLanguage", "explanationMarkdown"};
}

void TestLiveResultStates::translationWriteOrder()
{
    QFETCH(TranslationStep, arrange);
    QFETCH(TranslationStep, act);
    QFETCH(QStringList, notified);

    LiveTranslationState state;
    arrange(state);
    // Logging starts only now, so what the arrange step wrote is left out.
    NotifyLog log(&state);
    act(state);
    QCOMPARE(log.names, notified);
}

// Runs the tests with a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveResultStates)
#include "tst_liveresultstates.moc"

/*
 * Checks how tagged replies become alternatives, languages and an explanation, both from a
 * finished text and from one that is still growing. Fixed rows pin down what parseRefineOutput(),
 * parseTranslateOutput() and explanation() return. The stream classes are then held to those
 * results: update() gets the whole text so far, not just the new piece, and has to agree with a
 * whole parse of the same text. The helpers at the top turn results into plain string lists
 * without ids, because ids differ from parse to parse and would break the comparisons.
 */
#include "core/TaggedOutputParser.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// label, expression, note
using Block = QStringList;
using Blocks = QList<Block>;

// Leaves the id out, so that two parses of one text compare equal. Expected rows must list the
// note last, although it stands before the contents in the tag.
Blocks blocksOf(const QList<GrammarAlternative> &alternatives)
{
    Blocks blocks;
    for (const GrammarAlternative &alternative : alternatives)
        blocks.append({alternative.label, alternative.expression, alternative.note});
    return blocks;
}

// A well-formed reply with two blocks, one on a single line and one with line breaks around its
// contents, which are trimmed away. The line with --- parts the blocks from the explanation.
const QString refineReply =
    QStringLiteral("<refine label=\"Natural\" note=\"Most idiomatic.\">I have lived here for two years.</refine>\n"
                   "<refine label=\"Formal\" note=\"For letters.\">\nI have resided here for two years.\n</refine>\n"
                   "---\n"
                   "## Why\n\n- *since* needs a point in time.\n");

// BACKEND_FIXTURES must expand to a string literal, since it is joined with the slash at compile
// time. A file that cannot be opened gives a null string and no failure here;
// streamedEqualsWhole_data() refuses empty texts for that reason.
QString fixture(const QString &name)
{
    QFile file(QStringLiteral(BACKEND_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Everything but the ids, which are new on every whole parse.
QStringList summaryOf(const TaggedOutputParser::RefineOutput &output)
{
    // With one flat list QCOMPARE can name the first index that differs: 0 is the explanation, 1
    // to 3 are the first block, 4 to 6 the second.
    QStringList summary{output.explanation};
    for (const Block &block : blocksOf(output.alternatives))
        summary += block;
    return summary;
}

// Four fields come before the blocks here, so the first block is at 4 to 6. A field left out of
// this list would go unchecked in the stream comparisons.
QStringList summaryOf(const RichTranslationResponse &response)
{
    QStringList summary{response.sourceLanguage, response.targetLanguage, response.partialTranslation,
                        response.explanation};
    for (const Block &block : blocksOf(response.alternatives))
        summary += block;
    return summary;
}

// The meta tag carries the languages. The apostrophe in the second block and the asterisks in the
// explanation are plain text and come out unchanged.
const QString translateReply =
    QStringLiteral("<meta source=\"Spanish\" target=\"English\" />\n"
                   "<translate label=\"Literal\" note=\"Word for word.\">The cat is on the table.</translate>\n"
                   "<translate label=\"Casual\" note=\"Spoken.\">The cat's on the table.</translate>\n"
                   "\n---\n"
                   "**gato** means *cat*.\n");
}

// Qt Test calls each _data slot before its namesake. The class keeps no state, so every test
// creates the streams it needs and can be run alone.
class TestTaggedOutputParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refine_data();
    void refine();
    void translate_data();
    void translate();
    void explanation_data();
    void explanation();
    void everyPrefixGrows_data();
    void everyPrefixGrows();
    void idsAreNewOnEveryParse();
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void streamStartsOverOnANewReply();
    void languagesSurviveEverySplit_data();
    void languagesSurviveEverySplit();
    void unclosedOpenersReadAsAFullScanWould();
};

void TestTaggedOutputParser::refine_data()
{
    // Block lists are compared whole, so a row also fails when there is one block too many.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<QString>("explanation");

    QTest::newRow("empty") << QString() << Blocks() << QString();
    QTest::newRow("full reply") << refineReply
                                << Blocks{{"Natural", "I have lived here for two years.", "Most idiomatic."},
                                          {"Formal", "I have resided here for two years.", "For letters."}}
                                << QStringLiteral("## Why\n\n- *since* needs a point in time.");
    // Only the contents are trimmed. Attribute values go through untouched, so the label keeps
    // both its spaces.
    QTest::newRow("label and note keep their spaces")
        << QStringLiteral("<refine label=\" A \" note=\"  n\">\n  text \n</refine>") << Blocks{{" A ", "text", "  n"}}
        << QString();
    // U+3000, the ideographic space, counts as white space too. A block with nothing else inside
    // is left out with its label and note, and the block after it is still found.
    QTest::newRow("white-space block dropped") << QStringLiteral(
        "<refine label=\"Empty\" note=\"gone\"> \n\t\u3000</refine><refine label=\"B\" note=\"\">b</refine>")
                                               << Blocks{{"B", "b", ""}} << QString();
    // Any white space may stand between attributes, here a line feed and a no-break space.
    QTest::newRow("line breaks between attributes")
        << QStringLiteral("<refine\nlabel=\"A\"\u00a0note=\"n\">a</refine>") << Blocks{{"A", "a", "n"}} << QString();
    // Apart from white space between attributes, the opening tag is matched strictly: label before
    // note, double quotes, lower case, and nothing between the last quote and the closing bracket.
    // This row and the next three each break one of these rules and get no block.
    QTest::newRow("attributes in the other order")
        << QStringLiteral("<refine note=\"n\" label=\"A\">a</refine>") << Blocks() << QString();
    QTest::newRow("single quotes") << QStringLiteral("<refine label='A' note='n'>a</refine>") << Blocks() << QString();
    QTest::newRow("upper-case tag") << QStringLiteral("<REFINE label=\"A\" note=\"n\">a</REFINE>") << Blocks()
                                    << QString();
    QTest::newRow("space before >") << QStringLiteral("<refine label=\"A\" note=\"n\" >a</refine>") << Blocks()
                                    << QString();
    // The second block has no closing tag and could still grow, so only the first is returned.
    QTest::newRow("open block gives nothing")
        << QStringLiteral("<refine label=\"A\" note=\"n\">a</refine><refine label=\"B\" note=\"m\">still writ")
        << Blocks{{"A", "a", "n"}} << QString();
    // The first closing tag ends the block; the words and the second closing tag after it belong
    // to no block.
    QTest::newRow("contents stop at the first closing tag")
        << QStringLiteral("<refine label=\"A\" note=\"n\">one</refine> two</refine>") << Blocks{{"A", "one", "n"}}
        << QString();
    QTest::newRow("multi-line contents") << QStringLiteral(
        "<refine label=\"A\" note=\"n\">line one\r\nline two</refine>")
                                         << Blocks{{"A", "line one\r\nline two", "n"}} << QString();
    // A lone surrogate must not make the whole reply unreadable.
    QTest::newRow("lone surrogate") << QStringLiteral("<refine label=\"A\" note=\"n\">a") + QChar(0xD800)
            + QStringLiteral("b</refine>\n---\nc") + QChar(0xDC00)
                                    << Blocks{{"A", QStringLiteral("a\uFFFDb"), "n"}} << QStringLiteral("c\uFFFD");
    // Each opener has 27 characters, so 2000 of them make 54000. Searching for a closing tag from
    // every opener to the end of the text would pass over some 54 million characters, and the
    // block before them and the explanation after them must still come out.
    const QString opener = QStringLiteral("<refine label=\"x\" note=\"y\">");
    QTest::newRow("many unclosed openers after a block")
        << QStringLiteral("<refine label=\"A\" note=\"n\">a</refine>\n") + opener.repeated(2000)
            + QStringLiteral("\n---\nc")
        << Blocks{{"A", "a", "n"}} << QStringLiteral("c");
    // The block starts at the first opener, and the other 499 become part of its contents, because
    // only a closing tag ends a block.
    QTest::newRow("many openers, then one closing tag")
        << opener.repeated(500) + QStringLiteral("t</refine>")
        << Blocks{{"x", opener.repeated(499) + QStringLiteral("t"), "y"}} << QString();
}

void TestTaggedOutputParser::refine()
{
    QFETCH(QString, text);
    QFETCH(Blocks, blocks);
    QFETCH(QString, explanation);

    const TaggedOutputParser::RefineOutput output = TaggedOutputParser::parseRefineOutput(text);
    QCOMPARE(blocksOf(output.alternatives), blocks);
    QCOMPARE(output.explanation, explanation);
    // blocksOf() drops the ids, so a missing one would be noticed only here.
    for (const GrammarAlternative &alternative : output.alternatives)
        QVERIFY(!alternative.id.isNull());
}

void TestTaggedOutputParser::translate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<QString>("partial");
    QTest::addColumn<QString>("explanation");

    // This opener has no closing tag, so text put after it is an open block. Unless a row closes
    // it, such text is expected as partial and not among the blocks.
    const QString open = QStringLiteral("<translate label=\"L\" note=\"N\">");

    QTest::newRow("empty") << QString() << QString() << QString() << Blocks() << QString() << QString();
    QTest::newRow("full reply") << translateReply << "Spanish"
                                << "English"
                                << Blocks{{"Literal", "The cat is on the table.", "Word for word."},
                                          {"Casual", "The cat's on the table.", "Spoken."}}
                                << QString() << QStringLiteral("**gato** means *cat*.");
    // Languages are not trimmed, just like labels and notes, and the space before the end of the
    // meta tag is optional.
    QTest::newRow("meta without space before />") << QStringLiteral("<meta source=\" es \" target=\"en\"/>") << " es "
                                                  << "en" << Blocks() << QString() << QString();
    // The attribute order is fixed here too. A meta tag that does not fit leaves both languages
    // empty.
    QTest::newRow("meta attributes in the other order") << QStringLiteral("<meta target=\"en\" source=\"es\" />")
                                                        << QString() << QString() << Blocks() << QString() << QString();
    // The first meta tag wins, so languages already reported do not change when another one
    // arrives.
    QTest::newRow("second meta ignored") << QStringLiteral(
        "<meta source=\"es\" target=\"en\"/><meta source=\"fr\" target=\"de\"/>")
                                         << "es"
                                         << "en" << Blocks() << QString() << QString();
    QTest::newRow("open block") << open + QStringLiteral(" The cat is ") << QString() << QString() << Blocks()
                                << QStringLiteral("The cat is") << QString();
    QTest::newRow("open block with empty tail") << open << QString() << QString() << Blocks() << QString() << QString();
    // A growing reply can stop in the middle of its closing tag. An end of the text that could
    // begin that tag is cut off and the remainder trimmed: "cat </tr" loses "</tr", then the
    // space, and leaves "cat".
    QTest::newRow("partial closing tag <")
        << open + QStringLiteral("cat<") << QString() << QString() << Blocks() << "cat" << QString();
    QTest::newRow("partial closing tag </tr")
        << open + QStringLiteral("cat </tr") << QString() << QString() << Blocks() << "cat" << QString();
    QTest::newRow("partial closing tag </translate")
        << open + QStringLiteral("cat</translate") << QString() << QString() << Blocks() << "cat" << QString();
    // The text from the bracket on is "< d", which cannot be the start of the closing tag, so
    // nothing is cut.
    QTest::newRow("a < that starts no closing tag stays")
        << open + QStringLiteral("3 < d") << QString() << QString() << Blocks() << "3 < d" << QString();
    QTest::newRow("earlier < inside the text stays")
        << open + QStringLiteral("a <b> c </transl") << QString() << QString() << Blocks() << "a <b> c" << QString();
    // The closed block appears only as an alternative; partial text is what follows the opener
    // that is still open.
    QTest::newRow("closed then open") << QStringLiteral("<translate label=\"A\" note=\"n\">one</translate>\n") + open
            + QStringLiteral("tw") << QString()
                                      << QString() << Blocks{{"A", "one", "n"}} << "tw" << QString();
    QTest::newRow("empty closed block dropped")
        << QStringLiteral(
               "<translate label=\"A\" note=\"n\">\n</translate><translate label=\"B\" note=\"m\">b</translate>")
        << QString() << QString() << Blocks{{"B", "b", "m"}} << QString() << QString();
    // The separator is looked for in the whole text, without regard to blocks. So "why" is both
    // part of the open block and the explanation.
    QTest::newRow("open block with a separator inside")
        << open + QStringLiteral("cat\n---\nwhy") << QString() << QString() << Blocks()
        << QStringLiteral("cat\n---\nwhy") << QStringLiteral("why");
    QTest::newRow("lone surrogate in an open block")
        << QStringLiteral("<meta source=\"es\" target=\"en\"/>") + open + QStringLiteral("x") + QChar(0xDC00) << "es"
        << "en" << Blocks() << QStringLiteral("x\uFFFD") << QString();
}

void TestTaggedOutputParser::translate()
{
    QFETCH(QString, text);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(Blocks, blocks);
    QFETCH(QString, partial);
    QFETCH(QString, explanation);

    const RichTranslationResponse response = TaggedOutputParser::parseTranslateOutput(text);
    QCOMPARE(response.sourceLanguage, source);
    QCOMPARE(response.targetLanguage, target);
    QCOMPARE(blocksOf(response.alternatives), blocks);
    QCOMPARE(response.partialTranslation, partial);
    QCOMPARE(response.explanation, explanation);
}

void TestTaggedOutputParser::explanation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("explanation");

    QTest::newRow("none") << QStringLiteral("no separator - -- here") << QString();
    // A --- on a line of its own is preferred wherever it stands. Starting after the first ---
    // that a line feed follows would give "A\n---\nB" instead of "B".
    QTest::newRow("line separator wins over an earlier bare one")
        << QStringLiteral("---\nA\n---\nB") << QStringLiteral("B");
    // Without a separator on its own line a looser form is accepted, with a line feed on just one
    // side of the dashes. Nothing follows them here, so the explanation is empty.
    QTest::newRow("ends in \\n---") << QStringLiteral("x\n---") << QString();
    QTest::newRow("mid-line ---\\n") << QStringLiteral("abc---\ndef ") << QStringLiteral("def");
    QTest::newRow("\\n--- without line feed after") << QStringLiteral("abc\n--- tail \n") << QStringLiteral("tail");
    // The first line separator decides, and later ones stay in the explanation.
    QTest::newRow("trimmed, inner separators kept")
        << QStringLiteral("a\n---\n\n  why\n---\nmore  \n") << QStringLiteral("why\n---\nmore");
    // The CR after the dashes keeps them from standing between two line feeds, so the looser form
    // applies. It leaves the line break in front of "why", which trimming removes.
    QTest::newRow("CRLF line separator") << QStringLiteral("a\r\n---\r\nwhy") << QStringLiteral("\r\nwhy").trimmed();
}

void TestTaggedOutputParser::explanation()
{
    QFETCH(QString, text);
    QFETCH(QString, explanation);
    // The explanation does not depend on any tags, so the direct call and both parsers must agree
    // on every row.
    QCOMPARE(TaggedOutputParser::explanation(text), explanation);
    QCOMPARE(TaggedOutputParser::parseRefineOutput(text).explanation, explanation);
    QCOMPARE(TaggedOutputParser::parseTranslateOutput(text).explanation, explanation);
}

void TestTaggedOutputParser::everyPrefixGrows_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("refine") << refineReply;
    QTest::newRow("translate") << translateReply;
    // The emoji takes two UTF-16 code units, so one of the prefixes ends between them.
    QTest::newRow("translate, multi-line blocks") << QStringLiteral(
        "<meta source=\"English\" target=\"日本語\"/>\n<translate label=\"一\" note=\"丁寧\">猫が\nテーブルの上に"
        "います。</translate>\n<translate label=\"二\" note=\"\">猫はテーブルにいる。</translate>\n---\n説明 😀\n");
}

// Any prefix of a well-formed answer gives a result that the longer prefixes only extend,
// and an open block never shows part of its closing tag.
void TestTaggedOutputParser::everyPrefixGrows()
{
    QFETCH(QString, reply);

    Blocks previousRefine;
    Blocks previousTranslate;
    // Runs from the empty prefix to the complete reply, hence the <=. Each reply goes through both
    // parsers, and the one whose tags do not occur in it simply finds no blocks.
    for (qsizetype length = 0; length <= reply.size(); ++length) {
        const QString prefix = reply.left(length);
        const Blocks refine = blocksOf(TaggedOutputParser::parseRefineOutput(prefix).alternatives);
        const RichTranslationResponse translate = TaggedOutputParser::parseTranslateOutput(prefix);
        const Blocks translated = blocksOf(translate.alternatives);

        // The earlier blocks must be the start of the new list. If the list shrank, mid() would
        // return fewer blocks than before and the comparison would fail.
        QVERIFY2(refine.mid(0, previousRefine.size()) == previousRefine, qPrintable(prefix));
        QVERIFY2(translated.mid(0, previousTranslate.size()) == previousTranslate, qPrintable(prefix));
        // This holds only because no reply in the rows has a < inside a block. A new row with one
        // would fail here even if it were parsed correctly.
        QVERIFY2(!translate.partialTranslation.contains(QLatin1Char('<')), qPrintable(prefix));
        previousRefine = refine;
        previousTranslate = translated;
    }
    // At least one parser has to find a block, or the loop would have compared nothing but empty
    // lists.
    QVERIFY(!previousRefine.isEmpty() || !previousTranslate.isEmpty());
}

void TestTaggedOutputParser::idsAreNewOnEveryParse()
{
    const RichTranslationResponse first = TaggedOutputParser::parseTranslateOutput(translateReply);
    const RichTranslationResponse second = TaggedOutputParser::parseTranslateOutput(translateReply);
    // The contents are compared first, so different ids cannot come from different blocks. Ids
    // must differ between two parses and also between the blocks of one parse.
    QCOMPARE(blocksOf(first.alternatives), blocksOf(second.alternatives));
    QVERIFY(first.alternatives.at(0).id != second.alternatives.at(0).id);
    QVERIFY(first.alternatives.at(0).id != first.alternatives.at(1).id);
}

void TestTaggedOutputParser::unclosedOpenersReadAsAFullScanWould()
{
    // The blocks of every streamed prefix of a reply full of openers without closing tags,
    // broken openers and stray closing tags equal those of a plain scan of the whole prefix.
    static const QRegularExpression fullScan(
        QStringLiteral(R"re(<refine\s+label="([^"]*?)"\s+note="([^"]*?)">(.*?)</refine>)re"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
    // The part with U+3000 needs the Unicode option of the pattern, without which \s would not
    // match that space. The opener that breaks off after "open" leaves its quote unclosed, so its
    // label runs on to the next quote, and the pattern fails there unless white space follows.
    const QStringList parts{QStringLiteral("<refine label=\"L\" note=\"N\">"),
                            QStringLiteral("<refine label=\"open"),
                            QStringLiteral("</refine>"),
                            QStringLiteral("<refine\u3000label=\"S\"\nnote=\"\">b"),
                            QStringLiteral(" words "),
                            QStringLiteral("<refine label=\"Q\" note=\"q\" >")};
    QString reply;
    for (int i = 0; reply.size() < 6000; ++i)
        reply += parts.at((i * 7 + i / 5) % parts.size());
    // Steps of 64 do not line up with the parts, so the prefixes end at many different places,
    // also in the middle of a tag.
    for (qsizetype end = 0; end <= reply.size(); end += 64) {
        const QString prefix = reply.left(end);
        Blocks expected;
        // globalMatch() goes on after the end of the previous match, so an opener inside the
        // contents of a block does not start a block of its own.
        auto matches = fullScan.globalMatch(prefix);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // Group 3, the contents, goes before group 2, the note, to give the order of
            // blocksOf(). Blank contents are skipped because the parser drops such blocks.
            if (!match.captured(3).trimmed().isEmpty())
                expected.append({match.captured(1), match.captured(3).trimmed(), match.captured(2)});
        }
        QCOMPARE(blocksOf(TaggedOutputParser::parseRefineOutput(prefix).alternatives), expected);
    }
    // Makes sure that the comparisons were about real blocks and not about empty lists.
    QVERIFY(TaggedOutputParser::parseRefineOutput(reply).alternatives.size() > 10);
}

void TestTaggedOutputParser::streamedEqualsWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");

    const QString opener = QStringLiteral("<translate label=\"L\" note=\"N\">");
    // Several of these replies can mislead a stream that holds on to early results. In the row
    // with dashes, a loose --- marks the explanation until a separator on its own line arrives and
    // takes over, so an explanation already returned has to be replaced.
    const QList<QPair<const char *, QString>> replies{
        {"grammar fixture", fixture(QStringLiteral("grammar.txt"))},
        {"rich translation fixture", fixture(QStringLiteral("translate_rich.txt"))},
        {"spanish translation fixture", fixture(QStringLiteral("translate_rich.Spanish.txt"))},
        {"refine reply", refineReply},
        {"translate reply", translateReply},
        {"dashes at every place", QStringLiteral("a---b\n---c---\nd\n---\ne\n----\n")},
        {"only an open separator", QStringLiteral("<refine label=\"A\" note=\"n\">a</refine>\n---")},
        {"open translation at the end", translateReply + opener + QStringLiteral("still wri</transl")},
        {"block closed after a stray closing tag",
         QStringLiteral("</refine><refine label=\"A\" note=\"n\">a</refine></refine>")},
        {"broken opener before a good one",
         QStringLiteral("<translate label=\"A\">x</translate>") + opener + QStringLiteral("y</translate>")},
        {"meta late", opener + QStringLiteral("a</translate><meta source=\"es\" target=\"en\"/>")},
        {"meta broken, then good", QStringLiteral("<meta source=\"a\"/><meta source=\"es\"  target=\"en\" />")},
        {"pair of surrogates and a lone one",
         QStringLiteral("<refine label=\"\U0001F600\" note=\"n\">a") + QChar(0xD800)
             + QStringLiteral("\U0001F600</refine>\n---\n\U0001F600")},
        {"crlf", QString(refineReply).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))},
    };
    for (const auto &[name, text] : replies) {
        // A fixture that could not be read arrives as an empty text. Stopping here keeps its rows
        // from passing without having tested anything.
        QVERIFY2(!text.isEmpty(), name);
        // A chunk of 1 visits every prefix from the first character on, with cuts inside tags and
        // surrogate pairs. Chunks of 7 and 64 jump further, so that a single update can bring
        // several tags at once.
        for (const int chunk : {1, 7, 64})
            QTest::addRow("%s, %d", name, chunk) << text << chunk;
    }
}

void TestTaggedOutputParser::streamedEqualsWhole()
{
    QFETCH(QString, text);
    QFETCH(int, chunk);

    // Both streams live through the whole loop, because what they carry from one update to the
    // next is what is tested here. Each text is given to both, whichever tags it has.
    TaggedOutputParser::RefineStream refine;
    TaggedOutputParser::TranslateStream translate;
    // left() returns the whole text once end is past its size, and the exit check comes after the
    // comparisons. With 10 characters and a chunk of 7 the prefixes have 7 and 10 characters, so
    // the complete text is compared too.
    for (qsizetype end = chunk;; end += chunk) {
        const QString prefix = text.left(end);
        QCOMPARE(summaryOf(refine.update(prefix)), summaryOf(TaggedOutputParser::parseRefineOutput(prefix)));
        QCOMPARE(summaryOf(translate.update(prefix)), summaryOf(TaggedOutputParser::parseTranslateOutput(prefix)));
        if (end >= text.size())
            break;
    }
}

void TestTaggedOutputParser::streamStartsOverOnANewReply()
{
    TaggedOutputParser::RefineStream refine;
    refine.update(refineReply);
    // Both texts begin with the same opener up to the label, but this one does not continue the
    // first. The stream has to notice that by itself and drop its old blocks and explanation,
    // since no reset is called.
    const QString other = QStringLiteral("<refine label=\"B\" note=\"m\">b</refine>");
    QCOMPARE(summaryOf(refine.update(other)), summaryOf(TaggedOutputParser::parseRefineOutput(other)));
    TaggedOutputParser::TranslateStream translate;
    translate.update(translateReply);
    // An empty text starts over as well and must give the same as a default-constructed response,
    // with no language left from the reply before.
    QCOMPARE(summaryOf(translate.update(QString())), summaryOf(RichTranslationResponse()));
}

void TestTaggedOutputParser::languagesSurviveEverySplit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("split");

    // Emoji before the meta, inside it, and in the blocks: every split, inside each pair too.
    const QString emoji = QStringLiteral("\U0001F600");
    // The meta row replaces only the first line of the reply. The last row copies the reply
    // because replace() changes its object; only "The cat is" has "cat" followed by a space, so
    // one place gets two emoji in a row.
    const QList<QPair<const char *, QString>> replies{
        {"emoji first", emoji + QStringLiteral("\n") + translateReply},
        {"emoji right before the meta", emoji + translateReply},
        {"emoji in the meta",
         QStringLiteral("<meta source=\"") + emoji + QStringLiteral("\" target=\"English\" />\n")
             + translateReply.mid(translateReply.indexOf(QLatin1Char('\n')) + 1)},
        {"emoji in a block", QString(translateReply).replace(QStringLiteral("cat "), emoji + emoji)},
    };
    for (const auto &[name, text] : replies) {
        // The split is the number of code units before the cut and runs from 1 to size - 1, so
        // neither side is empty. If the unit right after the cut is a low surrogate, its other
        // half is the last one before it, and the row name says so.
        for (int split = 1; split < text.size(); ++split)
            QTest::addRow("%s, split at %d%s", name, split, text.at(split).isLowSurrogate() ? " (inside a pair)" : "")
                << text << split;
    }
}

void TestTaggedOutputParser::languagesSurviveEverySplit()
{
    QFETCH(QString, text);
    QFETCH(int, split);

    const RichTranslationResponse whole = TaggedOutputParser::parseTranslateOutput(text);
    // The comparisons would also pass if both results lacked a language, so the whole parse must
    // have found one first.
    QVERIFY(!whole.sourceLanguage.isEmpty());
    TaggedOutputParser::TranslateStream translate;
    // If the cut is inside a pair, this text ends in a lone surrogate, which reads as U+FFFD. The
    // next update turns it into an emoji, so nothing that depends on the replacement character may
    // be carried over.
    translate.update(text.left(split));
    // One code unit more, then the rest: the pair may be completed by either.
    translate.update(text.left(split + 1));
    // When split is size - 1, the update before already had the complete text. This one then
    // repeats it and must still return the full result.
    QCOMPARE(summaryOf(translate.update(text)), summaryOf(whole));
    TaggedOutputParser::TranslateStream twoPieces;
    // The first stream has already seen the complete text, so a fresh one is used to jump from the
    // cut to the end in a single step.
    twoPieces.update(text.left(split));
    QCOMPARE(summaryOf(twoPieces.update(text)), summaryOf(whole));
}

// No GUI application is created, so the tests need no display. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestTaggedOutputParser)
#include "tst_taggedoutputparser.moc"

/*
 * Checks that Markdown text turns into styled paragraphs and tables, and that streaming gives the
 * same result as rendering the whole text at once. render produces an AttributedContent whose
 * blocks are read directly for text, fonts, margins and table cells. The streaming tests feed
 * growing prefixes to one Incremental, whose result is compared with a fresh render or handed to
 * an AttributedDocumentWriter that edits a QTextDocument. The slots share no mutable state, just
 * the constant Fixture; Qt Test fills a test's rows from the slot of the same name ending in _data
 * before running it.
 */
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/PanelStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QtTest>

using namespace MarkdownAttributedRenderer;

namespace {

// Mixes a heading, inline marks, list items, a rule and a table, with line breaks at both ends
// that render trims. The last table row has a third cell under a two-column header, to show that a
// surplus cell is dropped. plainString spells out the rendered text in full, so a change here
// needs one there; the streaming tests also cut this text at arbitrary points.
const QString Fixture = QStringLiteral("\n\n# Title\n"
                                       "Some **bold** and *italic* text with `code`.\n"
                                       "\n"
                                       "- first\n"
                                       "  - nested *item*\n"
                                       "12. twelfth\n"
                                       "---\n"
                                       "| Word | Meaning |\n"
                                       "|:---|---:|\n"
                                       "| chat | cat |\n"
                                       "| un | one | extra |\n"
                                       "after the table\n\n");

} // namespace

class TestMarkdownAttributedRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainString();
    void lineClasses_data();
    void lineClasses();
    void tableSeparator_data();
    void tableSeparator();
    void tableCells_data();
    void tableCells();
    void table();
    void inlineRuns();
    void links_data();
    void links();
    void incrementalMatchesFullRender_data();
    void incrementalMatchesFullRender();
    void writerRewritesOnlyTheTail_data();
    void writerRewritesOnlyTheTail();
    void documentSpacing_data();
    void documentSpacing();
};

void TestMarkdownAttributedRenderer::plainString()
{
    // List indents live in the paragraph format and not in the string, so the nested item starts
    // with the same bullet and two spaces as its parent. The rule leaves an empty line, the
    // separator row leaves nothing, and the cells follow one another row by row, each closed by a
    // line break.
    const AttributedContent content = render(Fixture, Qt::black, 13);
    QCOMPARE(content.string(),
             QStringLiteral("Title\n"
                            "Some bold and italic text with code.\n"
                            "\n"
                            "\u2022  first\n"
                            "\u2022  nested item\n"
                            "12.  twelfth\n"
                            "\n"
                            "Word\nMeaning\nchat\ncat\nun\none\n"
                            "after the table"));
    // Line breaks at both ends are trimmed first; nothing else is left of these.
    QVERIFY(render(QString(), Qt::black, 13).string().isEmpty());
    QVERIFY(render("\n\n\n", Qt::black, 13).string().isEmpty());
    // CR LF reads as LF: the marks are rendered, no line gains a blank one, a table is found.
    QCOMPARE(render("# Why\r\n**so** `x`\r\n\r\n| A |\r\n|---|\r\n| y |\r\n", Qt::black, 13).string(),
             QStringLiteral("Why\nso x\n\nA\ny\n"));
    // A table at the end leaves the text ending with a line break.
    QCOMPARE(render("| A |\n|---|\n| x |\n", Qt::black, 13).string(), QStringLiteral("A\nx\n"));
}

// The size column is the body size given to render, fontSize the size expected for the line.
// Headings grow in proportion to the body: 18 at 13 becomes 18 * 26 / 13 = 36 at 26, while their
// top margin stays 4 at both sizes.
void TestMarkdownAttributedRenderer::lineClasses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<qreal>("fontSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("firstLineIndent");
    QTest::addColumn<qreal>("topMargin");
    QTest::newRow("h1") << "# Title" << 13.0 << 18.0 << true << "Title" << 0.0 << 4.0;
    QTest::newRow("h4") << "#### Small" << 13.0 << 15.0 << true << "Small" << 0.0 << 4.0;
    QTest::newRow("h1 at 26") << "# Title" << 26.0 << 36.0 << true << "Title" << 0.0 << 4.0;
    QTest::newRow("five marks") << "##### Not" << 13.0 << 13.0 << false << "##### Not" << 0.0 << 0.0;
    QTest::newRow("no space after mark") << "#Tag" << 13.0 << 13.0 << false << "#Tag" << 0.0 << 0.0;
    QTest::newRow("bullet") << "- item" << 13.0 << 13.0 << false << QStringLiteral("\u2022  item") << 0.0 << 0.0;
    // A full pair of leading spaces adds 16 to the indent: three spaces hold one pair and give 16,
    // the four of the numbered row below give 32. A leading tab adds nothing.
    QTest::newRow("bullet three spaces") << "   * item" << 13.0 << 13.0 << false << QStringLiteral("\u2022  item")
                                         << 16.0 << 0.0;
    QTest::newRow("bullet tab") << "\t- item" << 13.0 << 13.0 << false << QStringLiteral("\u2022  item") << 0.0 << 0.0;
    QTest::newRow("numbered") << "    12. item" << 13.0 << 13.0 << false << "12.  item" << 32.0 << 0.0;
    // A numbered item needs its digits followed by a full stop and a space. Without either, the
    // line stays an ordinary paragraph and keeps its text as typed.
    QTest::newRow("number paren") << "3) item" << 13.0 << 13.0 << false << "3) item" << 0.0 << 0.0;
    QTest::newRow("number without space") << "3.item" << 13.0 << 13.0 << false << "3.item" << 0.0 << 0.0;
    // A rule becomes an empty paragraph in a 4 pixel font, so it takes less height than a line of
    // text.
    QTest::newRow("rule") << "***" << 13.0 << 4.0 << false << "" << 0.0 << 0.0;
    // Spaces are used because a truly empty first line would be trimmed as a leading line break,
    // leaving one block where the test expects two.
    QTest::newRow("blank") << "   " << 13.0 << 4.0 << false << "" << 0.0 << 0.0;
    // Three marks make a rule; a fourth turns the line back into text.
    QTest::newRow("four dashes") << "----" << 13.0 << 13.0 << false << "----" << 0.0 << 0.0;
    // A lone surrogate is read as U+FFFD and leaves the line's class alone.
    const QString lone(QChar(0xD800));
    const QString replaced(QChar::ReplacementCharacter);
    QTest::newRow("heading, lone surrogate") << "# T" + lone << 13.0 << 18.0 << true << "T" + replaced << 0.0 << 4.0;
    QTest::newRow("numbered, lone surrogate")
        << "12. " + lone + "x" << 13.0 << 13.0 << false << "12.  " + replaced + "x" << 0.0 << 0.0;
}

void TestMarkdownAttributedRenderer::lineClasses()
{
    QFETCH(QString, line);
    QFETCH(qreal, size);
    QFETCH(qreal, fontSize);
    QFETCH(bool, bold);
    QFETCH(QString, text);
    QFETCH(qreal, firstLineIndent);
    QFETCH(qreal, topMargin);
    // A second line shows that the break carries the line's attributes.
    const AttributedContent content = render(line + "\nnext", Qt::black, size);
    // QCOMPARE leaves the function on failure, so checking the count first keeps the two block
    // indexes below in range.
    QCOMPARE(content.blocks.size(), 2);
    const AttributedParagraph &p = content.blocks[0].paragraph;
    QCOMPARE(p.text(), text);
    QVERIFY(p.terminated);
    QVERIFY(!content.blocks[1].paragraph.terminated);
    // A font's pixel size is a whole number, so the expected size is rounded before the
    // comparison.
    QCOMPARE(p.breakFormat.font().pixelSize(), qRound(fontSize));
    QCOMPARE(p.breakFormat.fontWeight() == QFont::Bold, bold);
    QCOMPARE(p.blockFormat.bottomMargin(), 6.0);
    QCOMPARE(p.blockFormat.topMargin(), topMargin);
    // The first line starts at the indent; wrapped lines start after the marker.
    QCOMPARE(p.blockFormat.leftMargin() + p.blockFormat.textIndent(), firstLineIndent);
    // List rows alone have a marker run. The prefix "12." picks the numbered ones; "3) item" and
    // "3.item" are paragraphs without a marker and must not enter this branch.
    if (text.startsWith(QStringLiteral("\u2022")) || text.startsWith(QLatin1String("12."))) {
        // Wrapped lines start after the marker drawn in the line's font.
        const QString marker = p.runs.first().text;
        QVERIFY(marker.endsWith(QLatin1String("  ")));
        QCOMPARE(p.blockFormat.leftMargin() - firstLineIndent,
                 QFontMetricsF(PanelStyle::systemFont(fontSize)).horizontalAdvance(marker));
        // Marker and item text are separate runs because their colours differ: the marker takes
        // the secondary label colour, the text the colour passed to render.
        QCOMPARE(p.runs.first().format.foreground().color(), PanelStyle::secondaryLabelColor());
        QCOMPARE(p.runs.last().format.foreground().color(), QColor(Qt::black));
    }
}

void TestMarkdownAttributedRenderer::tableSeparator_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("dashes") << "|---|---|" << true;
    // Blanks around the line and inside the cells are accepted, as are alignment colons on either
    // side of the dashes.
    QTest::newRow("colons and spaces") << "  | :-- | --: |\t" << true;
    QTest::newRow("short dashes") << "|-|-|" << true;
    // At least one dash is needed, so a row of empty cells is not mistaken for a separator.
    QTest::newRow("no dash") << "| | |" << false;
    QTest::newRow("letter") << "|-a-|" << false;
    QTest::newRow("no closing pipe") << "|---" << false;
    // The check expects a line whose ending is already gone, and a leftover carriage return makes
    // it fail. As render does find a table in CR LF text, line endings have to be normalised
    // before lines get here.
    QTest::newRow("carriage return") << "|---|\r" << false;
}

void TestMarkdownAttributedRenderer::tableSeparator()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(isTableSeparator(line), expected);
}

void TestMarkdownAttributedRenderer::tableCells_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("two") << "| a | b |" << QStringList{"a", "b"};
    // An empty cell between two pipes is kept, so the cells after it stay in their columns. The
    // outer pipes add no cells, and a lone pipe gives one empty cell, not an empty list.
    QTest::newRow("empty middle") << "|a||c|" << QStringList{"a", "", "c"};
    QTest::newRow("single pipe") << "|" << QStringList{""};
    QTest::newRow("tabs trimmed") << "|\ta\t|" << QStringList{"a"};
}

void TestMarkdownAttributedRenderer::tableCells()
{
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    // The namespace has to be written out: inside this slot the plain name tableCells finds the
    // slot itself, which hides the function brought in by the using directive.
    QCOMPARE(MarkdownAttributedRenderer::tableCells(line), cells);
}

void TestMarkdownAttributedRenderer::table()
{
    // The header fixes the table at 2 columns, so the row with x is padded and w is dropped. The
    // first separator is consumed, which leaves four rows: the header, x, the second separator and
    // y. The line "end" has no pipes and becomes the second block.
    const AttributedContent content =
        render("| A | B |\n|---|---|\n| x |\n|---|---|\n| **y** | z | w |\nend", Qt::black, 13);
    QCOMPARE(content.blocks.size(), 2);
    QVERIFY(content.blocks[0].isTable);
    const AttributedTable &table = content.blocks[0].table;
    QCOMPARE(table.columns, 2);
    QCOMPARE(table.rows.size(), 4);
    // Short rows get single-space cells; a second separator is an ordinary row.
    QCOMPARE(table.rows[1][1].text(), QStringLiteral(" "));
    QCOMPARE(table.rows[2][0].text(), QStringLiteral("---"));
    QCOMPARE(table.rows[3][0].text(), QStringLiteral("y"));
    QCOMPARE(table.rows[3][0].runs[0].format.fontWeight(), int(QFont::Bold));
    // Header runs are bold; the header's break keeps the semibold of its attributes.
    QCOMPARE(table.rows[0][0].runs[0].format.fontWeight(), int(QFont::Bold));
    QCOMPARE(table.rows[0][0].breakFormat.fontWeight(), int(QFont::DemiBold));
    QCOMPARE(table.rows[1][0].runs[0].format.fontWeight(), int(QFont::Normal));
    QCOMPARE(content.string(), QStringLiteral("A\nB\nx\n \n---\n---\ny\nz\nend"));
    QCOMPARE(table.headerBackground, PanelStyle::controlBackgroundColor());
    QCOMPARE(table.borderColor, PanelStyle::separatorColor());
    QCOMPARE(table.padding, 6.0);
    QCOMPARE(table.border, 0.5);
    // Cells have no paragraph spacing; each ends with a line break.
    for (const auto &row : table.rows) {
        for (const AttributedParagraph &cell : row) {
            QVERIFY(cell.terminated);
            QCOMPARE(cell.blockFormat.bottomMargin(), 0.0);
        }
    }

    // Without a separator right after the header there is no table.
    QCOMPARE(render("| A |\ntext\n| B |", Qt::black, 13).blocks.size(), 3);
}

void TestMarkdownAttributedRenderer::inlineRuns()
{
    // Text is split into runs wherever the format changes, and the spaces between marked words are
    // runs too: "a ", "b", " ", "c", " ", "d", " ", "e" make 8. The marked words therefore sit at
    // the odd indexes.
    const AttributedContent content = render("a **b** *c* `d` ~~e~~", Qt::black, 13);
    const QList<AttributedRun> &runs = content.blocks[0].paragraph.runs;
    QCOMPARE(runs.size(), 8);
    QCOMPARE(runs[1].text, QStringLiteral("b"));
    QCOMPARE(runs[1].format.fontWeight(), int(QFont::Bold));
    QCOMPARE(runs[3].text, QStringLiteral("c"));
    QVERIFY(runs[3].format.fontItalic());
    QCOMPARE(runs[5].text, QStringLiteral("d"));
    QVERIFY(runs[5].format.fontFixedPitch());
    QCOMPARE(runs[7].text, QStringLiteral("e"));
    QVERIFY(runs[7].format.fontStrikeOut());
    for (const AttributedRun &run : runs)
        QCOMPARE(run.format.font().pixelSize(), 13);

    // A heading forces bold on every run.
    const AttributedContent heading = render("## a *b*", Qt::black, 13);
    for (const AttributedRun &run : heading.blocks[0].paragraph.runs)
        QCOMPARE(run.format.fontWeight(), int(QFont::Bold));
}

// An empty href means that the link is refused and its text stays as plain text. The rows that
// keep their link use http or https and have no user part before the host.
void TestMarkdownAttributedRenderer::links_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("href");
    QTest::newRow("https") << "[x](https://example.com/p)"
                           << "https://example.com/p";
    // The scheme is matched without regard to case and comes out in lower case.
    QTest::newRow("upper-case scheme") << "[x](HTTP://example.com)"
                                       << "http://example.com";
    QTest::newRow("mail") << "[x](mailto:a@b.c)"
                          << "";
    QTest::newRow("file") << "[x](file:///etc/passwd)"
                          << "";
    QTest::newRow("relative") << "[x](/path)"
                              << "";
    QTest::newRow("user name") << "[x](https://user@example.com)"
                               << "";
    // An @ with nothing before it is enough to drop the link, so a test for a non-empty user name
    // would not do.
    QTest::newRow("empty user part") << "[x](https://@example.com)"
                                     << "";
    QTest::newRow("custom scheme") << "[x](corvane://open)"
                                   << "";
}

void TestMarkdownAttributedRenderer::links()
{
    QFETCH(QString, markdown);
    QFETCH(QString, href);
    const AttributedContent content = render(markdown, Qt::black, 13);
    const AttributedRun &run = content.blocks[0].paragraph.runs[0];
    QCOMPARE(run.text, QStringLiteral("x"));
    // Both properties are checked because a format can be marked as an anchor and still have an
    // empty address. A refused link must have neither.
    QCOMPARE(run.format.isAnchor(), !href.isEmpty());
    QCOMPARE(run.format.anchorHref(), href);
}

void TestMarkdownAttributedRenderer::incrementalMatchesFullRender_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("17") << 17;
    QTest::newRow("64") << 64;
}

void TestMarkdownAttributedRenderer::incrementalMatchesFullRender()
{
    QFETCH(int, chunk);
    // Fixture ends in two line breaks, which are trimmed while they are the end of the prefix.
    // Once the appended table starts to arrive they lie inside the text and count again, so the
    // incremental result has to bring them back.
    const QString text = Fixture + QStringLiteral("| H |\n|---|\n| 1 |\n\n1. a\n2. b\n### End\n");
    // One Incremental serves the whole loop, as the test is about what carries over from one call
    // to the next; a new one for each prefix would have nothing to reuse.
    Incremental incremental(Qt::black, 13);
    // Running to size + chunk makes the last step cover the whole text exactly once, as left()
    // stops at the end. With 10 characters and chunks of 3 the ends are 3, 6, 9 and 12, and the
    // last prefix is complete.
    for (int end = chunk; end < text.size() + chunk; end += chunk) {
        const QString prefix = text.left(end);
        const AttributedContent &streamed = incremental.update(prefix);
        QVERIFY2(streamed == render(prefix, Qt::black, 13), qPrintable(prefix));
    }
    // A text that changes in the middle is rendered afresh where it changed.
    const QString edited = QString(text).replace(QStringLiteral("# Title"), QStringLiteral("Title"));
    QVERIFY(incremental.update(edited) == render(edited, Qt::black, 13));
}

void TestMarkdownAttributedRenderer::writerRewritesOnlyTheTail_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");
    const QString lines = Fixture + QStringLiteral("last line\nand more");
    QTest::newRow("lines, 5") << lines << 5;
    // Streamed tables grow in place, a row and a cell's text at a time.
    const QString tables = QStringLiteral("| A | B |\n|---|---|\n| one | two |\n| **three** | four |\n| five | six |\n"
                                          "between\n| C |\n|---|\n| 1 |\n| 2 |\n| 3 |");
    // Single characters stop the table at awkward points: a separator half typed, a row without
    // its last pipe, bold marks opened but not yet closed.
    QTest::newRow("tables, 1") << tables << 1;
    QTest::newRow("tables, 7") << tables << 7;
}

void TestMarkdownAttributedRenderer::writerRewritesOnlyTheTail()
{
    QFETCH(QString, text);
    QFETCH(int, chunk);
    QTextDocument streamed;
    // The document is declared before its writer and so outlives it. Writer and Incremental both
    // stay alive through the loop, because the small rewrites depend on comparing with the step
    // before.
    AttributedDocumentWriter writer(&streamed);
    Incremental incremental(Qt::black, 13);
    for (int end = chunk; end < text.size() + chunk; end += chunk) {
        writer.setContent(incremental.update(text.left(end)));
        // The bound is 3 blocks for the chunks used here: chunk / 2 is 2 for 5, 0 for 1 and 3 for
        // 7. It would start to rise with chunks of 8.
        QVERIFY(writer.lastRewrittenBlocks() <= qMax(3, chunk / 2));
    }
    QTextDocument fresh;
    // A temporary writer is enough, since the text it writes belongs to the document and remains
    // after the writer is gone.
    AttributedDocumentWriter(&fresh).setContent(render(text, Qt::black, 13));
    QCOMPARE(streamed.toPlainText(), fresh.toPlainText());
    QCOMPARE(streamed.blockCount(), fresh.blockCount());
    const QList<QTextFrame *> streamedFrames = streamed.rootFrame()->childFrames();
    const QList<QTextFrame *> freshFrames = fresh.rootFrame()->childFrames();
    // Tables are child frames of the root frame. Their number is compared before the loop, which
    // indexes both lists by the position in the fresh one.
    QCOMPARE(streamedFrames.size(), freshFrames.size());
    for (qsizetype i = 0; i < freshFrames.size(); ++i) {
        const auto *a = qobject_cast<QTextTable *>(streamedFrames[i]);
        const auto *b = qobject_cast<QTextTable *>(freshFrames[i]);
        QVERIFY(a && b);
        QCOMPARE(a->rows(), b->rows());
        QCOMPARE(a->columns(), b->columns());
        // Equal positions show that the table starts and ends at the same place in both documents,
        // which the plain text alone would not prove.
        QCOMPARE(a->firstPosition(), b->firstPosition());
        QCOMPARE(a->lastPosition(), b->lastPosition());
        QCOMPARE(a->format(), b->format());
        for (int r = 0; r < b->rows(); ++r) {
            for (int c = 0; c < b->columns(); ++c) {
                // A cell names its table by an object index that differs between documents.
                QTextCharFormat streamedCell = a->cellAt(r, c).format();
                QTextCharFormat freshCell = b->cellAt(r, c).format();
                streamedCell.clearProperty(QTextFormat::ObjectIndex);
                freshCell.clearProperty(QTextFormat::ObjectIndex);
                QCOMPARE(streamedCell, freshCell);
            }
        }
    }
    // Each block keeps the formats of a fresh render.
    for (QTextBlock a = streamed.begin(), b = fresh.begin(); a.isValid(); a = a.next(), b = b.next()) {
        QCOMPARE(a.blockFormat(), b.blockFormat());
        // Table cells name their table by an object index that differs between documents.
        QTextCharFormat streamedFormat = a.charFormat();
        QTextCharFormat freshFormat = b.charFormat();
        streamedFormat.clearProperty(QTextFormat::ObjectIndex);
        freshFormat.clearProperty(QTextFormat::ObjectIndex);
        QCOMPARE(streamedFormat, freshFormat);
    }
    // Equal content rewrites nothing.
    writer.setContent(render(text, Qt::black, 13));
    QCOMPARE(writer.lastRewrittenBlocks(), 0);
}

void TestMarkdownAttributedRenderer::documentSpacing_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<qreal>("gap");
    // Spacing after a paragraph (6) and spacing before a heading (4) add up.
    QTest::newRow("paragraph then heading") << "text\n# Heading" << 10.0;
    // A paragraph has no top margin, so what remains is the 6 below the heading.
    QTest::newRow("heading then paragraph") << "# Heading\ntext" << 6.0;
    QTest::newRow("two paragraphs") << "text\nmore" << 6.0;
    QTest::newRow("heading then heading") << "## One\n## Two" << 10.0;
}

void TestMarkdownAttributedRenderer::documentSpacing()
{
    QFETCH(QString, markdown);
    QFETCH(qreal, gap);
    QTextDocument document;
    document.setDocumentMargin(0);
    AttributedDocumentWriter writer(&document);
    // Streamed in two steps, so the second block is also written after the first one.
    writer.setContent(render(markdown.left(markdown.indexOf(u'\n')), Qt::black, 13));
    writer.setContent(render(markdown, Qt::black, 13));
    document.setTextWidth(400);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const QRectF first = layout->blockBoundingRect(document.firstBlock());
    const QRectF second = layout->blockBoundingRect(document.firstBlock().next());
    // The block rectangles leave out the paragraph margins, so the distance from one bottom to the
    // next top is the spacing itself.
    QCOMPARE(second.top() - first.bottom(), gap);
}

// Fonts and text layout need a GUI application object, which this macro creates before the tests
// run.
QTEST_MAIN(TestMarkdownAttributedRenderer)
#include "tst_markdownattributedrenderer.moc"

#include "panel/text/InlineLabel.h"
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/MarkdownTable.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/ResultTextView.h"
#include "panel/text/SelectableChatText.h"
#include "panel/text/WidgetDisposal.h"
#include "support/testenv.h"

#include "core/WindowFonts.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Records the links the views ask the desktop to open.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

QString describe(const MarkdownBlock &block)
{
    const QString text = InlineMarkdown::plainText(block.text);
    switch (block.kind) {
    case MarkdownBlock::Kind::Heading:
        return QStringLiteral("heading %1/%2 %3").arg(block.fontSize).arg(block.topPadding).arg(text);
    case MarkdownBlock::Kind::Divider:
        return QStringLiteral("divider");
    case MarkdownBlock::Kind::Bullet:
        return QStringLiteral("bullet %1 %2").arg(block.indent).arg(text);
    case MarkdownBlock::Kind::Numbered:
        return QStringLiteral("numbered %1 %2").arg(block.number, text);
    case MarkdownBlock::Kind::Paragraph:
        return QStringLiteral("paragraph ") + text;
    case MarkdownBlock::Kind::Spacer:
        return QStringLiteral("spacer");
    case MarkdownBlock::Kind::Table:
        return QStringLiteral("table ") + block.tableLines.join(u'/');
    }
    return {};
}

const QString LookFixture = QStringLiteral(
    "# Explanation\n"
    "## Why it changed\n"
    "The verb **agrees** with its *subject*; see [the guide](https://example.com/grammar).\n"
    "- Tense: `was` becomes `were`\n"
    "  - nested point with ~~old~~ new wording\n"
    "    - deeper still\n"
    "1. First numbered item\n"
    "10. Tenth item that is long enough to wrap across more than one line of the panel width\n"
    "---\n"
    "| Word | Meaning | Note |\n"
    "|---|---|---|\n"
    "| chat | cat | noun |\n"
    "| *chanter* | to sing | verb |\n"
    "\n"
    "Antidisestablishmentarianismsupercalifragilisticexpialidociouspneumonoultramicroscopicsilicovolcanoconiosis\n"
    "Non-Latin: \u043F\u0440\u0438\u0432\u0435\u0442 \u4E16\u754C \U0001F600");

QString fixture(const QString &name)
{
    QFile file(QStringLiteral(BACKEND_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A reply long enough for several pages of blocks, with a table in every section.
QString sections(int count)
{
    const QString section = QStringLiteral("## Section\n"
                                           "Words with **strong** marks and a [link](https://example.com/a).\n"
                                           "- a point that wraps in a narrow view because it runs on and on\n"
                                           "  - nested\n"
                                           "1. step\n"
                                           "| Word | Meaning |\n"
                                           "|---|---|\n"
                                           "| chat | cat |\n"
                                           "| chien | dog |\n"
                                           "\n"
                                           "A closing paragraph.\n\n");
    return section.repeated(count);
}

// Where each block's widget sits in the view, and how large it is.
QList<QRect> blockGeometries(const RenderedMarkdown &view)
{
    QList<QRect> geometries;
    for (qsizetype i = 0; i < view.shownBlocks().size(); ++i) {
        const QWidget *widget = view.blockWidget(int(i));
        geometries.append(QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()));
    }
    return geometries;
}

// Each block's widget: its class and the texts it shows.
QStringList shownTexts(const RenderedMarkdown &view)
{
    QStringList texts;
    for (qsizetype i = 0; i < view.shownBlocks().size(); ++i) {
        const QWidget *widget = view.blockWidget(int(i));
        if (!widget)
            return texts << QStringLiteral("missing");
        QString text = QString::fromLatin1(widget->metaObject()->className());
        if (const auto *label = qobject_cast<const InlineLabel *>(widget))
            text += u' ' + label->text();
        for (const InlineLabel *label : widget->findChildren<InlineLabel *>())
            text += u' ' + label->text();
        for (const QLabel *label : widget->findChildren<QLabel *>())
            text += u' ' + label->text();
        texts.append(text);
    }
    return texts;
}

} // namespace

// A pipe table of `rows` body rows and `columns` columns: the header "H0 | H1 ...", cells of
// one or two digits.
QString pipeTable(int rows, int columns)
{
    QStringList header;
    QStringList rule;
    for (int c = 0; c < columns; ++c) {
        header.append(QStringLiteral("H%1").arg(c));
        rule.append(QStringLiteral("---"));
    }
    QString text = u"| "_s + header.join(u" | "_s) + u" |\n| "_s + rule.join(u" | "_s) + u" |\n"_s;
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells.append(QString::number((r * 31 + c * 7) % 100));
        text += u"| "_s + cells.join(u" | "_s) + u" |\n"_s;
    }
    return text;
}

// The same as tab-separated rows, a row a line.
QString tabSeparated(int rows, int columns)
{
    QStringList lines;
    QStringList header;
    for (int c = 0; c < columns; ++c)
        header.append(QStringLiteral("H%1").arg(c));
    lines.append(header.join(u'\t'));
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells.append(QString::number((r * 31 + c * 7) % 100));
        lines.append(cells.join(u'\t'));
    }
    return lines.join(u'\n');
}

class TestRenderedMarkdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blocks_data();
    void blocks();
    void tableParse_data();
    void tableParse();
    void emptyTableShowsNothing();
    void longTableIsNotAWidgetPerCell();
    void longTableReadsAndCopiesAsText_data();
    void longTableReadsAndCopiesAsText();
    void longTableInChatIsLinesOfText_data();
    void longTableInChatIsLinesOfText();
    void longTableInChatIsLaidOutWhereSeen_data();
    void longTableInChatIsLaidOutWhereSeen();
    void streamingRebuildsOnlyTheTail();
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void ownerAsksHeightsAtTheViewsWidth();
    void followsWindowFonts();
    void onlyWebLinksOpen_data();
    void onlyWebLinksOpen();
    void look();
    void closedBlocksGoInTurns();
};

void TestRenderedMarkdown::blocks_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << "" << 13 << QStringList{"spacer"};
    QTest::newRow("trailing break") << "text\n" << 13 << QStringList{"paragraph text", "spacer"};
    QTest::newRow("heading levels") << "# A\n#### D" << 13 << QStringList{"heading 18/10 A", "heading 14/4 D"};
    QTest::newRow("heading at 26") << "# A\n## B" << 26 << QStringList{"heading 36/10 A", "heading 32/8 B"};
    QTest::newRow("heading keeps extra space") << "##  B" << 13 << QStringList{"heading 16/8  B"};
    QTest::newRow("not headings") << "##### Five\n#Tag" << 13 << QStringList{"paragraph ##### Five", "paragraph #Tag"};
    QTest::newRow("dividers") << "---\n----\n___" << 13 << QStringList{"divider", "paragraph ----", "divider"};
    QTest::newRow("bullets indented") << "- a\n  * b\n    - c\n     - d" << 13
                                      << QStringList{"bullet 0 a", "bullet 16 b", "bullet 32 c", "bullet 32 d"};
    QTest::newRow("numbered not indented")
        << "    10. ten\n10) no\n3.x" << 13 << QStringList{"numbered 10 ten", "paragraph 10) no", "paragraph 3.x"};
    QTest::newRow("table run") << "| a | b |\n |---|---| \n| 1 | 2 |\nafter" << 13
                               << QStringList{"table | a | b |/|---|---|/| 1 | 2 |", "paragraph after"};
    QTest::newRow("half-piped line breaks a run")
        << "| a |\n| b\n| c |" << 13 << QStringList{"table | a |", "paragraph | b", "table | c |"};
    QTest::newRow("inline marks") << "**bold** and `code`" << 13 << QStringList{"paragraph bold and code"};
    QTest::newRow("CR LF") << "# A\r\n**b** `c`\r\n- d\r\n| e |\r\n| f |" << 13
                           << QStringList{"heading 18/10 A", "paragraph b c", "bullet 0 d", "table | e |/| f |"};
    const QString lone(QChar(0xDC00));
    QTest::newRow("lone surrogates") << "## A" + lone + "\n- " + lone + "\n2. " + lone << 13
                                     << QStringList{QStringLiteral("heading 16/8 A\uFFFD"),
                                                    QStringLiteral("bullet 0 \uFFFD"),
                                                    QStringLiteral("numbered 2 \uFFFD")};
    QTest::newRow("space separators trimmed") << QStringLiteral("\u3000# A\u00A0\n\u00A0- b\n\u3000| c |\t") << 13
                                              << QStringList{"heading 18/10 A", "bullet 0 b", "table | c |"};
}

void TestRenderedMarkdown::blocks()
{
    QFETCH(QString, markdown);
    QFETCH(int, bodySize);
    QFETCH(QStringList, expected);
    QStringList actual;
    for (const MarkdownBlock &block : RenderedMarkdown::blocks(markdown, bodySize))
        actual << describe(block);
    QCOMPARE(actual, expected);
}

void TestRenderedMarkdown::tableParse_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::newRow("single line") << QStringList{"| a |"} << QStringList{} << QList<QStringList>{};
    QTest::newRow("separator anywhere") << QStringList{"| H | I |", "|---|:--:|", "| 1 | 2 |", "| - | - |", "| 3 | 4 |"}
                                        << QStringList{"H", "I"} << QList<QStringList>{{"1", "2"}, {"3", "4"}};
    QTest::newRow("padded and cut") << QStringList{"| H | I |", "| 1 |", "| 2 | 3 | 4 |"} << QStringList{"H", "I"}
                                    << QList<QStringList>{{"1", ""}, {"2", "3"}};
    QTest::newRow("outer pipe missing on one side")
        << QStringList{"H | I |", "| 1 | 2"} << QStringList{"H", "I"} << QList<QStringList>{{"1", "2"}};
}

void TestRenderedMarkdown::tableParse()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, header);
    QFETCH(QList<QStringList>, rows);
    const MarkdownTable::Parsed parsed = MarkdownTable::parse(lines);
    QCOMPARE(parsed.header, header);
    QCOMPARE(parsed.rows, rows);
}

void TestRenderedMarkdown::emptyTableShowsNothing()
{
    RenderedMarkdown view;
    view.setMarkdown("| alone |");
    view.show();
    QCOMPARE(view.shownBlocks().size(), 1);
    QWidget *table = view.blockWidget(0);
    QVERIFY(qobject_cast<MarkdownTable *>(table));
    QVERIFY(table->isHidden());

    // A header, a separator and two rows: one half-opacity divider between the body rows.
    MarkdownTable full({"| A | B |", "|---|---|", "| **1** | 2 |", "| 3 | 4 |"}, 13);
    QCOMPARE(full.parsed().rows.size(), 2);
    const QList<InlineLabel *> cells = full.findChildren<InlineLabel *>();
    QCOMPARE(cells.size(), 6);
    QCOMPARE(cells.at(2)->text(), QStringLiteral("1"));
    QCOMPARE(cells.at(2)->content().blocks[0].paragraph.runs[0].format.fontWeight(), int(QFont::Bold));
    QList<qreal> dividerAlphas;
    for (const QFrame *frame : full.findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (frame->height() <= 1 || frame->maximumHeight() == 1)
            dividerAlphas << frame->palette().color(QPalette::Window).alphaF();
    }
    const qreal separatorAlpha = PanelStyle::separatorColor().alphaF();
    QCOMPARE(dividerAlphas.size(), 2);
    QVERIFY(qFuzzyCompare(dividerAlphas.at(0), separatorAlpha));
    QVERIFY(qFuzzyCompare(dividerAlphas.at(1), separatorAlpha * 0.5));
}

// A table of 1,000 rows and 10 columns is a handful of widgets in the view, not 10,000 labels.
void TestRenderedMarkdown::longTableIsNotAWidgetPerCell()
{
    RenderedMarkdown view;
    view.resize(600, 400);
    view.show();
    view.setMarkdown(u"Before.\n\n"_s + pipeTable(1000, 10) + u"\nAfter."_s);
    view.flush();
    QCOMPARE(view.shownBlocks().size(), 5);
    QVERIFY2(view.findChildren<QWidget *>().size() < 40,
             qPrintable(QString::number(view.findChildren<QWidget *>().size())));
    // The table stays a bounded height; the paragraph after it is placed below it.
    QWidget *table = view.blockWidget(2);
    QVERIFY(table->height() < 600);
    QVERIFY(view.blockWidget(4)->mapTo(&view, QPoint()).y() >= table->mapTo(&view, QPoint()).y() + table->height());
}

// A table past the grid's size reads as text, every row of it, whether it came whole or grew
// piece by piece past the grid; a copy of it is tab-separated plain text, without the markers
// of a text document. A table within the size stays a grid.
void TestRenderedMarkdown::longTableReadsAndCopiesAsText_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("streamed");
    QTest::newRow("1000 x 10, whole") << 1000 << 10 << false;
    QTest::newRow("1000 x 10, streamed") << 1000 << 10 << true;
    QTest::newRow("just past the grid, streamed") << 60 << 4 << true;
    QTest::newRow("a grid") << 59 << 4 << true;
}

void TestRenderedMarkdown::longTableReadsAndCopiesAsText()
{
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(bool, streamed);
    const QString markdown = pipeTable(rows, columns).chopped(1);
    RenderedMarkdown view;
    view.resize(600, 400);
    view.show();
    if (streamed) {
        for (qsizetype end = 40; end < markdown.size(); end += 40) {
            view.setMarkdown(markdown.left(end));
            view.flush();
        }
    }
    view.setMarkdown(markdown);
    view.flush();
    QCOMPARE(view.shownBlocks().size(), 1);
    auto *table = qobject_cast<MarkdownTable *>(view.blockWidget(0));
    QVERIFY(table);
    const bool grid = columns * (rows + 1) <= MarkdownTable::MaxGridCells;
    QCOMPARE(table->findChildren<InlineLabel *>().size(), grid ? columns * (rows + 1) : 0);
    if (grid) {
        QVERIFY(!table->longText());
        return;
    }
    QPlainTextEdit *text = table->longText();
    QVERIFY(text);
    QVERIFY(text->isVisible());
    QCOMPARE(text->toPlainText(), tabSeparated(rows, columns));
    text->selectAll();
    text->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, tabSeparated(rows, columns));
    for (const QChar marker : {QChar(QChar::ParagraphSeparator), QChar(0xFDD0), QChar(0xFDD1)})
        QVERIFY(!copied.contains(marker));
}

// The chat text: a table past the grid's size is a paragraph a row (a text table of 11,000
// cells takes seconds to lay out), streamed or whole, and copies as tab-separated rows.
void TestRenderedMarkdown::longTableInChatIsLinesOfText_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("whole") << false;
    QTest::newRow("streamed") << true;
}

void TestRenderedMarkdown::longTableInChatIsLinesOfText()
{
    QFETCH(bool, streamed);
    const QString markdown = u"Numbers:\n\n"_s + pipeTable(1000, 10) + u"\nAfter."_s;
    SelectableChatText chat(QString(), true, 14, PanelStyle::labelColor(), false, false);
    chat.resize(600, 400);
    chat.show();
    if (streamed) {
        for (qsizetype end = 200; end < markdown.size(); end += 200) {
            chat.setText(markdown.left(end));
            chat.flush();
        }
    }
    chat.setText(markdown);
    chat.flush();
    QTextDocument *document = chat.textView()->document();
    QVERIFY(document->rootFrame()->childFrames().isEmpty());
    QVERIFY(chat.textView()->content() == MarkdownAttributedRenderer::render(markdown, PanelStyle::labelColor(), 14));
    const QString expected = u"Numbers:\n\n"_s + tabSeparated(1000, 10) + u"\n\nAfter."_s;
    QCOMPARE(chat.textView()->content().string(), expected);
    chat.textView()->selectAll();
    chat.textView()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // A small table stays a text table.
    chat.setText(pipeTable(3, 2));
    chat.flush();
    QCOMPARE(document->rootFrame()->childFrames().size(), 1);
}

// In the chat text a long table is a view of its own inside the message, of a bounded height,
// which lays out only the rows it shows: the message's document holds it as one object, not a
// paragraph a row. The message still selects and copies whole, the table as its rows.
void TestRenderedMarkdown::longTableInChatIsLaidOutWhereSeen_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("whole") << 0;
    QTest::newRow("streamed in 64-byte pieces") << 64;
}

void TestRenderedMarkdown::longTableInChatIsLaidOutWhereSeen()
{
    QFETCH(int, piece);
    const QString markdown = u"Numbers:\n\n"_s + pipeTable(1000, 10) + u"\nAfter."_s;
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *chat = new SelectableChatText(QString(), true, 14, PanelStyle::labelColor(), false, false);
    scroll.setWidget(chat);
    scroll.resize(600, 400);
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    for (qsizetype end = piece; piece > 0 && end < markdown.size(); end += piece) {
        chat->setText(markdown.left(end));
        chat->flush();
    }
    chat->setText(markdown);
    chat->flush();
    QCoreApplication::processEvents();

    ResultTextView *text = chat->textView();
    QVERIFY2(text->document()->blockCount() < 10, qPrintable(QString::number(text->document()->blockCount())));
    const QList<QPlainTextEdit *> tables = text->findChildren<QPlainTextEdit *>();
    QCOMPARE(tables.size(), 1);
    QPlainTextEdit *table = tables.first();
    QVERIFY(table->isVisible());
    QCOMPARE(table->toPlainText(), tabSeparated(1000, 10));

    // A bounded height, inside the message and above the paragraph after it.
    QVERIFY2(chat->height() < 600, qPrintable(QString::number(chat->height())));
    QTRY_COMPARE(chat->height(), chat->heightForWidth(chat->width()));
    const int narrow = text->heightForWidth(300);
    QVERIFY2(narrow > 0 && narrow < 600, qPrintable(QString::number(narrow)));
    const QRect tableRect(table->mapTo(chat, QPoint()), table->size());
    QVERIFY(tableRect.top() > 0 && tableRect.left() >= 0);
    QVERIFY(chat->rect().contains(tableRect));
    const QTextBlock after = text->document()->lastBlock();
    QCOMPARE(after.text(), u"After."_s);
    QVERIFY(text->document()->documentLayout()->blockBoundingRect(after).top() >= tableRect.bottom());

    // Set whole and drawn, it has laid out only about the lines it shows. (A streamed row is laid
    // out once as it is written, one row a piece.)
    table->grab();
    int laidOut = 0;
    for (QTextBlock row = table->document()->begin(); row.isValid(); row = row.next())
        laidOut += row.layout() && row.layout()->lineCount() > 0 ? 1 : 0;
    if (piece == 0)
        QVERIFY2(laidOut > 0 && laidOut < 100, qPrintable(QString::number(laidOut)));

    // The whole message copies with the table's rows, and the table shows it is in the selection.
    const QString expected = u"Numbers:\n\n"_s + tabSeparated(1000, 10) + u"\n\nAfter."_s;
    text->selectAll();
    QVERIFY(table->palette().color(QPalette::Base).alpha() > 0);
    text->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    text->setSelectedRange({0, 3});
    QCOMPARE(table->palette().color(QPalette::Base).alpha(), 0);
    // The table's own selection copies as tab-separated rows.
    table->selectAll();
    table->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), tabSeparated(1000, 10));

    // Back to a small table: a text table again, and no table view left.
    chat->setText(pipeTable(3, 2));
    chat->flush();
    QCOMPARE(text->document()->rootFrame()->childFrames().size(), 1);
    QVERIFY(text->findChildren<QPlainTextEdit *>().isEmpty());
}

void TestRenderedMarkdown::streamingRebuildsOnlyTheTail()
{
    RenderedMarkdown view;
    view.resize(500, 400);
    view.show();
    for (int end = 1; end <= LookFixture.size(); ++end) {
        view.setMarkdown(LookFixture.left(end));
        view.flush();
        QVERIFY(view.lastRebuiltBlocks() <= 2);
        QCOMPARE(view.shownBlocks(), RenderedMarkdown::blocks(LookFixture.left(end), 13));
    }
    QCOMPARE(view.shownBlocks(), RenderedMarkdown::blocks(LookFixture, 13));
    // A change of size rebuilds everything.
    view.setBodySize(20);
    view.flush();
    QCOMPARE(view.lastRebuiltBlocks(), view.shownBlocks().size());
}

void TestRenderedMarkdown::streamedEqualsWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");

    const QList<QPair<const char *, QString>> replies{
        {"grammar fixture", fixture(QStringLiteral("grammar.txt"))},
        {"rich translation fixture", fixture(QStringLiteral("translate_rich.txt"))},
        {"look", LookFixture},
        {"lists",
         QStringLiteral("- one\n  - nested **bold**\n    - deeper\n* star\n\n1. first\n22. second\n3.no\n- last")},
        {"tables",
         QStringLiteral("| A | B |\n|---|:-:|\n| `x` | *y* |\n| z |\ntext\n|lone|\n\n| H |\n| no separator |\n")},
        {"code fences", QStringLiteral("```cpp\nint x = 1; // **not bold**\n- not a list\n```\n~~~\n# kept\n~~~\n")},
        {"crlf and dividers", QStringLiteral("# T\r\ntext\r\n---\r\n***\r\n___\r\n| a |\r\n|---|\r\n| b |\r\n")},
        {"surrogates",
         QStringLiteral("\U0001F600 **\U0001F600**\n- \U0001F600\n") + QChar(0xD800) + QStringLiteral("x\n")},
        // Lines that are one kind of block until more of them arrives: a pipe line that becomes
        // a table's header, a line underlined into a heading in other Markdown, a "#" that
        // becomes a heading, digits that become a numbered item, dashes that become a divider.
        {"blocks that change kind",
         QStringLiteral(
             "Title\n===\nSub\n---\n| Word | Meaning |\n|---|---|\n| chat | cat |\n#\n# Heading\n12\n12. item\n"
             "-\n--\n---\n- dash\n**half bold\n")},
    };
    for (const auto &[name, text] : replies) {
        QVERIFY2(!text.isEmpty(), name);
        for (const int chunk : {1, 7, 64})
            QTest::addRow("%s, %d", name, chunk) << text << chunk;
    }
    // Several pages of blocks.
    for (const int chunk : {7, 64})
        QTest::addRow("sections, %d", chunk) << sections(6) << chunk;
}

void TestRenderedMarkdown::streamedEqualsWhole()
{
    QFETCH(QString, text);
    QFETCH(int, chunk);

    // As in the panel, the explanation grows inside a scroll area.
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *streamed = new RenderedMarkdown;
    RenderedMarkdown &view = *streamed;
    scroll.setWidget(streamed);
    scroll.resize(500, 400);
    scroll.show();
    SelectableChatText chat(QString(), true, 13, Qt::black, false, false);
    chat.resize(500, 400);
    chat.show();
    for (qsizetype end = chunk;; end += chunk) {
        const QString prefix = text.left(end);
        view.setMarkdown(prefix);
        view.flush();
        QCOMPARE(view.shownBlocks(), RenderedMarkdown::blocks(prefix, 13));
        // Heights at other widths are kept as the text grows; asked now, checked at the end.
        view.heightForWidth(320);
        view.heightForWidth(430);
        // Once the frame's events are handled, no block is squeezed below its text's height.
        QCoreApplication::sendPostedEvents();
        for (qsizetype i = 0; i < view.shownBlocks().size(); ++i) {
            const QWidget *widget = view.blockWidget(int(i));
            if (widget->isVisible() && widget->hasHeightForWidth())
                QVERIFY2(widget->height() >= widget->heightForWidth(widget->width()), qPrintable(prefix));
        }
        chat.setText(prefix);
        chat.flush();
        // The chat keeps the runs, formats and string of a whole render.
        const AttributedContent whole = MarkdownAttributedRenderer::render(prefix, Qt::black, 13);
        QVERIFY(chat.textView()->content() == whole);
        QCOMPARE(chat.textView()->string(), whole.string());
        if (chunk == 64) {
            const SelectableChatText wholeChat(prefix, true, 13, Qt::black, false, false);
            QCOMPARE(chat.textView()->document()->toHtml(), wholeChat.textView()->document()->toHtml());
        }
        if (end >= text.size())
            break;
    }
    RenderedMarkdown whole;
    whole.resize(500, 400);
    whole.show();
    whole.setMarkdown(text);
    whole.flush();
    QCOMPARE(shownTexts(view), shownTexts(whole));
    // Laid out alike: no block of the streamed view is squeezed or left out of place.
    QCoreApplication::processEvents();
    QCOMPARE(blockGeometries(view), blockGeometries(whole));
    QCOMPARE(view.heightForWidth(500), whole.heightForWidth(500));
    for (const int width : {320, 430, 610})
        QCOMPARE(view.heightForWidth(width), whole.heightForWidth(width));
    const SelectableChatText wholeChat(text, true, 13, Qt::black, false, false);
    QCOMPARE(chat.textView()->document()->toHtml(), wholeChat.textView()->document()->toHtml());

    // A reply rewritten in the middle is shown afresh from there.
    const QString edited = QString(text).insert(text.size() / 2, QStringLiteral("\n# Inserted\n"));
    chat.setText(edited);
    chat.flush();
    QVERIFY(chat.textView()->content() == MarkdownAttributedRenderer::render(edited, Qt::black, 13));
    QCOMPARE(chat.textView()->string(), MarkdownAttributedRenderer::render(edited, Qt::black, 13).string());
    const SelectableChatText editedChat(edited, true, 13, Qt::black, false, false);
    QCOMPARE(chat.textView()->document()->toHtml(), editedChat.textView()->document()->toHtml());
}

namespace {

// Notes the widths a height is asked at.
class WidthsAsked : public RenderedMarkdown
{
public:
    using RenderedMarkdown::RenderedMarkdown;
    int heightForWidth(int width) const override
    {
        asked.append(width);
        return RenderedMarkdown::heightForWidth(width);
    }
    mutable QList<int> asked;
};

} // namespace

// In a panel's column, with a heading of its own, the owners ask the streamed view's height
// only at the width it has: at another one (the widest line's wish, say) it would lay out every
// block of the reply on a chunk.
void TestRenderedMarkdown::ownerAsksHeightsAtTheViewsWidth()
{
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new QLabel(QStringLiteral("Explanation")));
    auto *view = new WidthsAsked;
    layout->addWidget(view);
    layout->addStretch();
    scroll.setWidget(column);
    scroll.resize(620, 400);
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    const QString text = sections(8);
    view->setMarkdown(text.left(64));
    view->flush();
    QCoreApplication::sendPostedEvents();
    QVERIFY(view->width() > 0);
    view->asked.clear();
    for (qsizetype end = 128; end < text.size() + 64; end += 64) {
        view->setMarkdown(text.left(end));
        view->flush();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    QVERIFY(!view->asked.isEmpty());
    for (const int width : std::as_const(view->asked))
        QCOMPARE(width, view->width());
}

void TestRenderedMarkdown::followsWindowFonts()
{
    QWidget root;
    WindowFonts::set(&root, WindowFonts{26});
    auto *view = new RenderedMarkdown(&root);
    view->setMarkdown("# A");
    root.show();
    view->flush();
    QCOMPARE(view->shownBlocks().first().fontSize, 36.0);

    // A zoom while shown reaches the view at once, through nested children too.
    auto *inner = new QWidget(&root);
    auto *nested = new RenderedMarkdown(inner);
    nested->setMarkdown("# A");
    inner->show();
    nested->flush();
    WindowFonts::set(&root, WindowFonts{13});
    view->flush();
    nested->flush();
    QCOMPARE(view->shownBlocks().first().fontSize, 18.0);
    QCOMPARE(nested->shownBlocks().first().fontSize, 18.0);
    WindowFonts::clear(&root);
    WindowFonts::set(&root, WindowFonts{20});
    nested->flush();
    QCOMPARE(nested->shownBlocks().first().fontSize, 18.0 * 20 / 13);

    // Outside any root the default 13 applies.
    RenderedMarkdown alone;
    alone.setMarkdown("# A");
    alone.show();
    alone.flush();
    QCOMPARE(alone.shownBlocks().first().fontSize, 18.0);

    // The owner's font reaches paragraphs and list rows, also when it is set after the text.
    RenderedMarkdown owned;
    owned.setMarkdown("plain\n- item");
    owned.flush();
    owned.setFont(PanelStyle::systemFont(21));
    owned.flush();
    auto *paragraph = qobject_cast<InlineLabel *>(owned.blockWidget(0));
    QVERIFY(paragraph);
    QCOMPARE(paragraph->content().blocks[0].paragraph.breakFormat.font().pixelSize(), 21);
    auto *item = owned.blockWidget(1)->findChild<InlineLabel *>();
    QVERIFY(item);
    QCOMPARE(item->content().blocks[0].paragraph.breakFormat.font().pixelSize(), 21);
}

void TestRenderedMarkdown::onlyWebLinksOpen_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "[link](https://example.com/x)" << true;
    QTest::newRow("file") << "[link](file:///etc/passwd)" << false;
    QTest::newRow("custom scheme") << "[link](corvane://open)" << false;
    QTest::newRow("user part") << "[link](https://user@example.com)" << false;
}

void TestRenderedMarkdown::onlyWebLinksOpen()
{
    QFETCH(QString, markdown);
    QFETCH(bool, opens);
    LinkCatcher catcher;
    for (const char *scheme : {"http", "https", "file", "corvane"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");

    RenderedMarkdown view;
    view.resize(400, 100);
    view.setMarkdown(markdown);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *label = qobject_cast<InlineLabel *>(view.blockWidget(0));
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, label->height() / 2));

    SelectableChatText chat(markdown, true, 14, Qt::black, false, false);
    chat.resize(400, 100);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    ResultTextView *text = chat.textView();
    // Far enough from the first click not to make a double click of the two.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(20, 8));

    for (const char *scheme : {"http", "https", "file", "corvane"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // The chat text drops non-web links when rendering, the explanation keeps them inert.
    QCOMPARE(catcher.opened.size(), opens ? 2 : 0);
}

void TestRenderedMarkdown::look()
{
    // What the user sees, saved for people to look at.
    const QString dir = TestEnv::outputDir();
    const auto save = [&](QWidget *widget, const QString &name) {
        widget->setAutoFillBackground(true);
        widget->resize(560, 600);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        QCoreApplication::processEvents();
        // As tall as the wrapped text needs at that width, as a panel sizes it.
        QVERIFY(widget->hasHeightForWidth());
        widget->resize(560, widget->heightForWidth(560));
        QCoreApplication::processEvents();
        // No text is cut: every line gets the height of its wrapped text at its width.
        for (const InlineLabel *label : widget->findChildren<InlineLabel *>()) {
            if (label->isVisible())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
        const QImage image = widget->grab().toImage();
        QVERIFY(image.save(dir + u'/' + name));
        // Something was drawn in the text colour.
        const QColor text = PanelStyle::labelColor();
        int inked = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                if (qAbs(QColor(image.pixel(x, y)).lightness() - text.lightness()) < 60)
                    ++inked;
            }
        }
        QVERIFY2(inked > 200, qPrintable(name));
    };

    for (const int bodySize : {13, 20}) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *markdown = new RenderedMarkdown(&page);
        markdown->setFont(PanelStyle::systemFont(bodySize));
        markdown->setBodySize(bodySize);
        markdown->setMarkdown(LookFixture);
        markdown->flush();
        layout->addWidget(markdown);
        layout->addStretch();
        save(&page, QStringLiteral("rendered-markdown-%1.png").arg(bodySize));

        // A table past the grid's size, as text in a bounded height.
        QWidget longPage;
        auto *longLayout = new QVBoxLayout(&longPage);
        longLayout->setContentsMargins(12, 12, 12, 12);
        auto *longMarkdown = new RenderedMarkdown(&longPage);
        longMarkdown->setFont(PanelStyle::systemFont(bodySize));
        longMarkdown->setBodySize(bodySize);
        longMarkdown->setMarkdown(u"A long table:\n\n"_s + pipeTable(1000, 10) + u"\nAfter the table."_s);
        longMarkdown->flush();
        longLayout->addWidget(longMarkdown);
        longLayout->addStretch();
        save(&longPage, QStringLiteral("rendered-markdown-long-table-%1.png").arg(bodySize));
    }

    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *chat = new SelectableChatText(LookFixture, true, 14, PanelStyle::labelColor(), false, false, &page);
    layout->addWidget(chat);
    layout->addStretch();
    save(&page, QStringLiteral("attributed-markdown-14.png"));

    // A table past the grid's size in the chat text: a row a line at tab stops.
    QWidget longPage;
    auto *longLayout = new QVBoxLayout(&longPage);
    longLayout->setContentsMargins(12, 12, 12, 12);
    auto *longChat = new SelectableChatText(u"A long table:\n\n"_s + pipeTable(30, 10) + u"\nAfter the table."_s, true,
                                            14, PanelStyle::labelColor(), false, false, &longPage);
    longLayout->addWidget(longChat);
    longLayout->addStretch();
    save(&longPage, QStringLiteral("attributed-markdown-long-table-14.png"));

    // A thousand rows: the table scrolls inside its own view, wholly within the message.
    QWidget thousandPage;
    auto *thousandLayout = new QVBoxLayout(&thousandPage);
    thousandLayout->setContentsMargins(12, 12, 12, 12);
    auto *thousandChat = new SelectableChatText(u"A long table:\n\n"_s + pipeTable(1000, 10) + u"\nAfter the table."_s,
                                                true, 14, PanelStyle::labelColor(), false, false, &thousandPage);
    thousandLayout->addWidget(thousandChat);
    thousandLayout->addStretch();
    save(&thousandPage, QStringLiteral("attributed-markdown-1000-row-table-14.png"));
    const QList<QPlainTextEdit *> tables = thousandChat->findChildren<QPlainTextEdit *>();
    QCOMPARE(tables.size(), 1);
    QVERIFY(QRect(QPoint(), thousandChat->size())
                .contains(QRect(tables.first()->mapTo(thousandChat, QPoint()), tables.first()->size())));
}

// A closed view's blocks leave the view at once, wait hidden in its window and are deleted on
// later turns; a window deleted first takes them with it.
void TestRenderedMarkdown::closedBlocksGoInTurns()
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Paragraph %1 with a few words.\n\n").arg(i);
    for (const bool keeperDeletedFirst : {false, true}) {
        auto window = std::make_unique<QWidget>();
        auto *view = new RenderedMarkdown(window.get());
        view->resize(400, 300);
        view->setMarkdown(text);
        view->flush();
        window->show();
        QVERIFY(view->shownBlocks().size() >= 200);
        const QPointer<QWidget> first = view->blockWidget(0);
        const QPointer<QWidget> last = view->blockWidget(int(view->shownBlocks().size()) - 1);
        const QList<QWidget *> pages = view->takeBlocks();
        QVERIFY(view->shownBlocks().isEmpty());
        QCOMPARE(view->blockWidget(0), nullptr);
        WidgetDisposal::disposeInTurns(pages, window.get());
        delete view;
        QVERIFY(first && last);
        for (QWidget *page : pages)
            QVERIFY(page->isHidden() && page->parentWidget() == window.get());
        if (keeperDeletedFirst)
            window.reset();
        QTRY_COMPARE(WidgetDisposal::pending(), 0);
        QVERIFY(!first && !last);
    }
}

QTEST_MAIN(TestRenderedMarkdown)
#include "tst_renderedmarkdown.moc"

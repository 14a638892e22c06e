/*
 * Pins down the text rules for laying out replies: joining and spacing lines, telling scripts
 * apart and finding words. Each rule has a table of inputs with exact expected results and a short
 * test that runs one row at a time. The rules build on each other, since spacing paragraphs also
 * merges symbol lines, collapses blank runs and keeps list items together. A changed result in one
 * of the smaller rules can therefore show up in the paragraph table too. Positions and lengths
 * count UTF-16 units, as QString does.
 */
#include "panel/text/TextHelpers.h"

#include <QtTest>

using namespace TextHelpers;

class TestTextHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listItemLine_data();
    void listItemLine();
    void mergeDanglingSymbolLines_data();
    void mergeDanglingSymbolLines();
    void collapseBlankLines_data();
    void collapseBlankLines();
    void paragraphize_data();
    void paragraphize();
    void mostlyLatin_data();
    void mostlyLatin();
    void splitEdgePunctuation_data();
    void splitEdgePunctuation();
    void numberedWordRange_data();
    void numberedWordRange();
};

void TestTextHelpers::listItemLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dash") << "- item" << true;
    QTest::newRow("star") << "* item" << true;
    QTest::newRow("bullet") << QStringLiteral("\u2022 item") << true;
    // The marker needs a plain space after it. A tab, the end of the line or a letter directly
    // behind it makes the line ordinary text.
    QTest::newRow("dash without space") << "-item" << false;
    QTest::newRow("dash alone") << "-" << false;
    QTest::newRow("dash and tab") << "-\titem" << false;
    QTest::newRow("number point") << "12. item" << true;
    QTest::newRow("number paren") << "3) item" << true;
    QTest::newRow("digits only") << "123" << false;
    QTest::newRow("number point no space") << "1.item" << false;
    QTest::newRow("number point at end") << "1." << false;
    // U+4E09 is a letter by Unicode category, so a test with QChar::isDigit() or isNumber() would
    // miss it. The number check has to accept characters with a numeric value, whatever their
    // category.
    QTest::newRow("CJK numeral") << QStringLiteral("\u4E09. item") << true;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0663) item") << true;
    QTest::newRow("roman numeral") << QStringLiteral("\u216B. item") << true;
    QTest::newRow("letter then point") << "a. item" << false;
    QTest::newRow("leading space") << " - item" << false;
}

void TestTextHelpers::listItemLine()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(isListItemLine(line), expected);
}

void TestTextHelpers::mergeDanglingSymbolLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // A break turns into a space only when the words on both sides of it contain a symbol. Here
    // "#" ends one line and "@" starts the next; in the following row "noon" has no symbol, so its
    // break stays.
    QTest::newRow("symbol words joined") << "price #\n@ noon"
                                         << "price # @ noon";
    QTest::newRow("symbol then ordinary word") << "price #\nnoon"
                                               << "price #\nnoon";
    // Spaces on a blank line are lost but its break still counts, so three breaks go in and three
    // come out.
    QTest::newRow("blank lines counted") << "tag#\n\n  \nlast"
                                         << "tag#\n\n\nlast";
    QTest::newRow("leading and trailing blanks dropped") << "\n\ncost $ 5\n"
                                                         << "cost $ 5";
    // Text with no symbol comes back exactly as it was, including the outer blank lines that the
    // previous row loses.
    QTest::newRow("no symbol unchanged") << "\n\na\n\n  \nb\n"
                                         << "\n\na\n\n  \nb\n";
    QTest::newRow("symbol without break unchanged") << "  a # b  "
                                                    << "  a # b  ";
    QTest::newRow("lines kept untrimmed") << "  #\n\t$  x"
                                          << "  # \t$  x";
    // Only "\n" splits lines, so the "\r" stays in the output. It counts as white space when the
    // last word is looked for, which leaves "$" as that word.
    QTest::newRow("carriage return ends a word") << "a $\r\n@ b"
                                                 << "a $\r @ b";
    // Symbol words join across blank lines too: both breaks together become one space.
    QTest::newRow("dollar after blank line") << "pay $\n\n$ more"
                                             << "pay $ $ more";
}

void TestTextHelpers::mergeDanglingSymbolLines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The slot has the same name as the function under test, so the call needs its namespace.
    // Unqualified, the name would find the member, which takes no arguments.
    QCOMPARE(TextHelpers::mergeDanglingSymbolLines(text), expected);
}

void TestTextHelpers::collapseBlankLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two stay") << "a\n\nb"
                              << "a\n\nb";
    QTest::newRow("four become two") << "a\n\n\n\nb"
                                     << "a\n\nb";
    QTest::newRow("several runs") << "\n\n\na\n\n\nb\n\n\n"
                                  << "\n\na\n\nb\n\n";
    // The "\n" of a "\r\n" does not belong to the run behind it. Only two breaks are counted after
    // "a\r\n", so they stay, while the plain run of three before "c" shrinks to two.
    QTest::newRow("CRLF is not a break") << "a\r\n\n\nb\n\n\nc"
                                         << "a\r\n\n\nb\n\nc";
}

void TestTextHelpers::collapseBlankLines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TextHelpers::collapseBlankLines(text), expected);
}

void TestTextHelpers::paragraphize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("hasReference");
    QTest::addColumn<QString>("expected");
    const QString none;
    // Without a blank line in the text, lines are trimmed, empty ones dropped and the rest joined
    // as paragraphs.
    QTest::newRow("single break becomes paragraph") << "one\ntwo" << none << false << "one\n\ntwo";
    QTest::newRow("space-only line dropped") << "one\n   \ntwo" << none << false << "one\n\ntwo";
    QTest::newRow("trimmed with single breaks") << " \tone \n\ttwo\t" << none << false << "one\n\ntwo";
    // A blank line means the text already has paragraphs, so its lines are not trimmed, unlike in
    // the row above.
    QTest::newRow("untrimmed with blank line") << " one \n\n two " << none << false << " one \n\n two ";
    // Neighbouring list items are joined by one break. The step from ordinary text to the first
    // item still gets a blank line.
    QTest::newRow("list items together") << "Intro\n- a\n- b" << none << false << "Intro\n\n- a\n- b";
    QTest::newRow("numbered items") << "1. a\n2) b\n3. c" << none << false << "1. a\n2) b\n3. c";
    QTest::newRow("four breaks become two") << "a\n\n\n\nb" << none << false << "a\n\nb";
    QTest::newRow("no break unchanged") << "  as is  " << none << false << "  as is  ";
    QTest::newRow("only two breaks") << "\n\n" << none << false << "\n\n";
    // Both lines around the single break are empty and get dropped, which leaves nothing to join.
    QTest::newRow("only one break") << "\n" << none << false << "";
    // A reference whose breaks are all single asks for the same in the result, so single breaks
    // stay single.
    QTest::newRow("reference with single breaks") << "a\nb"
                                                  << "x\ny" << true << "a\nb";
    // Turning each pair into one break in a single pass would leave two of these four. The
    // expected single break needs the run cut to two before that.
    QTest::newRow("reference pairs do not overlap") << "a\n\n\n\nb"
                                                    << "x\ny" << true << "a\nb";
    QTest::newRow("reference with blank line") << "a\nb"
                                               << "x\n\ny" << true << "a\n\nb";
    // A reference without breaks says nothing about spacing, so the text is treated as if there
    // were no reference.
    QTest::newRow("reference without break") << "a\nb"
                                             << "xy" << true << "a\n\nb";
    QTest::newRow("symbols merged first") << "cost $\n$ more\nnext" << none << false << "cost $ $ more\n\nnext";
}

void TestTextHelpers::paragraphize()
{
    QFETCH(QString, text);
    QFETCH(QString, reference);
    QFETCH(bool, hasReference);
    QFETCH(QString, expected);
    const auto ref = hasReference ? std::optional<QString>(reference) : std::nullopt;
    QCOMPARE(TextHelpers::paragraphize(text, ref), expected);
}

void TestTextHelpers::mostlyLatin_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("letters");
    QTest::newRow("plain latin") << "Hello world" << true << "Helloworld";
    QTest::newRow("digits and punctuation") << "12, 34!" << false << "";
    QTest::newRow("empty") << "" << false << "";
    // Latin letters must be more than half of the letters: 2 of 4 fails, and 3 of 5 in the next
    // row passes.
    QTest::newRow("half and half") << QStringLiteral("ab\u0434\u0430") << false << QStringLiteral("ab\u0434\u0430");
    QTest::newRow("three against two") << QStringLiteral("abc \u0434\u0430") << true
                                       << QStringLiteral("abc\u0434\u0430");
    // An accented letter counts in the total but not as Latin. This is 4 of 5 and passes, while
    // the accented-only row is 0 of 3.
    QTest::newRow("one accented") << QStringLiteral("caf\u00e9s") << true << QStringLiteral("caf\u00e9s");
    QTest::newRow("accented only") << QStringLiteral("\u00e9\u00e8\u00ea") << false
                                   << QStringLiteral("\u00e9\u00e8\u00ea");
    // Combining marks are kept as letters and add to the total, so "a" and "e" are 2 of 5.
    QTest::newRow("combining marks count")
        << QStringLiteral("ae\u0301\u0301\u0301") << false << QStringLiteral("ae\u0301\u0301\u0301");
    // U+20000 takes two UTF-16 units but counts as one letter, giving 2 of 3. Counting units would
    // give 2 of 4 and fail.
    QTest::newRow("astral letters count once")
        << QStringLiteral("ab\U00020000") << true << QStringLiteral("ab\U00020000");
}

void TestTextHelpers::mostlyLatin()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QFETCH(QString, letters);
    QCOMPARE(lettersOnly(text), letters);
    QCOMPARE(isMostlyLatin(text), expected);
}

void TestTextHelpers::splitEdgePunctuation_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("leading");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("trailing");
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    // A token made up of punctuation only goes entirely into the leading part, so nothing is
    // counted twice.
    QTest::newRow("ellipsis") << "..."
                              << "..."
                              << ""
                              << "";
    QTest::newRow("guillemets") << QStringLiteral("\u00abBonjour\u00bb,") << QStringLiteral("\u00ab") << "Bonjour"
                                << QStringLiteral("\u00bb,");
    QTest::newRow("apostrophe inside") << "don't"
                                       << ""
                                       << "don't"
                                       << "";
    // Only the edges are stripped. The point between digits stays in the core, like the apostrophe
    // above.
    QTest::newRow("decimal") << "3.14%"
                             << ""
                             << "3.14"
                             << "%";
    QTest::newRow("emoji is punctuation")
        << QStringLiteral("\U0001F600hi\U0001F44D\U0001F3FD") << QStringLiteral("\U0001F600") << "hi"
        << QStringLiteral("\U0001F44D\U0001F3FD");
    QTest::newRow("CJK") << QStringLiteral("\u300C\u65E5\u672C\u300D") << QStringLiteral("\u300C")
                         << QStringLiteral("\u65E5\u672C") << QStringLiteral("\u300D");
    QTest::newRow("combining mark stays with letter")
        << QStringLiteral("(e\u0301)") << "(" << QStringLiteral("e\u0301") << ")";
}

void TestTextHelpers::splitEdgePunctuation()
{
    QFETCH(QString, token);
    QFETCH(QString, leading);
    QFETCH(QString, core);
    QFETCH(QString, trailing);
    const EdgeSplit split = TextHelpers::splitEdgePunctuation(token);
    QCOMPARE(split.leading, leading);
    QCOMPARE(split.core, core);
    QCOMPARE(split.trailing, trailing);
}

void TestTextHelpers::numberedWordRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("length");
    // Only tokens with a core get a number. "Hello" is 0, the dash is passed over and "world" is
    // 1, at offset 8 and with length 5 because the "!" is left out.
    QTest::newRow("dash has no number") << QStringLiteral("Hello \u2014 world!") << 1 << 8 << 5;
    QTest::newRow("only punctuation") << "... !!" << 0 << -1 << 0;
    QTest::newRow("beyond the end") << "one two" << 2 << -1 << 0;
    QTest::newRow("after emoji word") << QStringLiteral("\U0001F600\U0001F600 caf\u00e9 ok") << 1 << 10 << 2;
    QTest::newRow("line breaks separate") << "a\nb\tc" << 2 << 4 << 1;
}

void TestTextHelpers::numberedWordRange()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, location);
    QFETCH(int, length);
    const auto range = TextHelpers::numberedWordRange(text, index);
    // A location of -1 in the table stands for no range, and the length is then not looked at.
    if (location < 0) {
        QVERIFY(!range);
        return;
    }
    // QVERIFY leaves the function on failure, so the range is not dereferenced when it is empty.
    QVERIFY(range);
    QCOMPARE(range->location, location);
    QCOMPARE(range->length, length);
}

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_texthelpers.moc"

/*
 * Runs tables of input and expected text through the steps that tidy captured text:
 * normalizeStyledLetters turns mathematical letters and digits into plain ones, isTagLine tells
 * whether a line holds nothing but tags, and reflowCapturedText joins such lines to their ordinary
 * neighbours. The last two slots check what the tables do not: that unchanged text comes back
 * without a copy, and that clean applies both steps in the right order.
 */
#include "app/capture/CapturedTextCleanup.h"

#include <QTest>

using namespace CapturedTextCleanup;

class TestCapturedTextCleanup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reflow_data();
    void reflow();
    void tagLine_data();
    void tagLine();
    void styledLetters_data();
    void styledLetters();
    void unchangedTextIsTheSameString();
    void cleanNormalisesBeforeReflowing();
};

// An empty last part gives a trailing line end: the parts "- first", "#tag" and "" become "-
// first\n#tag\n".
static QString lines(std::initializer_list<const char16_t *> parts)
{
    QStringList list;
    for (const char16_t *p : parts)
        list << QString::fromUtf16(p);
    return list.join(u'\n');
}

void TestCapturedTextCleanup::reflow_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("single line with tags") << u"Great #launch\t"_qs << u"Great #launch\t"_qs;
    // A run of tag lines draws in the line after it as well as the one before, so four lines
    // become one.
    QTest::newRow("tags between two lines")
        << lines({u"Great launch", u"#release", u"#beta", u"today"}) << u"Great launch #release #beta today"_qs;
    QTest::newRow("tag line first") << lines({u"#news", u"Markets rallied"}) << u"#news Markets rallied"_qs;
    // "$ACME" has only another tag line beside it and stays alone; "$BETA" touches ordinary text
    // and takes it in.
    QTest::newRow("two tag lines first") << lines({u"$ACME", u"$BETA", u"closed higher"})
                                         << lines({u"$ACME", u"$BETA closed higher"});
    QTest::newRow("after a list item, before an empty line")
        << lines({u"- first", u"#tag", u""}) << lines({u"- first", u"#tag", u""});
    QTest::newRow("between empty lines") << lines({u"", u"#tag", u""}) << lines({u"", u"#tag", u""});
    QTest::newRow("not a tag line: second word")
        << lines({u"Text", u"#1 priority", u"more"}) << lines({u"Text", u"#1 priority", u"more"});
    QTest::newRow("not a tag line: C#") << lines({u"Text", u"C# code", u"more"})
                                        << lines({u"Text", u"C# code", u"more"});
    QTest::newRow("blank neighbour is empty") << lines({u" \t ", u"#tag", u"after"}) << lines({u" \t ", u"#tag after"});
    QTest::newRow("line separator neighbour counts as ordinary") << lines({u"\u2028", u"#tag"}) << u"\u2028 #tag"_qs;
    // "text", "#a @b" and "next" lose their outer blanks, the tab and no-break space included,
    // while "  keep  " and "  tail " stand outside the join and keep theirs.
    QTest::newRow("only joined lines are trimmed")
        << lines({u"  keep  ", u"", u" text ", u"\t#a @b\u00a0", u"next  ", u"  tail "})
        << lines({u"  keep  ", u"", u"text #a @b next", u"  tail "});
    QTest::newRow("tag with combining mark is no tag")
        << lines({u"text", u"#\u0301x", u"more"}) << lines({u"text", u"#\u0301x", u"more"});
    QTest::newRow("numbered list neighbour")
        << lines({u"1. item", u"#tag", u"2) item"}) << lines({u"1. item", u"#tag", u"2) item"});
    // CR is a word separator but no trimming character, so it stays inside the joined line.
    QTest::newRow("CR LF line end") << lines({u"Text\r", u"#a\r", u"more"}) << u"Text\r #a\r more"_qs;
    // A joined line is looked at again by the next tag line: it may have become a tag line or a
    // list item.
    QTest::newRow("wordless line takes one tag") << lines({u"\u2028", u"#a", u"#b"}) << lines({u"\u2028 #a", u"#b"});
    // A bare "-" is still ordinary and takes "#a"; the result "- #a" reads as a list item, so "#b"
    // stays on its own line.
    QTest::newRow("dash takes one tag, then is a list item") << lines({u"-", u"#a", u"#b"}) << lines({u"- #a", u"#b"});
    QTest::newRow("number takes one tag, then is a list item")
        << lines({u" 1.", u"@a", u"@b"}) << lines({u"1. @a", u"@b"});
    QTest::newRow("tag run after a joined neighbour")
        << lines({u"$A", u"$B", u"closed higher", u"#x", u"#y"}) << lines({u"$A", u"$B closed higher #x #y"});

    // Long runs of tag lines, each absorbed into the one ordinary line before them.
    const auto run = [](const QString &first, int count, const auto &tag) {
        QString input = first;
        QString expected = first;
        for (int i = 0; i < count; ++i) {
            input += u'\n' + tag(i);
            expected += u' ' + tag(i);
        }
        QTest::addRow("%s, then %d tag lines", qPrintable(first.left(12)), count) << input << expected;
    };
    run(u"a"_qs, 3000, [](int) { return u"@"_qs; });
    run(u"Launch post"_qs, 2000, [](int i) { return u"#hashtag%1 #more"_qs.arg(i); });
    // Only the last word makes the opening line ordinary, so a check started afresh for each of
    // the 2000 joins would pass its 2000 tags every time.
    run(u"#tag "_qs.repeated(2000) + u"word"_qs, 2000, [](int i) { return u"$T%1"_qs.arg(i); });
}

void TestCapturedTextCleanup::reflow()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(reflowCapturedText(input), expected);
}

void TestCapturedTextCleanup::tagLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("hash") << u"#a"_qs << true;
    QTest::newRow("mixed tags, odd spaces") << u"@a\u3000$b\u2003#c"_qs << true;
    QTest::newRow("lone tag characters") << u"# @"_qs << true;
    QTest::newRow("no words") << u" \u2028 "_qs << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("second word plain") << u"#a b"_qs << false;
    QTest::newRow("fullwidth hash") << u"\uff03a"_qs << false;
    // As with the combining accent in the reflow table, a mark right after the hash keeps it from
    // starting a tag.
    QTest::newRow("variation selector") << u"#\ufe0f\u20e3"_qs << false;
}

void TestCapturedTextCleanup::tagLine()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(isTagLine(line), expected);
}

void TestCapturedTextCleanup::styledLetters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bold word") << QString::fromUcs4(U"\U0001D407\U0001D41E\U0001D425\U0001D425\U0001D428")
                               << u"Hello"_qs;
    // First and last of the styled digits, U+1D7CE to U+1D7FF: the range repeats 0 to 9 in five
    // styles, 50 code points in all.
    QTest::newRow("styled digits") << QString::fromUcs4(U"\U0001D7CE\U0001D7FF") << u"09"_qs;
    QTest::newRow("styled greek and nabla") << QString::fromUcs4(U"\U0001D6C2 \U0001D6C1") << u"\u03b1 \u2207"_qs;
    // Unicode leaves U+1D455 unassigned, because the italic h it would hold already exists as
    // U+210E.
    QTest::newRow("reserved code point stays")
        << QString::fromUcs4(U"a\U0001D455b") << QString::fromUcs4(U"a\U0001D455b");
    // Fullwidth, ligature and circled forms stay, although a general compatibility normalisation
    // (NFKC) would fold them too.
    QTest::newRow("others untouched") << QString::fromUcs4(U"caf\u00e9 \uff21\ufb01\u24b6 \U0001D400")
                                      << QString::fromUcs4(U"caf\u00e9 \uff21\ufb01\u24b6 A");
    // 0xD835 is the high surrogate for U+1D400 to U+1D7FF; followed by "b" instead of a low
    // surrogate it must pass through, and the real pair after it still becomes "A".
    QTest::newRow("lone high surrogate stays") << (u"a"_qs + QChar(0xD835) + u"b"_qs + QString::fromUcs4(U"\U0001D400"))
                                               << (u"a"_qs + QChar(0xD835) + u"bA"_qs);
    QTest::newRow("other astral with same high surrogate neighbour")
        << QString::fromUcs4(U"\U0001F600 \U0001D400") << QString::fromUcs4(U"\U0001F600 A");
}

void TestCapturedTextCleanup::styledLetters()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(normalizeStyledLetters(input), expected);
}

void TestCapturedTextCleanup::unchangedTextIsTheSameString()
{
    const QString text = QString::fromUtf8("caf\u00e9\n#tag");
    // Compares addresses, not characters: a QString handed back untouched shares its buffer with
    // the original, while a rebuilt one would equal it and still fail here.
    QCOMPARE(normalizeStyledLetters(text).constData(), text.constData());
    const QString single = QString::fromUtf8("one #line");
    QCOMPARE(reflowCapturedText(single).constData(), single.constData());
}

void TestCapturedTextCleanup::cleanNormalisesBeforeReflowing()
{
    // The styled hash-tag word becomes a plain tag only after normalising, then joins.
    const QString input = QString::fromUcs4(U"Launch day\n#\U0001D41B\U0001D41E\U0001D42D\U0001D41A");
    QCOMPARE(clean(input), u"Launch day #beta"_qs);
}

QTEST_GUILESS_MAIN(TestCapturedTextCleanup)
#include "tst_capturedtextcleanup.moc"

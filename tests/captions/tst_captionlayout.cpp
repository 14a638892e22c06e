// The two-line caption layout with a fixed-width measure (100 per character, so a line holds
// 7 characters): word and character filling, extension, revisions, rebuilds from the last 500
// characters, translations, and the service's cut of its committed text.
#include "captions/CaptionLayout.h"
#include "captions/CaptionText.h"
#include "captions/LiveCaptionService.h"
#include "platform/SharedInstance.h"
#include "support/CaptionFakes.h"

#include <QtTest>

namespace {
// Number of fixedWidth calls since a test last set it to zero. The counter is shared by the whole
// program, so a test that checks it must reset it right before the update it counts.
int measured = 0;
// Counts by CaptionText::characterCount and not by QString size: an "e" with U+0301 must come out
// as one character of width 100, or the row "clusters stay whole" would break after three and a
// half pairs instead of seven.
qreal fixedWidth(const QString &text)
{
    ++measured;
    return CaptionText::characterCount(text) * 100.0;
}

// Zero-width characters take no room; counts how much text was measured in all.
qsizetype measuredLength = 0;
// Adds up the length of the strings passed in, not the number of calls. Measuring the growing
// prefixes of a four-unit text adds 1 + 2 + 3 + 4 = 10, so work that grows with the square of the
// text shows up in the sum.
qreal visibleWidth(const QString &text)
{
    measuredLength += text.size();
    qsizetype visible = 0;
    for (const QChar c : text)
        visible += c != QChar(0x200B) && c != QChar(0x200D) && c != QChar(0x2060);
    return visible * 100.0;
}
}

// Keeps no state of its own between tests: there is no init, and each test builds its own layout
// or service. The two counters above are the exception, and the tests that read them reset them.
class TestCaptionLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshLayout_data();
    void freshLayout();
    void updates_data();
    void updates();
    void extendingMeasuresOnlyTheNewWords();
    void freshLayoutMeasuresAtMostTheLast500Characters();
    void emptyTextClearsBothLines();
    void translation_data();
    void translation();
    void longCommittedTextIsCutAndLaidOutAfresh();
    void zeroWidthTextCostsLinearWork_data();
    void zeroWidthTextCostsLinearWork();
};

void TestCaptionLayout::freshLayout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    QTest::newRow("one line") << "one two"
                              << ""
                              << "one two";
    QTest::newRow("words break") << "one two three"
                                 << "one two"
                                 << "three";
    // A third two-letter word would make a line of 8 characters, so the words pair up, and "aa bb"
    // has scrolled out by the time "ee ff" is placed.
    QTest::newRow("only the last two lines") << "aa bb cc dd ee ff"
                                             << "cc dd"
                                             << "ee ff";
    QTest::newRow("characters break") << "abcdefghij"
                                      << "abcdefg"
                                      << "hij";
    QTest::newRow("long text without spaces") << "abcdefghijkl"
                                              << "abcdefg"
                                              << "hijkl";
    // The same twelve letters as in the row above, but a space elsewhere in the text switches to
    // filling by words, and then a word wider than the line is left whole.
    QTest::newRow("wide word alone in line 2") << "x abcdefghijkl"
                                               << "x"
                                               << "abcdefghijkl";
    QTest::newRow("wide word empties line 1") << "abcdefghijkl mn"
                                              << "abcdefghijkl"
                                              << "mn";
    QTest::newRow("only U+0020 splits") << "ab\tcd ef gh"
                                        << "ab\tcd"
                                        << "ef gh";
    QTest::newRow("clusters stay whole") << QString("e\u0301").repeated(9) << QString("e\u0301").repeated(7)
                                         << QString("e\u0301").repeated(2);
    QTest::newRow("CJK by character") << QString::fromUtf8("你好世界你好世界你") << QString::fromUtf8("你好世界你好世")
                                      << QString::fromUtf8("界你");
}

void TestCaptionLayout::freshLayout()
{
    QFETCH(QString, text);
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    CaptionLayout layout;
    const QString shown = layout.update(text, fixedWidth);
    QCOMPARE(layout.line1(), line1);
    QCOMPARE(layout.line2(), line2);
    QCOMPARE(shown, line1.isEmpty() ? line2 : line1 + u'\n' + line2);
    // The whole text is remembered, including words that have scrolled out of the two lines, such
    // as "aa bb" in the row with six words.
    QCOMPARE(layout.processedText(), text);
}

void TestCaptionLayout::updates_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("shown");
    QTest::newRow("extension keeps line 1")
        << QStringList{"one two", "one two three", "one two three four"} << "three\nfour";
    QTest::newRow("a space switches to words") << QStringList{"abcdefghij", "abcdefghij kl"} << "abcdefg\nhij kl";
    QTest::newRow("characters keep filling") << QStringList{"abcd", "abcdefghi"} << "abcdefg\nhi";
    QTest::newRow("revision of line 2 keeps line 1") << QStringList{"one two three", "one two tre"} << "one two\ntre";
    QTest::newRow("revision trims around the rest") << QStringList{"one two three", "one two  tr "} << "one two\ntr";
    QTest::newRow("revision from the last occurrence of line 1")
        << QStringList{"one two three", "one two one two ab"} << "one two\nab";
    QTest::newRow("revision without line 1 rebuilds") << QStringList{"one two three", "zzz yyy"} << "zzz yyy";
    QTest::newRow("revision of one line rebuilds") << QStringList{"one two", "one too"} << "one too";
    // The added "s" has no space before it and belongs to the last word. Treated as a word of its
    // own it would give "three s".
    QTest::newRow("a growing word is re-laid") << QStringList{"one two three", "one two threes"} << "one two\nthrees";
    QTest::newRow("a growing word before new words")
        << QStringList{"abcdefg he", "abcdefg hey yo"} << "abcdefg\nhey yo";
    // By code units the new text merely continues the old one, but the mark changes the last
    // character from "e" to an accented one, so it cannot count as an appended character.
    QTest::newRow("a new combining mark is a revision")
        << QStringList{"abcdefg h e", QString("abcdefg h e\u0301")} << QString("abcdefg\nh e\u0301");
}

void TestCaptionLayout::updates()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, shown);
    CaptionLayout layout;
    QString last;
    // The same layout takes the texts in turn, so each result depends on the lines left by the one
    // before; only the final state is compared.
    for (const QString &text : texts)
        last = layout.update(text, fixedWidth);
    QCOMPARE(last, shown);
    QCOMPARE(layout.processedText(), texts.last());
}

void TestCaptionLayout::extendingMeasuresOnlyTheNewWords()
{
    CaptionLayout layout;
    layout.update(QStringLiteral("one two three"), fixedWidth);
    measured = 0;
    layout.update(QStringLiteral("one two three four five"), fixedWidth);
    // One measurement for each of the two new words. Laying the text out again would also measure
    // the first three.
    QCOMPARE(measured, 2);
    measured = 0;
    layout.update(QStringLiteral("one two three four five"), fixedWidth);
    // An unchanged text is answered from the lines already there.
    QCOMPARE(measured, 0);
}

void TestCaptionLayout::freshLayoutMeasuresAtMostTheLast500Characters()
{
    CaptionLayout layout;
    const QString text = QStringLiteral("X") + QString(599, u'a');
    measured = 0;
    layout.update(text, fixedWidth);
    // Without spaces the text is filled by characters, one measurement each. Of the 600, the "X"
    // and the first 99 "a" are dropped before measuring, yet processedText below still holds them.
    QCOMPARE(measured, 500);
    QCOMPARE(layout.processedText(), text);

    // A revision that loses line 1 rebuilds from the last 500 as well.
    measured = 0;
    layout.update(QStringLiteral("Y") + QString(599, u'b'), fixedWidth);
    QCOMPARE(measured, 500);
    QCOMPARE(layout.line2().front(), u'b');
}

void TestCaptionLayout::emptyTextClearsBothLines()
{
    CaptionLayout layout;
    layout.update(QStringLiteral("one two three"), fixedWidth);
    QCOMPARE(layout.update(QString(), fixedWidth), QString());
    // processedText has to be emptied along with the lines, as it is what the next text is
    // compared with.
    QVERIFY(layout.line1().isEmpty() && layout.line2().isEmpty() && layout.processedText().isEmpty());
    // The next text is laid out afresh, not as an extension.
    QCOMPARE(layout.update(QStringLiteral("four"), fixedWidth), QStringLiteral("four"));
}

void TestCaptionLayout::translation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("one line") << "uno dos"
                              << "uno dos";
    // The lines are "one two", "three", "four" and "five", since "three four" is already 10
    // characters; the last two remain.
    QTest::newRow("last two lines") << "one two three four five"
                                    << "four\nfive";
    QTest::newRow("characters") << QString::fromUtf8("你好世界你好世界你") << QString::fromUtf8("你好世界你好世\n界你");
}

void TestCaptionLayout::translation()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Called without a layout object, so one translation leaves nothing behind for the next.
    QCOMPARE(CaptionLayout::layoutTranslation(text, fixedWidth), shown);
}

void TestCaptionLayout::longCommittedTextIsCutAndLaidOutAfresh()
{
    CaptionBackends backends;
    backends.audioCapture = std::make_unique<FakeAudioCapture>();
    backends.speechEngine = std::make_shared<FakeSpeechEngine>();
    backends.translator = std::make_unique<FakeTranslator>();
    backends.alerts = std::make_unique<FakeCaptionAlerts>();
    auto service = std::make_unique<LiveCaptionService>(std::move(backends));

    QString committed;
    for (int i = 0; i < 11; ++i) {
        // "w00 " is 4 characters, 25 of them make 100, and trimming the last space leaves 99.
        const QString words =
            QStringLiteral("w%1 ").arg(i, 2, 10, QLatin1Char('0')).repeated(25).trimmed(); // 99 characters
        service->handleFinalResult(words);
        committed = committed.isEmpty() ? words : committed + u' ' + words;
    }
    // Eleven results of 99 characters and the ten spaces that join them: 1089 + 10 = 1099.
    QCOMPARE(CaptionText::characterCount(committed), 1099);
    QCOMPARE(service->committedText(), CaptionText::lastCharacters(committed, 500));
    // Laid out afresh from the cut text: the lines are its tail, and the next partial extends it.
    const CaptionLayout &layout = service->sourceLayout();
    QCOMPARE(layout.processedText(), service->committedText());
    // The service is not given fixedWidth here, so the exact breaks are not compared, just that
    // both lines joined by a space are the end of the text.
    QVERIFY(service->committedText().endsWith(layout.line1() + u' ' + layout.line2()));
    service->handlePartialResult(QStringLiteral("next"));
    QCOMPARE(layout.line2().split(u' ').last(), QStringLiteral("next"));
    QTRY_VERIFY(service->subtitleController().state()->liveOriginal().endsWith(QStringLiteral("next")));
    // Destroyed by hand because a local would otherwise outlive the reset of the shared instances
    // in the next line.
    service.reset();
    SharedInstances::resetAll();
}

void TestCaptionLayout::zeroWidthTextCostsLinearWork_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("running");
    const QString zeroWidth(QChar(0x200B));
    // This row lays out the whole text in one call; the other two append one character per update,
    // where measuring the line again each time would add up.
    QTest::newRow("translation") << zeroWidth << false;
    QTest::newRow("running caption") << zeroWidth << true;
    QTest::newRow("running caption of word joiners") << QString(QChar(0x2060)) << true;
}

void TestCaptionLayout::zeroWidthTextCostsLinearWork()
{
    QFETCH(QString, unit);
    QFETCH(bool, running);
    // Twice the text may cost twice the measuring, not four times.
    QList<qsizetype> work;
    for (const int count : {2000, 4000}) {
        measuredLength = 0;
        if (running) {
            CaptionLayout layout;
            // The one visible character is 100 wide and the rest add nothing, so the line never
            // fills and keeps growing over all updates.
            QString text = QStringLiteral("x");
            for (int i = 0; i < count; ++i) {
                text += unit;
                layout.update(text, visibleWidth);
            }
            QCOMPARE(layout.processedText(), text);
        } else {
            QVERIFY(!CaptionLayout::layoutTranslation(unit.repeated(count), visibleWidth).isEmpty());
        }
        work.append(measuredLength);
    }
    // Linear work doubles from 2000 to 4000 and quadratic work grows fourfold; a limit of three
    // tells them apart and leaves room for fixed costs.
    QVERIFY2(work[1] < 3 * work[0], qPrintable(QStringLiteral("%1 then %2").arg(work[0]).arg(work[1])));
}

QTEST_MAIN(TestCaptionLayout)
#include "tst_captionlayout.moc"

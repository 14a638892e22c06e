/*
 * Checks how text is cut into display words, how alike two words are scored, and how the start
 * times of spoken words are carried over to the display words. A function whose name ends in
 * _data() fills a table, and Qt Test runs its namesake once per row. An alignment holds one
 * optional start per display word, empty where no time can be given. The remaining tests build
 * their input themselves, the last one with lists long enough to reach the size limit.
 */
#include "panel/text/TextHelpers.h"
#include "readaloud/WordAlignment.h"

#include <QTest>

using Starts = QList<std::optional<double>>;
Q_DECLARE_METATYPE(Starts)
Q_DECLARE_METATYPE(QList<TimedWord>)

class WordAlignmentTest : public QObject
{
    Q_OBJECT

    static QList<TimedWord> spoken(const QList<std::pair<QString, double>> &words)
    {
        QList<TimedWord> list;
        for (const auto &[text, start] : words)
            list.append({text, start, start + 0.3});
        return list;
    }

private Q_SLOTS:
    void splitDisplayWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        // The text has four pieces between spaces, but the lone dash has nothing left once
        // punctuation is stripped, so three words come out.
        QTest::newRow("punctuation and lines")
            << QStringLiteral("Hello, world!\n— Yes.") << QStringList{"Hello", "world", "Yes"};
        // Only punctuation at the edges goes: the first full stop stands between letters and
        // stays, the second goes with the bracket.
        QTest::newRow("inner full stop kept") << QStringLiteral("(e.g.)") << QStringList{"e.g"};
        QTest::newRow("only spaces and punctuation") << QStringLiteral("  \n\t… — !") << QStringList();
        QTest::newRow("no-break space and tab split, CR does not")
            << QStringLiteral("a\u00a0b\tc\rd") << QStringList{"a", "b", "c\rd"};
        QTest::newRow("apostrophes inside") << QStringLiteral("Don't stop") << QStringList{"Don't", "stop"};
    }
    void splitDisplayWords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(TextHelpers::splitDisplayWords(text), words);
    }

    void scores_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("score");
        QTest::newRow("equal") << "dont"
                               << "dont" << 2;
        QTest::newRow("both empty") << ""
                                    << "" << 2;
        // An empty string is a prefix of any other, yet must not count as alike, so the prefix
        // rule needs this exception.
        QTest::newRow("one empty") << ""
                                   << "a" << -1;
        QTest::newRow("prefix") << "walk"
                                << "walking" << 1;
        // Neither word is a prefix of the other; the shared start "intern" is enough for 1, while
        // the two letters shared by "cat" and "car" are not.
        QTest::newRow("three shared") << "international"
                                      << "internet" << 1;
        QTest::newRow("two shared") << "cat"
                                    << "car" << -1;
        QTest::newRow("a an") << "a"
                              << "an" << 1;
    }
    void scores()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, score);
        QCOMPARE(WordAlignment::wordMatchScore(a, b), score);
        // The score must not depend on which side is the display word.
        QCOMPARE(WordAlignment::wordMatchScore(b, a), score);
    }

    void normalization()
    {
        // The apostrophe goes even inside the word, but the capital and the accent stay.
        QCOMPARE(WordAlignment::normalizedWord(QStringLiteral("Don't")), QStringLiteral("Dont"));
        QCOMPARE(WordAlignment::normalizedWord(QStringLiteral("café,")), QStringLiteral("café"));
        QCOMPARE(WordAlignment::normalizedWord(QStringLiteral("?!")), QString());
    }

    void align_data()
    {
        QTest::addColumn<QStringList>("display");
        QTest::addColumn<QList<TimedWord>>("words");
        QTest::addColumn<Starts>("starts");
        // "b" was not heard, so it lands halfway between the starts of its neighbours: 1.0 + (2.0
        // - 1.0) / 2 = 1.5. The end of "a", 1.3, plays no part.
        QTest::newRow("skipped word interpolated")
            << QStringList{"a", "b", "c"} << spoken({{"a", 1.0}, {"c", 2.0}}) << Starts{1.0, 1.5, 2.0};
        // Time 0 serves as the left anchor: two unheard words before 3.0 split the span into three
        // steps of 1.0.
        QTest::newRow("leading words from zero")
            << QStringList{"x", "y", "hello"} << spoken({{"hello", 3.0}}) << Starts{1.0, 2.0, 3.0};
        // With no heard word after it there is nothing to interpolate towards, so the start stays
        // empty.
        QTest::newRow("trailing word has none")
            << QStringList{"hello", "there"} << spoken({{"hello", 0.5}}) << Starts{0.5, std::nullopt};
        QTest::newRow("nothing alike") << QStringList{"x", "y"} << spoken({{"z", 1.0}})
                                       << Starts{std::nullopt, std::nullopt};
        QTest::newRow("case and punctuation")
            << QStringList{"Don't", "go"} << spoken({{"dont", 0.2}, {"go", 0.6}}) << Starts{0.2, 0.6};
        QTest::newRow("no spoken words") << QStringList{"a"} << QList<TimedWord>() << Starts{std::nullopt};
        QTest::newRow("no display words") << QStringList() << spoken({{"a", 1.0}}) << Starts();
        // The first pair differs only in its last letter, the 20001st, and must still match
        // without upsetting the order of the words after it.
        const QString stem = QString(20000, u'k');
        QTest::newRow("very long words by their start")
            << QStringList{stem + "a", stem, "go"} << spoken({{stem + "b", 0.5}, {stem, 1.0}, {"go", 1.5}})
            << Starts{0.5, 1.0, 1.5};
    }
    void align()
    {
        QFETCH(QStringList, display);
        QFETCH(QList<TimedWord>, words);
        QFETCH(Starts, starts);
        QCOMPARE(WordAlignment::alignWordStarts(display, words), starts);
    }

    void sizeLimit()
    {
        // 1500 words on either side are still aligned; the last start is 1499 * 0.1 = 149.9.
        QStringList display;
        QList<TimedWord> words;
        for (int i = 0; i < 1500; ++i) {
            display.append(QStringLiteral("w%1").arg(i));
            words.append({display.last(), i * 0.1, i * 0.1 + 0.05});
        }
        const Starts aligned = WordAlignment::alignWordStarts(display, words);
        QCOMPARE(aligned.first(), 0.0);
        QCOMPARE(aligned.last(), 149.9);
        // A run of 150 words the speech analysis missed: the words after it are found again.
        QStringList distinct;
        QList<TimedWord> heard;
        for (int i = 0; i < 1500; ++i) {
            // Counts in base 26, so 675 gives "azz" and 676 gives "baa". Two different words share
            // at most two leading letters, which scores -1 as for "cat" and "car", so only the
            // same word can match.
            distinct.append(QString(QChar(u'a' + i / 676)) + QChar(u'a' + i / 26 % 26) + QChar(u'a' + i % 26));
            if (i < 600 || i >= 750)
                heard.append({distinct.last(), i * 0.1, i * 0.1 + 0.05});
        }
        const Starts resumed = WordAlignment::alignWordStarts(distinct, heard);
        QVERIFY(resumed[599] && qFuzzyCompare(*resumed[599], 59.9));
        QVERIFY(resumed[750] && qFuzzyCompare(*resumed[750], 75.0));
        QVERIFY(resumed.last() && qFuzzyCompare(*resumed.last(), 149.9));
        // Even steps from 59.9 at word 599 to 75.0 at word 750 would put word 675 near 67.5; the
        // check only asks that it falls inside the gap.
        QVERIFY(resumed[675] && *resumed[675] > 60 && *resumed[675] < 75);
        // One display word more passes the limit: the result keeps its 1501 entries, all of them
        // empty.
        display.append(QStringLiteral("extra"));
        const Starts tooMany = WordAlignment::alignWordStarts(display, words);
        QCOMPARE(tooMany.size(), 1501);
        QVERIFY(std::all_of(tooMany.begin(), tooMany.end(), [](const auto &s) { return !s; }));
    }
};

QTEST_GUILESS_MAIN(WordAlignmentTest)
#include "tst_wordalignment.moc"

/*
 * Feeds a StreamLineReader with pieces of bytes and compares the lines that come out with the
 * expected ones, wherever the cuts fall. Lines are taken between the pieces, and the unterminated
 * rest is asked for at the end, since more bytes could still extend it until then. The tests also
 * hold the reader to its length limit: once a line is longer than MaxLineBytes the reader stops
 * for good, and drainLines() reports this to its caller.
 */
#include "core/StreamLineReader.h"

#include <QTest>

// The line reader against streams cut in awkward places.
class TestStreamLineReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("rest"); // null: nothing left at the end

        using Bytes = QList<QByteArray>;
        QTest::newRow("lf") << Bytes{"a\nb\n"} << Bytes{"a", "b"} << QByteArray();
        QTest::newRow("cr") << Bytes{"a\rb\r"} << Bytes{"a", "b"} << QByteArray();
        QTest::newRow("crlf") << Bytes{"a\r\nb\r\n"} << Bytes{"a", "b"} << QByteArray();
        // An LF at the start of a piece belongs to the CR that ended the piece before. Otherwise
        // the LF after "a\r" would give an extra empty line ahead of b.
        QTest::newRow("crlf across pieces") << Bytes{"a\r", "\nb\r", "\n"} << Bytes{"a", "b"} << QByteArray();
        QTest::newRow("cr then another line") << Bytes{"a\r", "b\n"} << Bytes{"a", "b"} << QByteArray();
        QTest::newRow("lf cr is two endings") << Bytes{"a\n\rb\n"} << Bytes{"a", "", "b"} << QByteArray();
        // The endings are LF, CR LF, CR and CR, so five bytes give four empty lines.
        QTest::newRow("empty lines") << Bytes{"\n\r\n\r", "\r"} << Bytes{"", "", "", ""} << QByteArray();
        QTest::newRow("line in many pieces") << Bytes{"da", "ta: ", "x", "y\n"} << Bytes{"data: xy"} << QByteArray();
        QTest::newRow("unterminated rest") << Bytes{"a\nb", "c"} << Bytes{"a"} << QByteArray("bc");
        QTest::newRow("only a rest") << Bytes{"abc"} << Bytes{} << QByteArray("abc");
        QTest::newRow("empty pieces") << Bytes{"", "a", "", "\n", ""} << Bytes{"a"} << QByteArray();
        QByteArray bytewise = "x\r\ny\rz\n\nw";
        Bytes single;
        // Cutting after every byte also parts the CR from its LF.
        for (char c : bytewise)
            single << QByteArray(1, c);
        QTest::newRow("one byte at a time") << single << Bytes{"x", "y", "z", ""} << QByteArray("w");
    }

    void lines()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, rest);
        StreamLineReader reader;
        QList<QByteArray> taken;
        for (const QByteArray &piece : pieces) {
            reader.append(piece);
            taken += reader.takeLines();
        }
        QCOMPARE(taken, lines);
        // takeRest() comes after all lines are taken and empties the reader, which is why the
        // pending size is 0 right after it.
        QCOMPARE(reader.takeRest(), rest.isNull() ? std::nullopt : std::optional(rest));
        QCOMPARE(reader.pendingSize(), 0);
        QCOMPARE(reader.takeLine(), std::nullopt);
    }

    void takesOneLineAtATime()
    {
        // A reader stops between lines: what is not taken yet stays for later.
        StreamLineReader reader;
        reader.append("a\nb\nc");
        QCOMPARE(reader.takeLine(), std::optional(QByteArray("a")));
        // The LF after a is gone along with it, so b, LF and c remain: 3 bytes.
        QCOMPARE(reader.pendingSize(), 3);
        reader.append("\nd");
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(reader.takeLines(), (QList<QByteArray>{"b", "c"}));
        QCOMPARE(reader.takeRest(), std::optional(QByteArray("d")));
    }

    void longLineInSmallPieces()
    {
        // Bytes already looked at are not looked at again: the line comes out whole and once.
        StreamLineReader reader;
        const QByteArray piece(1024, 'x');
        for (int i = 0; i < 512; ++i) {
            reader.append(piece);
            QCOMPARE(reader.takeLine(), std::nullopt);
        }
        reader.append("\r");
        const std::optional<QByteArray> line = reader.takeLine();
        QVERIFY(line);
        QCOMPARE(line->size(), 512 * 1024);
        // The CR has already released the line, so this LF is the second half of the same ending
        // and must not produce an empty line before next.
        reader.append("\nnext\n");
        QCOMPARE(reader.takeLines(), QList<QByteArray>{"next"});
    }

    void lineLimit_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines"); // what comes out before the reader stops
        QTest::addColumn<bool>("tooLong");

        using Bytes = QList<QByteArray>;
        const qsizetype max = StreamLineReader::MaxLineBytes;
        const QByteArray full(max, 'x');
        const QByteArray half(max / 2, 'x');
        // The limit counts a line without its ending: MaxLineBytes bytes still pass when a CR
        // makes the piece one byte longer.
        QTest::newRow("a line of the limit") << Bytes{"a\n", full, "\n"} << Bytes{"a", full} << false;
        QTest::newRow("the limit ended by cr lf") << Bytes{full + "\r", "\nb\n"} << Bytes{full, "b"} << false;
        // With an even MaxLineBytes the two halves fill the limit exactly and the x goes over it,
        // so the reader gives up without waiting for an ending.
        QTest::newRow("one byte more, never ended") << Bytes{"a\n", half, half, "x"} << Bytes{"a"} << true;
        // Having its ending at hand does not save a line that is too long, and b after it is not
        // delivered either.
        QTest::newRow("one byte more, ended in the same piece") << Bytes{"a\n" + full + "x\nb\n"} << Bytes{"a"} << true;
        QTest::newRow("nothing after it is taken") << Bytes{full + "x", "\nb\nc\n"} << Bytes{} << true;
    }

    void lineLimit()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, tooLong);
        StreamLineReader reader;
        QList<QByteArray> taken;
        for (const QByteArray &piece : pieces) {
            reader.append(piece);
            taken += reader.takeLines();
        }
        QCOMPARE(taken, lines);
        QCOMPARE(reader.lineTooLong(), tooLong);
        if (tooLong) {
            // What it held is let go, and nothing more is kept.
            QCOMPARE(reader.pendingSize(), 0);
            // This piece is a complete short line, so dropping it shows that the stop is permanent
            // and not limited to the long line.
            reader.append(QByteArray(1024, 'y') + "\n");
            QCOMPARE(reader.pendingSize(), 0);
            QCOMPARE(reader.takeLine(), std::nullopt);
            QCOMPARE(reader.takeRest(), std::nullopt);
        }
    }

    void drainStopsAtALongLine()
    {
        // The lines before the long one are handled; the drain says why it stopped.
        StreamLineReader reader;
        QList<QByteArray> handled;
        // Returning true lets the drain go on to the next line. The list is captured by reference,
        // so it collects over several drains.
        const auto handle = [&handled](const QByteArray &line) {
            handled.append(line);
            return true;
        };
        reader.append("a\nb\n");
        QCOMPARE(reader.drainLines(false, handle), StreamLineReader::Drain::Done);
        reader.append("c\n" + QByteArray(StreamLineReader::MaxLineBytes + 1, 'x'));
        QCOMPARE(reader.drainLines(false, handle), StreamLineReader::Drain::LineTooLong);
        // With true the drain treats the input as ended, yet the long line is still not handed
        // over as a rest.
        QCOMPARE(reader.drainLines(true, handle), StreamLineReader::Drain::LineTooLong);
        QCOMPARE(handled, (QList<QByteArray>{"a", "b", "c"}));

        // A rest at the end is a line like any other.
        StreamLineReader ending;
        ending.append("a\n" + QByteArray(StreamLineReader::MaxLineBytes, 'x'));
        handled.clear();
        QCOMPARE(ending.drainLines(true, handle), StreamLineReader::Drain::Done);
        // The line a and the rest make two. A rest of exactly MaxLineBytes is still within the
        // limit.
        QCOMPARE(handled.size(), 2);
        QCOMPARE(handled.last().size(), StreamLineReader::MaxLineBytes);
    }
};

QTEST_GUILESS_MAIN(TestStreamLineReader)
#include "tst_streamlinereader.moc"

#include "platform/x11/X11Clipboard.h"
#include "support/LoopWatch.h"
#include "support/PrivateXServerTest.h"
#include "support/SelectionReads.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

#include <csignal>

namespace {

QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QPainter(&image).drawEllipse(2, 2, side - 4, side - 4);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList typesOf(const QList<ClipboardFormat> &formats)
{
    QStringList types;
    for (const ClipboardFormat &format : formats)
        types << format.mimeType;
    return types;
}

std::optional<QByteArray> bytesOf(const QList<ClipboardFormat> &formats, const QString &type)
{
    for (const ClipboardFormat &format : formats) {
        if (format.mimeType == type)
            return format.data;
    }
    return std::nullopt;
}

// Reads the formats as a capture does: asked, then answered from the event loop. None when no
// answer came.
std::optional<QList<ClipboardFormat>> readFormats(Clipboard &clipboard, qsizetype maxBytes)
{
    std::optional<QList<ClipboardFormat>> answer;
    const QMetaObject::Connection connection = QObject::connect(
        &clipboard, &Clipboard::formatsRead, [&](int requestId, const QList<ClipboardFormat> &formats, bool) {
            if (requestId == 7)
                answer = formats;
        });
    clipboard.requestFormats(7, maxBytes);
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30000))
        qWarning("no answer from the clipboard");
    QObject::disconnect(connection);
    return answer;
}

ClipboardSnapshot save(Clipboard &clipboard)
{
    const QList<ClipboardFormat> formats =
        readFormats(clipboard, Clipboard::MaxKeptBytes).value_or(QList<ClipboardFormat>());
    return {clipboard.changeCount(), formats};
}

// The most memory this process has held so far, in bytes.
qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The longest the event loop may stand still while an owner keeps a reading waiting: far below
// the seconds the readings here wait on their owners, and coarse enough for a loaded machine.
constexpr qint64 PauseMs = 200;

} // namespace

// The desktop clipboard against other X clients: what another program offers is kept whole,
// and put back so that every program reads it as before.
class TestSystemClipboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void aHugeFormatIsLeftOutWhileItIsRead_data();
    void aHugeFormatIsLeftOutWhileItIsRead();
    void copyKeepsEveryFormat_data();
    void copyKeepsEveryFormat();
    void formatsPastTheBoundAreLeftOut();
    void anOwnerThatStopsAnsweringCostsOneWaitAndNoPause();
    void aSlowFormatIsLeftOutWithoutAPause();
    void theCopiedTextOfAStoppedOwnerCostsNoPause();
    void theOwnersApplicationIsToldApart_data();
    void theOwnersApplicationIsToldApart();

private:
    // Another client takes the clipboard with these formats: xclip offers one, the Qt program
    // several. False when it did not come to own it.
    bool offer(const QString &owner, const QStringList &types, const QByteArrayList &contents);
    // What another client reads from the clipboard as this type; none when it gets nothing.
    std::optional<QByteArray> readBack(const QString &type);

    QTemporaryDir m_files;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

void TestSystemClipboard::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_X11_CLIPBOARD"))
        QSKIP("Xvfb is not installed (scripts/install-deps)");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed (scripts/install-deps)");
    QVERIFY(m_files.isValid());
}

void TestSystemClipboard::cleanup()
{
    for (const auto &client : m_clients)
        XDesktopSession::stopProcess(*client);
    m_clients.clear();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

bool TestSystemClipboard::offer(const QString &owner, const QStringList &types, const QByteArrayList &contents)
{
    QStringList files;
    for (qsizetype k = 0; k < types.size(); ++k) {
        const QString path = m_files.filePath(QStringLiteral("format%1").arg(k));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents[k]) != contents[k].size() || !file.flush())
            return false;
        files << path;
    }
    auto &client = m_clients.emplace_back(std::make_unique<QProcess>());
    QByteArray first = types.value(0).toLatin1();
    if (owner == QLatin1String("xclip")) {
        client->start(QStringLiteral("xclip"),
                      {"-quiet", "-selection", "clipboard", "-t", types.value(0), "-i", files.value(0)});
    } else if (owner == QLatin1String("xclip, as X11 text")) {
        // Offered only under X11's names for text, as terminals do.
        client->start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-i", files.value(0)});
        first = "UTF8_STRING";
    } else {
        QStringList arguments;
        for (qsizetype k = 0; k < types.size(); ++k)
            arguments << types[k] + u'=' + files[k];
        client->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/clipboard_owner"),
                      arguments);
    }
    // Owned once another client sees the offered type.
    return XDesktopSession::waitFor([&] { return readBack(u"TARGETS"_qs).value_or(QByteArray()).contains(first); });
}

std::optional<QByteArray> TestSystemClipboard::readBack(const QString &type)
{
    QProcess reader;
    reader.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", type});
    // This process may own the clipboard: it answers while the reader waits.
    if (!XDesktopSession::waitFor([&] { return reader.state() == QProcess::NotRunning; }, 10000)) {
        XDesktopSession::stopProcess(reader);
        return std::nullopt;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return std::nullopt;
    return reader.readAllStandardOutput();
}

void TestSystemClipboard::copyKeepsEveryFormat_data()
{
    QTest::addColumn<QString>("owner"); // empty: nobody
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QByteArrayList>("contents");

    QTest::newRow("an image, from xclip")
        << u"xclip"_qs << QStringList{u"image/png"_qs} << QByteArrayList{pngBytes(64)};
    QTest::newRow("rich text, from xclip")
        << u"xclip"_qs << QStringList{u"text/html"_qs} << QByteArrayList{"<p>Hello <b>world</b></p>"};
    QTest::newRow("text from a terminal")
        << u"xclip, as X11 text"_qs << QStringList{u"text/plain"_qs} << QByteArrayList{"ls -l \xe2\x9c\x93"};
    QTest::newRow("several formats, from a Qt program")
        << u"qt"_qs << QStringList{u"text/plain"_qs, u"text/html"_qs, u"image/png"_qs, u"application/x-office-sheet"_qs}
        << QByteArrayList{"cell A1", "<table><td>cell A1</td></table>", pngBytes(300), QByteArray("\0\1\2sheet", 8)};
    QTest::newRow("nothing") << QString() << QStringList{} << QByteArrayList{};
}

void TestSystemClipboard::copyKeepsEveryFormat()
{
    QFETCH(QString, owner);
    QFETCH(QStringList, types);
    QFETCH(QByteArrayList, contents);
    X11Clipboard clipboard;
    if (!owner.isEmpty())
        QVERIFY(offer(owner, types, contents));
    else
        QVERIFY(!readBack(u"TARGETS"_qs));

    const ClipboardSnapshot kept = save(clipboard);
    for (qsizetype k = 0; k < types.size(); ++k)
        QCOMPARE(bytesOf(kept.formats, types[k]), contents[k]);
    if (owner.isEmpty())
        QVERIFY(kept.formats.isEmpty());

    // The copy: an application takes the clipboard with the selected text.
    auto &copier = m_clients.emplace_back(std::make_unique<QProcess>());
    copier->start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-i"});
    copier->write("copied words");
    copier->closeWriteChannel();
    // As the capture does: the event loop runs until the change is seen, then the text is read.
    // (Reading the clipboard over and over while another client takes it can swallow Qt's
    // notice of the change.)
    QTRY_VERIFY(clipboard.changeCount() != kept.changeCount);
    QCOMPARE(readClipboardText(clipboard), u"copied words"_qs);

    clipboard.restore(kept);
    for (qsizetype k = 0; k < types.size(); ++k)
        QCOMPARE(readBack(types[k]), contents[k]);
    if (owner.isEmpty()) {
        QVERIFY2(!readBack(u"TARGETS"_qs), "an empty clipboard stays empty");
        QCOMPARE(readClipboardText(clipboard), QString());
    } else {
        QVERIFY(!readBack(u"TARGETS"_qs).value_or(QByteArray()).isEmpty());
    }
    QVERIFY2(readBack(u"text/plain"_qs) != QByteArray("copied words"), "the copied text is gone");
    // The copying application saw its offer end.
    QTRY_COMPARE(copier->state(), QProcess::NotRunning);
}

void TestSystemClipboard::theOwnersApplicationIsToldApart_data()
{
    QTest::addColumn<QString>("owner"); // empty: nobody
    QTest::addColumn<bool>("ours");
    QTest::newRow("this program") << u"this program"_qs << true;
    QTest::newRow("another program") << u"xclip"_qs << false;
    QTest::newRow("nobody") << QString() << false;
}

// A window of this program stands for the application a capture sent its copy to: the
// clipboard's owner is told to be of its application or not, and every change is reported.
void TestSystemClipboard::theOwnersApplicationIsToldApart()
{
    QFETCH(QString, owner);
    QFETCH(bool, ours);
    X11Clipboard clipboard;
    QWindow window;
    window.create();
    QSignalSpy changed(&clipboard, &Clipboard::changed);
    if (owner == u"this program"_qs)
        QGuiApplication::clipboard()->setText(u"ours"_qs);
    else if (!owner.isEmpty())
        QVERIFY(offer(owner, {u"text/plain"_qs}, {"theirs"}));
    if (!owner.isEmpty())
        QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(clipboard.changeCount(), quint64(changed.size()));
    QCOMPARE(clipboard.ownerSharesClientWith(window.winId()), ours);
    QVERIFY(!clipboard.ownerSharesClientWith(0));
}

void TestSystemClipboard::formatsPastTheBoundAreLeftOut()
{
    const QByteArray large = pngBytes(600);
    QVERIFY(large.size() > 4096);
    QVERIFY(offer(u"qt"_qs, {u"text/plain"_qs, u"image/png"_qs}, {"small text", large}));
    X11Clipboard clipboard;
    // An owner that writes 12 MB into one property on a busy X server may also run out of time first.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^\\[Corvane\\] The clipboard (holds more than .*|'s owner "
                                                           "answers too slowly): 1 of its formats are not kept across "
                                                           "the copy$")));
    const QList<ClipboardFormat> kept = readFormats(clipboard, large.size() - 1).value();
    QCOMPARE(bytesOf(kept, u"text/plain"_qs), QByteArray("small text"));
    QVERIFY2(!typesOf(kept).contains(u"image/png"_qs), qPrintable(typesOf(kept).join(u' ')));
    // Within the bound, everything is kept.
    QCOMPARE(bytesOf(readFormats(clipboard, Clipboard::MaxKeptBytes).value(), u"image/png"_qs), large);
}

// An owner that has said what it offers, then stops: the reading ends after its deadline with
// what it had, and the event loop turns on throughout.
void TestSystemClipboard::anOwnerThatStopsAnsweringCostsOneWaitAndNoPause()
{
    QVERIFY(offer(u"qt"_qs, {u"text/plain"_qs, u"text/html"_qs, u"application/x-one"_qs, u"application/x-two"_qs},
                  {"a", "<i>a</i>", "1", "2"}));
    X11Clipboard clipboard;
    QCOMPARE(readFormats(clipboard, Clipboard::MaxKeptBytes).value().size(), 4);
    ::kill(pid_t(m_clients.back()->processId()), SIGSTOP);
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^\\[Corvane\\] The clipboard's owner answers too "
                                                           "slowly: ([1-3]|none) of its formats are")));
    LoopWatch loop;
    QElapsedTimer reading;
    reading.start();
    const auto kept = readFormats(clipboard, Clipboard::MaxKeptBytes);
    const qint64 took = reading.elapsed();
    ::kill(pid_t(m_clients.back()->processId()), SIGCONT);
    QVERIFY(kept);
    QVERIFY(kept->size() < 4);
    QVERIFY2(took < 10 * SystemClipboard::ReadBudgetMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
}

// An owner that takes longer than the reading's deadline to give one format: the others are kept,
// the reading ends at its deadline, and the event loop turns on throughout.
void TestSystemClipboard::aSlowFormatIsLeftOutWithoutAPause()
{
    auto &owner = m_clients.emplace_back(std::make_unique<QProcess>());
    owner->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/huge_clipboard_owner"),
                 {u"slow"_qs, QString::number(SystemClipboard::ReadBudgetMs + 3000)});
    QVERIFY(XDesktopSession::waitFor([&] { return owner->canReadLine(); }, 10000));
    QCOMPARE(owner->readLine().trimmed(), QByteArray("owned"));

    X11Clipboard clipboard;
    QTest::ignoreMessage(QtInfoMsg,
                         "[Corvane] The clipboard's owner answers too slowly: 1 of its formats are not kept "
                         "across the copy");
    LoopWatch loop;
    QElapsedTimer reading;
    reading.start();
    const auto kept = readFormats(clipboard, Clipboard::MaxKeptBytes);
    QVERIFY(kept);
    QCOMPARE(typesOf(*kept), QStringList{u"text/plain"_qs});
    QVERIFY2(reading.elapsed() < SystemClipboard::ReadBudgetMs + 2500,
             qPrintable(QStringLiteral("%1 ms").arg(reading.elapsed())));
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
}

// The application that copied stops before its text is read: the readings end after their wait
// with nothing, the event loop turns on throughout, and once it goes on every reading gets the
// text of its own moment, none a late answer of one before.
void TestSystemClipboard::theCopiedTextOfAStoppedOwnerCostsNoPause()
{
    // A Qt program, as it lives through its late answers to windows that are gone (xclip does not).
    QVERIFY(offer(u"qt"_qs, {u"text/plain"_qs}, {"first words"}));
    X11Clipboard clipboard;
    QCOMPARE(readClipboardText(clipboard), u"first words"_qs);

    const pid_t owner = pid_t(m_clients.back()->processId());
    QCOMPARE(::kill(owner, SIGSTOP), 0);
    constexpr int Stopped = 3;
    for (int k = 0; k < Stopped; ++k)
        QTest::ignoreMessage(QtInfoMsg, "[Corvane] The clipboard's owner did not give its text in time");
    LoopWatch loop;
    QHash<int, QString> answers;
    connect(&clipboard, &Clipboard::textRead, this, [&](int id, const QString &text) { answers.insert(id, text); });
    for (int id = 1; id <= Stopped; ++id)
        clipboard.requestText(id, Clipboard::MaxCopiedTextBytes);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), Stopped, 10 * X11Clipboard::TextAnswerMs);
    for (int id = 1; id <= Stopped; ++id)
        QCOMPARE(answers.value(id, u"no answer"_qs), QString());
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));

    QCOMPARE(::kill(owner, SIGCONT), 0);
    QCOMPARE(readClipboardText(clipboard), u"first words"_qs);
    QVERIFY(offer(u"qt"_qs, {u"text/plain"_qs}, {"second words"}));
    QTRY_COMPARE(readBack(u"UTF8_STRING"_qs), QByteArray("second words"));
    QCOMPARE(readClipboardText(clipboard), u"second words"_qs);
    QCOMPARE(answers.size(), Stopped + 2);
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
}

void TestSystemClipboard::aHugeFormatIsLeftOutWhileItIsRead_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qint64>("size");
    QTest::newRow("incremental, announced") << u"incr"_qs << (qint64(2) << 30);
    QTest::newRow("incremental, announced as one byte") << u"understated"_qs << (qint64(2) << 30);
    QTest::newRow("in one property") << u"whole"_qs << (qint64(12) << 20);
}

// An owner offering gigabytes: the format is measured before it is held, so the reading never
// holds much more than its budget, and the other formats are kept.
void TestSystemClipboard::aHugeFormatIsLeftOutWhileItIsRead()
{
    QFETCH(QString, mode);
    QFETCH(qint64, size);
    constexpr qsizetype Budget = qsizetype(8) << 20;
    auto &owner = m_clients.emplace_back(std::make_unique<QProcess>());
    owner->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/huge_clipboard_owner"),
                 {mode, QString::number(size)});
    QVERIFY(XDesktopSession::waitFor([&] { return owner->canReadLine(); }, 10000));
    QCOMPARE(owner->readLine().trimmed(), QByteArray("owned"));

    X11Clipboard clipboard;
    // An owner that writes 12 MB into one property on a busy X server may also run out of time first.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^\\[Corvane\\] The clipboard (holds more than .*|'s owner "
                                                           "answers too slowly): 1 of its formats are not kept across "
                                                           "the copy$")));
    const qint64 before = peakMemory();
    LoopWatch loop;
    const auto kept = readFormats(clipboard, Budget);
    QVERIFY(kept);
    QCOMPARE(typesOf(*kept), QStringList{u"text/plain"_qs});
    QCOMPARE(bytesOf(*kept, u"text/plain"_qs), QByteArray("small text"));
    QVERIFY2(peakMemory() - before < 8 * Budget,
             qPrintable(QStringLiteral("%1 MiB more at the peak").arg((peakMemory() - before) >> 20)));
    QVERIFY2(loop.worstPauseMs() < PauseMs,
             qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
}

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestSystemClipboard>(argc, argv, "CORVANE_X11_CLIPBOARD");
}
#include "tst_systemclipboard.moc"

// Ctrl+V in the assistant's composer against other X clients on a private X server: an owner
// that offers an image of gigabytes, one too slow to give it, a Qt program with an ordinary PNG
// and one with text. The interface keeps turning while they are read.
#include "assistant/compose/AssistantComposer.h"
#include "assistant/compose/AssistantComposerParts.h"
#include "assistant/compose/AssistantImageImport.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AttachmentImage.h"
#include "platform/x11/X11Clipboard.h"
#include "support/LoopWatch.h"
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray pngBytes()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The longest the event loop may stand still while an owner is read: far below the seconds the
// owners here take, and coarse enough for a loaded machine.
constexpr qint64 PauseMs = 200;

} // namespace

class TestAssistantPaste : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    std::vector<std::unique_ptr<QProcess>> m_clients;

    // Starts an owner of the clipboard; true once it holds it.
    bool startOwner(const QString &program, const QStringList &arguments)
    {
        auto &owner = m_clients.emplace_back(std::make_unique<QProcess>());
        owner->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/tests/platform/") + program, arguments);
        return XDesktopSession::waitFor([&] { return owner->canReadLine(); }, 10000)
            && owner->readLine().trimmed() == "owned";
    }
    // A Qt program offers this one format.
    bool offer(const QString &type, const QByteArray &content)
    {
        const QString path = m_files.filePath(QStringLiteral("offered"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
            return false;
        file.close();
        return startOwner(QStringLiteral("clipboard_owner"), {type + u'=' + path});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_PASTE"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        QVERIFY(m_files.isValid());
    }

    void cleanup()
    {
        for (const auto &client : m_clients)
            XDesktopSession::stopProcess(*client);
        m_clients.clear();
    }

    void anImageFromAnOwnerThatCostsTooMuchIsRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("notice");
        const QString tooLarge = AttachmentImage::tooLargeMessage();
        QTest::newRow("gigabytes, announced") << u"incr"_qs << (qint64(2) << 30) << tooLarge;
        QTest::newRow("incremental, announced as one byte") << u"understated"_qs << (qint64(64) << 20) << tooLarge;
        // Given within the wait, but not an image: the attachment's own message for its bytes.
        AssistantError late;
        AttachmentImage::prepare("late", &late);
        QTest::newRow("an owner that answers late") << u"slow"_qs << qint64(1500) << late.description();
        QTest::newRow("an owner slower than the wait")
            << u"slow"_qs << qint64(X11Clipboard::FirstOfBudgetMs + 1500) << AssistantImageImport::slowOwnerMessage();
    }

    // The owner decides how many bytes come and how slowly: the composer reads no more than an
    // attachment takes and waits no longer than its bound, all off the event loop's thread, and
    // says why nothing was attached.
    void anImageFromAnOwnerThatCostsTooMuchIsRefused()
    {
        QFETCH(QString, mode);
        QFETCH(qint64, size);
        QFETCH(QString, notice);
        QVERIFY(startOwner(QStringLiteral("huge_clipboard_owner"), {mode, QString::number(size), u"image/png"_qs}));

        AssistantModel model(QUuid::createUuid());
        X11Clipboard clipboard;
        AssistantComposer composer(model, &clipboard);
        composer.resize(600, 300);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();

        LoopWatch loop;
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(model.notice().value_or(QString()), notice, 4 * X11Clipboard::FirstOfBudgetMs);
        QVERIFY2(loop.worstPauseMs() < PauseMs,
                 qPrintable(QStringLiteral("the loop stood still %1 ms").arg(loop.worstPauseMs())));
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        QVERIFY(model.attachments().isEmpty());
        QCOMPARE(composer.field()->toPlainText(), QString());
    }

    void anOrdinaryImageIsAttached()
    {
        QVERIFY(offer(u"image/png"_qs, pngBytes()));
        AssistantModel model(QUuid::createUuid());
        X11Clipboard clipboard;
        AssistantComposer composer(model, &clipboard);
        composer.resize(600, 300);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();

        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(model.attachments().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        QVERIFY(!model.notice());
        QCOMPARE(composer.field()->toPlainText(), QString());
    }

    // Text is pasted by the field as before, once the clipboard is known to hold no image.
    void textIsPastedIntoTheField()
    {
        QVERIFY(offer(u"text/plain"_qs, "copied words"));
        AssistantModel model(QUuid::createUuid());
        X11Clipboard clipboard;
        AssistantComposer composer(model, &clipboard);
        composer.resize(600, 300);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();

        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(composer.field()->toPlainText(), u"copied words"_qs);
        QVERIFY(model.attachments().isEmpty());
        QVERIFY(!model.notice());
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestAssistantPaste>(argc, argv, "CORVANE_X11_PASTE");
}
#include "tst_assistantpaste.moc"

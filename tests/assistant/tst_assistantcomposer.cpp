// The composer with real key and input-method events, image import and paste, quote chips.
#include "assistant/compose/AssistantComposer.h"
#include "assistant/compose/AssistantComposerParts.h"
#include "assistant/compose/AssistantDraftQuoteView.h"
#include "assistant/compose/AssistantImageImport.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AttachmentImage.h"
#include "assistant/style/AssistantIconButtonFace.h"
#include "assistant/window/AssistantChatRow.h"
#include "assistant/window/AssistantChatSidebar.h"
#include "assistant/window/AssistantEmptyState.h"
#include "assistant/window/AssistantHeader.h"
#include "assistant/window/AssistantReferenceView.h"
#include "assistant/window/AssistantView.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/SelectableChatText.h"
#include "support/CaptureFakes.h"
#include "support/testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// Drives a composer widget and its model the way a user would and checks both sides: synthetic
// keys, clicks, hover and input-method events go into the widget, and draft, attachments, quotes,
// notice and context are read back from the model, or the other way round. Tests build their own
// model and composer, so the state they share is the temporary folder and the image files written
// there before the first test runs. Imports, pastes and hover previews finish later through the
// event loop, so those results are polled for, while states that must hold at once are compared
// directly. Pastes go through a fake clipboard whose formats, delay and outcome a test sets
// beforehand.
class TestAssistantComposer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths of five valid PNG files, filled once by initTestCase and only read afterwards. Five is
    // one more than a message may carry, so passing the whole list runs into the limit, while
    // tests that need fewer take a slice with mid().
    QStringList m_images;

    // Delivers a hover directly to the widget without moving the real pointer, so the result does
    // not depend on where the mouse is. sendEvent() runs the handler before it returns, which is
    // why the event can live on the stack.
    static void sendEnter(QWidget *widget)
    {
        // QEnterEvent wants the same point in widget, window and global coordinates, hence the two
        // mappings of (5, 5).
        QEnterEvent enter(QPointF(5, 5), widget->mapTo(widget->window(), QPointF(5, 5)),
                          widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    }
    static void sendLeave(QWidget *widget)
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
    // Returns a plain 120 by 80 picture as file bytes, with the format name choosing the encoder.
    // The buffer writes straight into the byte array, so nothing touches the disk.
    static QByteArray encoded(const QColor &color, const char *format)
    {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    static QByteArray png(const QColor &color) { return encoded(color, "PNG"); }

private Q_SLOTS:
    // Qt Test runs this once before the test functions. Each QFile closes at the end of its loop
    // pass, so the bytes are on disk before a test reads them.
    void initTestCase()
    {
        const QList<QColor> colors = {Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow, Qt::magenta};
        for (int i = 0; i < colors.size(); ++i) {
            const QString path = m_dir.filePath(QStringLiteral("image%1.png").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(png(colors[i]));
            m_images << path;
        }
    }

    void returnAndComposition()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.resize(600, 300);
        composer.show();
        // The isVisible() checks below need a shown window, because a child of a hidden one does
        // not count as visible.
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        AssistantComposerField *field = composer.field();
        field->setFocus();

        // Return with nothing to send does nothing, not even a new line.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QString());
        QVERIFY(!model.pending());

        QTest::keyClicks(field, QStringLiteral("hello"));
        // Typing reaches the model's draft without any extra step, so the tests can read either
        // side.
        QCOMPARE(model.draft(), QStringLiteral("hello"));
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(model.draft(), QStringLiteral("hello\n"));
        // Shift+Return added an empty second line, and the field counts that line too: "hello\n"
        // shows as 2.
        QCOMPARE(field->visibleLines(), 2);

        // An input method composing: Return goes to it, nothing is sent.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        // The event carries preedit text only. It marks the field as composing until a later
        // input-method event ends the composition.
        QApplication::sendEvent(field, &preedit);
        QVERIFY(field->isComposing());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!model.pending());
        QInputMethodEvent commit;
        // This event has an empty preedit and a commit string, so it both ends the composition and
        // inserts the character. Only after that may Return send again.
        commit.setCommitString(QStringLiteral("你"));
        QApplication::sendEvent(field, &commit);
        QVERIFY(!field->isComposing());
        QVERIFY(model.draft().contains(QStringLiteral("你")));

        // Return sends; the stop button replaces send while the reply is pending.
        QVERIFY(composer.sendButton()->isVisible());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(model.pending());
        // Sending empties the draft, which the "\n" comparison further down relies on.
        QCOMPARE(model.draft(), QString());
        QVERIFY(!composer.sendButton()->isVisible());
        QVERIFY(composer.stopButton()->isVisible());
        QVERIFY(composer.stopButton()->isEnabled());
        QVERIFY(!composer.reasoningButton()->isEnabled());
        // While pending Return is the field's: a new line, no second send.
        QTest::keyClick(field, Qt::Key_Return);
        // The draft was empty after sending, so exactly one line break shows that Return went to
        // the field. With nothing pending the same key on an empty field had added nothing.
        QCOMPARE(model.draft(), QStringLiteral("\n"));
        QTest::mouseClick(composer.stopButton(), Qt::LeftButton);
        // Stopping may finish after the click returns, so the end of the pending state is polled
        // for before the send button is checked.
        QTRY_VERIFY(!model.pending());
        QVERIFY(composer.sendButton()->isVisible());
    }

    // Sets the draft from the model side and checks that the field resizes within that call,
    // without being shown and without an event loop. Three lines give 3 visible lines; eight are
    // capped at MaxLines, and the height is only compared with the earlier one, so fonts do not
    // matter.
    void fieldGrowsToFiveLines()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.resize(600, 300);
        model.setDraft(QStringLiteral("1\n2\n3"));
        QCOMPARE(composer.field()->visibleLines(), 3);
        const int threeLines = composer.field()->height();
        model.setDraft(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
        QCOMPARE(composer.field()->visibleLines(), AssistantComposer::MaxLines);
        QVERIFY(composer.field()->height() > threeLines);
    }

    // Feeds six files, one unreadable and five good. The unreadable one takes up no place: the
    // first four good ones are attached, the fifth hits the limit, and the limit message is the
    // notice left at the end.
    void importStopsAtFour()
    {
        AssistantModel model(QUuid::createUuid());
        FakeClipboard clipboard;
        AssistantComposer composer(model, &clipboard);
        const QString broken = m_dir.filePath(QStringLiteral("broken.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();

        composer.imageImport()->importFiles(QStringList{broken} + m_images);
        // The import runs in the background, so the busy state can be observed directly after the
        // call, before the event loop has had a chance to finish it.
        QVERIFY(composer.imageImport()->isImporting());
        // The composer is not shown in this test, so isVisible() would be false. isVisibleTo()
        // asks whether the indicator would show if the composer did.
        QVERIFY(composer.progressIndicator()->isVisibleTo(&composer));
        QVERIFY(!composer.attachButton()->isEnabled());
        // Decoding can outlast the default wait on a slow machine. The 20 seconds are an upper
        // bound; the wait ends as soon as the condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        QCOMPARE(model.attachments().size(), 4);
        QCOMPARE(composer.attachmentChipCount(), 4);
        QCOMPARE(model.notice(), AssistantImageImport::limitMessage());
        // The line above would still pass if the wording changed, as both sides would change with
        // it. The literal pins the text the user reads.
        QCOMPARE(model.notice(), QStringLiteral("Attach up to 4 images per message."));
        // The import is over by now, so it is the full count of four that keeps the button
        // disabled, and the tooltip gives that reason.
        QVERIFY(!composer.attachButton()->isEnabled());
        QCOMPARE(composer.attachButton()->toolTip(), QStringLiteral("Up to 4 images per message"));

        // A paste with four attached is taken and only shows the limit.
        model.setNotice(std::nullopt);
        clipboard.others = {{QStringLiteral("image/png"), png(Qt::black)}};
        // True means the paste was consumed and the field must not handle it, even though no image
        // gets attached. The notice was cleared first, so the message seen next must come from
        // this paste.
        QVERIFY(composer.imageImport()->paste());
        QTRY_COMPARE(model.notice(), AssistantImageImport::limitMessage());
        QCOMPARE(model.attachments().size(), 4);

        // Removing one enables the attach button again and clears the notice.
        composer.removeAttachment(model.attachments().first().id);
        QVERIFY(composer.attachButton()->isEnabled());
        QVERIFY(!model.notice());
    }

    // Sends real Ctrl+V and Ctrl+Shift+V to the field and checks who handles them: copied image
    // files and image data become attachments, text ends up in the field. The three stages share
    // one composer, so the draft and attachments left by one stage matter to the next.
    void pasteFromTheClipboard()
    {
        AssistantModel model(QUuid::createUuid());
        FakeClipboard clipboard;
        AssistantComposer composer(model, &clipboard);
        composer.resize(600, 300);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();

        // Five copied image files: four imported, then the limit.
        QMimeData files;
        QList<QUrl> urls;
        for (const QString &path : m_images)
            urls << QUrl::fromLocalFile(path);
        // QMimeData turns the URLs into the text/uri-list encoding. Reading that format back gives
        // the fake clipboard the same bytes a file manager would offer.
        files.setUrls(urls);
        clipboard.others = {{QStringLiteral("text/uri-list"), files.data(QStringLiteral("text/uri-list"))}};
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(model.attachments().size(), 4, 20000);
        // Four attachments can be in place while the fifth file is still to be handled, so the end
        // of the import is awaited before the limit notice is checked.
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        QCOMPARE(model.notice(), AssistantImageImport::limitMessage());
        // The file list must not leak into the field as text.
        QCOMPARE(composer.field()->toPlainText(), QString());

        // Plain text is left to the field; Ctrl+Shift+V is never taken.
        model.setAttachments({});
        clipboard.takenBy(QStringLiteral("words"));
        // The word is put on Qt's clipboard as well as on the fake one, so the composer's decision
        // and the field's own paste see the same content.
        QApplication::clipboard()->setText(QStringLiteral("words"));
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(composer.field()->toPlainText(), QStringLiteral("words"));
        clipboard.takenBy(std::nullopt);
        clipboard.others = {{QStringLiteral("image/png"), png(Qt::cyan)}};
        // Remembers how many requests the fake has recorded. An unchanged count after Ctrl+Shift+V
        // shows that the clipboard was not even asked, which is stronger than seeing no
        // attachment.
        const qsizetype asked = clipboard.firstOfRequests.size();
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!composer.imageImport()->isImporting());
        QCOMPARE(clipboard.firstOfRequests.size(), asked);
        // The same content with plain Ctrl+V is attached, which proves that the previous key was
        // ignored because of its modifier and not because the image was unusable.
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(model.attachments().size(), 1, 20000);
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("words"));
    }

    // Each row gives the formats on the clipboard, an optional forced outcome of reading them, and
    // the expected number of attachments and notice. An empty notice string stands for no notice.
    void pasteAnswers_data()
    {
        QTest::addColumn<QList<ClipboardFormat>>("offered");
        QTest::addColumn<std::optional<ClipboardOffer::Outcome>>("owner"); // none: it answers
        QTest::addColumn<int>("attached");
        QTest::addColumn<QString>("notice"); // empty: none

        // One byte over the accepted size. The bytes are no image either, so getting the "too
        // large" message shows that size is reported ahead of a decoding failure.
        const QByteArray huge(AttachmentImage::MaxInputBytes + 1, 'x');
        const ClipboardFormat uriList{QStringLiteral("text/uri-list"), "https://example.com/photo.png\r\n"};
        QTest::newRow("an image past the bound")
            << QList<ClipboardFormat>{{QStringLiteral("image/png"), huge}} << std::optional<ClipboardOffer::Outcome>()
            << 0 << AttachmentImage::tooLargeMessage();
        // This row and the next offer a perfectly good PNG, so the notice can only come from the
        // forced outcome. The two outcomes have different messages.
        QTest::newRow("an image the owner does not give in time")
            << QList<ClipboardFormat>{{QStringLiteral("image/png"), png(Qt::red)}}
            << std::optional(ClipboardOffer::Outcome::TimedOut) << 0 << AssistantImageImport::slowOwnerMessage();
        QTest::newRow("an image the owner refuses after all")
            << QList<ClipboardFormat>{{QStringLiteral("image/png"), png(Qt::red)}}
            << std::optional(ClipboardOffer::Outcome::Refused) << 0 << AttachmentImage::failureMessage();
        QTest::newRow("a PNG") << QList<ClipboardFormat>{{QStringLiteral("image/png"), png(Qt::red)}}
                               << std::optional<ClipboardOffer::Outcome>() << 1 << QString();
        QTest::newRow("a JPEG besides HTML")
            << QList<ClipboardFormat>{{QStringLiteral("text/html"), "<img>"},
                                      {QStringLiteral("image/jpeg"), encoded(Qt::blue, "JPEG")}}
            << std::optional<ClipboardOffer::Outcome>() << 1 << QString();
        // The link comes first in the offer, yet the image data beside it is what gets attached.
        // The following row offers the link alone: it is not a local file, so nothing is attached
        // and no notice appears.
        QTest::newRow("a link to a page's image, and the image")
            << QList<ClipboardFormat>{uriList, {QStringLiteral("image/png"), png(Qt::green)}}
            << std::optional<ClipboardOffer::Outcome>() << 1 << QString();
        QTest::newRow("a link alone") << QList<ClipboardFormat>{uriList} << std::optional<ClipboardOffer::Outcome>()
                                      << 0 << QString();
        // The type alone decides here, and the notice names it. In the next row plain text is
        // offered too, so the field has something to take and no notice is wanted.
        QTest::newRow("a TIFF, which attachments do not take")
            << QList<ClipboardFormat>{{QStringLiteral("image/tiff"), "II*\0"}}
            << std::optional<ClipboardOffer::Outcome>() << 0 << AttachmentImage::unreadTypeMessage(u"image/tiff"_qs);
        QTest::newRow("a TIFF beside text, which the field takes")
            << QList<ClipboardFormat>{{QStringLiteral("image/tiff"), "II*\0"}, {QStringLiteral("text/plain"), "words"}}
            << std::optional<ClipboardOffer::Outcome>() << 0 << QString();
    }

    // What the clipboard's owner answers a paste: the image is attached, or the notice says why
    // not; anything else is left to the field.
    void pasteAnswers()
    {
        QFETCH(QList<ClipboardFormat>, offered);
        QFETCH(std::optional<ClipboardOffer::Outcome>, owner);
        QFETCH(int, attached);
        QFETCH(QString, notice);
        AssistantModel model(QUuid::createUuid());
        FakeClipboard clipboard;
        clipboard.others = offered;
        // Without a value the fake answers with the offered bytes; with one it reports that
        // outcome instead.
        clipboard.firstOfOutcome = owner;
        AssistantComposer composer(model, &clipboard);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();

        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(!clipboard.firstOfRequests.isEmpty());
        // Whatever the clipboard holds, each request must ask for PNG among its types. as_const
        // keeps the loop from detaching the list, and a failure prints the types that were asked
        // for.
        for (const QStringList &types : std::as_const(clipboard.firstOfRequests))
            QVERIFY2(types.contains(u"image/png"_qs), qPrintable(types.join(u' ')));
        QTRY_COMPARE_WITH_TIMEOUT(model.attachments().size(), attached, 20000);
        // A missing notice is mapped to an empty string so that it can be compared with the
        // column.
        QTRY_COMPARE_WITH_TIMEOUT(model.notice().value_or(QString()), notice, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        // For rows that expect 0 the first wait succeeds at once, perhaps before the answer has
        // come. Counting again after the import has ended catches an image that was attached late.
        QCOMPARE(model.attachments().size(), attached);
    }

    // A later paste replaces an earlier one whose answer has not come; a composer that is gone
    // takes no answer.
    void onlyTheNewestPasteIsAnswered()
    {
        AssistantModel model(QUuid::createUuid());
        FakeClipboard clipboard;
        // The delay leaves a gap between a paste and its answer, in which the next paste, or the
        // end of the composer, can fall.
        clipboard.readDelayMs = 50;
        const ClipboardFormat image{QStringLiteral("image/png"), png(Qt::yellow)};
        {
            AssistantComposer composer(model, &clipboard);
            clipboard.others = {image};
            QVERIFY(composer.imageImport()->paste());
            // The second paste is made too large on purpose, so the two answers can be told apart:
            // the first would attach an image, the second only sets a notice.
            clipboard.others = {{QStringLiteral("image/png"), QByteArray(AttachmentImage::MaxInputBytes + 1, 'x')}};
            QVERIFY(composer.imageImport()->paste());
            QTRY_COMPARE(model.notice(), AttachmentImage::tooLargeMessage());
            QVERIFY(!composer.imageImport()->isImporting());

            clipboard.others = {image};
            // This image would be attached if its answer were accepted, but the scope ends
            // straight away and destroys the composer before the 50 ms are over.
            QVERIFY(composer.imageImport()->paste());
        }
        bool answered = false;
        // Connected after the composer is gone. Waiting for the signal makes sure the answer was
        // really delivered; checking the attachments without it could pass merely by being early.
        connect(&clipboard, &Clipboard::offerRead, this, [&] { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(model.attachments().size(), 0);
        // Still the notice from the second paste, so the late answer changed neither attachments
        // nor notice.
        QCOMPARE(model.notice(), AttachmentImage::tooLargeMessage());
    }

    // Images chosen for one chat must not land in another. The other chat is selected before the
    // event loop runs again, so the import is still under way at the change, and its results have
    // to be discarded when it ends.
    void chatChangeDropsTheImport()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.imageImport()->importFiles(m_images.mid(0, 3));
        AssistantChat other = AssistantChat::newChat();
        model.select(other);
        QTRY_VERIFY_WITH_TIMEOUT(!composer.imageImport()->isImporting(), 20000);
        QCOMPARE(model.attachments().size(), 0);
    }

    // While images are imported the window takes no chat change: the list, both "New chat"
    // buttons and the practice button wait for the import.
    void importHoldsTheWindow()
    {
        // The chat saved below goes to the user's storage. Starting from fresh folders keeps chats
        // of other tests out of the list, since live() expects exactly one row.
        TestEnv::resetUserFolders();
        AssistantModel model(QUuid::createUuid());
        AssistantChat stored = AssistantChat::newChat();
        stored.turns.append(AssistantTurn{});
        stored.turns.first().question = QStringLiteral("Stored");
        QVERIFY(model.save(stored));
        AssistantView view(model);
        auto *composer = new AssistantComposer(model);
        composer->attachTo(view);
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The stored chat can only appear in the list once the model has loaded. The empty chat
        // selected next brings up the empty state with its practice button.
        QTRY_VERIFY(model.hasLoaded());
        model.select(AssistantChat::newChat());
        view.toggleSidebar();
        // Reads the four controls afresh on each call, in the order sidebar button, chat row,
        // header button, practice button. The row count is tested first, so row(0) is not asked
        // for when the list is empty.
        auto live = [&view] {
            return QList<bool>{view.sidebar()->newChatButton()->isEnabled(),
                               view.sidebar()->rowCount() == 1 && view.sidebar()->row(0)->isEnabled(),
                               view.header()->newChatButton()->isEnabled(),
                               view.emptyState()->practiceButton()->isEnabled()};
        };
        QCOMPARE(live(), (QList<bool>{true, true, true, true}));

        composer->imageImport()->importFiles(m_images.mid(0, 2));
        QVERIFY(view.importingImage());
        // Compared without waiting: the controls must be disabled by the time importFiles()
        // returns, or a quick click could still change the chat.
        QCOMPARE(live(), (QList<bool>{false, false, false, false}));
        QTRY_VERIFY_WITH_TIMEOUT(!composer->imageImport()->isImporting(), 20000);
        QVERIFY(!view.importingImage());
        QCOMPARE(live(), (QList<bool>{true, true, true, true}));
        // Holding the window does not disturb the import itself; both images arrive.
        QCOMPARE(model.attachments().size(), 2);
    }

    // The picker opens on every format we read, PNG and JPEG among them, in the user's pictures
    // folder (the home folder when there is none), never where the program was started.
    void pickerOpensOnAllImages_data()
    {
        QTest::addColumn<bool>("picturesFolder");
        QTest::newRow("pictures folder") << true;
        QTest::newRow("no pictures folder") << false;
    }

    void pickerOpensOnAllImages()
    {
        QFETCH(bool, picturesFolder);
        // The folder named by the user's XDG directories, made only in the first case.
        const QString pictures = m_dir.filePath(QStringLiteral("Bilder"));
        // The folder may be left over from the previous row, and the second row needs it missing
        // to reach the fallback to the home folder.
        QDir(pictures).removeRecursively();
        if (picturesFolder)
            QVERIFY(QDir().mkpath(pictures));
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(QDir().mkpath(config));
        // On Linux, Qt's standard paths read the user's pictures folder from this file in the XDG
        // configuration folder, so writing it redirects the picker without touching real settings.
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        QVERIFY(dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n") > 0);
        dirs.close();
        // QVERIFY and QCOMPARE return from the function when they fail. The guard removes the file
        // on those paths too, so later tests do not inherit the redirected folder.
        const auto removeDirs = qScopeGuard([&dirs] { dirs.remove(); });
        // A precondition of the fallback row: if the program had been started in the home folder,
        // opening there would not show which of the two was chosen.
        QVERIFY(QDir::currentPath() != QDir::homePath());

        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.chooseImages();
        // The dialog is looked up as a child of the composer's window, which works because
        // chooseImages() returns while the dialog is still open.
        auto *dialog = composer.window()->findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), picturesFolder ? pictures : QDir::homePath());
        const QString all = dialog->selectedNameFilter();
        QVERIFY2(all.startsWith(QStringLiteral("All images (")), qPrintable(all));
        // The combined filter must be the first entry as well as the selected one.
        QCOMPARE(dialog->nameFilters().first(), all);
        for (const char *pattern : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp"})
            QVERIFY2(all.contains(QLatin1String(pattern)), pattern);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QDir().mkpath(TestEnv::outputDir());
        QVERIFY(dialog->grab().save(TestEnv::outputDir() + "/assistant-image-picker.png"));
        delete dialog;
    }

    // A chip shows its picture whole, scaled to fit with its proportions kept: a wide picture's
    // ends are on the chip and the chip's fill shows above and below it.
    void attachmentChipShowsTheWholeImage()
    {
        // A red picture with a 40 pixel blue band at each end, at x 0 to 39 and 360 to 399.
        // Cropping it to fill the chip would cut the bands off, so finding blue at both edges
        // proves that the whole width is shown.
        QImage wide(400, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        for (int x : {0, 360})
            for (int y = 0; y < wide.height(); ++y)
                for (int dx = 0; dx < 40; ++dx)
                    wide.setPixelColor(x + dx, y, Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(wide.save(&buffer, "PNG"));

        AssistantAttachmentChip chip(QUuid::createUuid(), bytes);
        // The remove button lies on the chip and could cover a sampled pixel.
        chip.findChild<QWidget *>(QStringLiteral("remove-image"))->hide();
        const QImage shown = chip.grab().toImage();
        QVERIFY(shown.save(TestEnv::outputDir() + QStringLiteral("/assistant-attachment-chip.png")));
        const QPoint middle(shown.width() / 2, shown.height() / 2);
        // Allows a difference of less than 40 per channel, since scaling and drawing blend colours
        // slightly.
        const auto near = [](QColor color, QColor expected) {
            return qAbs(color.red() - expected.red()) < 40 && qAbs(color.green() - expected.green()) < 40
                && qAbs(color.blue() - expected.blue()) < 40;
        };
        QVERIFY(near(shown.pixelColor(middle), Qt::red));
        // At 104 pixels wide the scale is 0.26, so a 40 pixel band is about 10 pixels wide on the
        // chip. The samples lie 3 pixels in from each edge, well inside the bands.
        QVERIFY(near(shown.pixelColor(3, middle.y()), Qt::blue));
        QVERIFY(near(shown.pixelColor(shown.width() - 4, middle.y()), Qt::blue));
        // 400 by 100 in 104 by 76: 26 high, so the fill is 25 above and below.
        const QColor fill = AssistantPalette::controlFill(&chip);
        QVERIFY(near(shown.pixelColor(middle.x(), 10), fill));
        QVERIFY(near(shown.pixelColor(middle.x(), shown.height() - 10), fill));
    }

    void quoteChips()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.resize(640, 320);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        // Line breaks and runs of spaces in the excerpt test the collapsed form, which must join
        // it into one line with single spaces.
        model.addQuote(QStringLiteral("First line\n\n     indented   second line"), QStringLiteral("Check this"));
        model.addQuote(QStringLiteral("Another passage"), QString());
        QList<AssistantDraftQuoteView *> chips = composer.quoteChips();
        QCOMPARE(chips.size(), 2);
        QCOMPARE(AssistantDraftQuoteView::collapsedExcerpt(chips[0]->quote().excerpt),
                 QStringLiteral("First line indented second line"));

        // Crossing a chip quickly opens nothing.
        sendEnter(chips[0]);
        QTest::qWait(50);
        sendLeave(chips[0]);
        // Waits past the whole opening delay, so a timer that leaving had failed to cancel would
        // have fired by now.
        QTest::qWait(AssistantDraftQuoteView::OpenDelayMs + 100);
        QVERIFY(!chips[0]->isPreviewed());

        // Resting opens; the second chip's details replace the first's.
        sendEnter(chips[0]);
        QTRY_VERIFY(chips[0]->isPreviewed());
        QVERIFY(chips[0]->details());
        QVERIFY(chips[0]->details()->isVisible());
        sendLeave(chips[0]);
        sendEnter(chips[1]);
        QTRY_VERIFY(chips[1]->isPreviewed());
        // Only one chip is previewed at a time. Its details go away a little after the state
        // changes, so that is polled for on the next line.
        QVERIFY(!chips[0]->isPreviewed());
        QTRY_VERIFY(!chips[0]->details());

        // Leaving for empty space closes after the delay; moving into the details keeps them.
        sendLeave(chips[1]);
        // Leaving only starts the closing delay. Entering the details within it must cancel the
        // closing, and the wait after that is long enough to notice if it did not.
        QVERIFY(chips[1]->isPreviewed());
        sendEnter(chips[1]->details());
        QTest::qWait(AssistantDraftQuoteView::CloseDelayMs + 100);
        QVERIFY(chips[1]->isPreviewed());
        sendLeave(chips[1]->details());
        QTRY_VERIFY(!chips[1]->isPreviewed());

        // A click opens at once; the cross closes and removes.
        QTest::mouseClick(chips[0], Qt::LeftButton, {}, QPoint(20, 10));
        // No polling here: a click skips the opening delay that hovering has.
        QVERIFY(chips[0]->isPreviewed());
        model.setNotice(QStringLiteral("Something"));
        QTest::mouseClick(chips[0]->findChild<QAbstractButton *>(QStringLiteral("remove-quote")), Qt::LeftButton);
        // Removing the quote also clears the notice and leaves no previewed quote behind. The chip
        // belonged to that quote, so chips[0] must not be used from here on.
        QCOMPARE(model.quotes().size(), 1);
        QVERIFY(!model.notice());
        QVERIFY(!composer.quotePreview()->previewedQuote());
    }

    void referenceCard()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.resize(600, 300);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        QVERIFY(!composer.referenceView());
        QVERIFY(!composer.referenceSlot()->isVisible());

        // A selection: its text on at most two lines, the rest elided; opened, both texts.
        AssistantContext selection;
        selection.original = QStringLiteral("Der schnelle braune Fuchs springt über den faulen Hund.");
        selection.translation = QStringLiteral("The quick brown fox jumps over the lazy dog.");
        // 24 characters repeated 40 times make 960, far more than two lines at this width, so the
        // title has to be elided.
        selection.selection = QStringLiteral("jumps over the lazy dog ").repeated(40);
        model.setContext(selection);
        AssistantReferenceView *card = composer.referenceView();
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible());
        // title() keeps the full text; shortening happens only in the label, whose line count and
        // height are checked next.
        QCOMPARE(card->title(), *selection.selection);
        AssistantToneLabel *title = card->titleLabel();
        QCOMPARE(title->lineCount(title->contentsRect().width()), 2);
        QVERIFY(title->height() <= 2 * title->fontMetrics().lineSpacing());
        // The body does not exist until the card is first opened.
        QVERIFY(!card->body());
        QTest::mouseClick(card->header(), Qt::LeftButton);
        QVERIFY(card->isExpanded());
        QStringList headings;
        for (QLabel *label : card->body()->widget()->findChildren<QLabel *>())
            headings << label->text();
        QCOMPARE(headings, (QStringList{"Original", "Translation"}));
        QVERIFY(card->body()->height() <= AssistantReferenceView::maxBodyHeight);

        // Its passages can be quoted; the window does the quoting.
        QSignalSpy quoted(&composer, &AssistantComposer::addToChatRequested);
        const QList<SelectableChatText *> texts = card->body()->widget()->findChildren<SelectableChatText *>();
        QCOMPARE(texts.size(), 2);
        // Emits the signal of the last text, the translation, in place of a user's selection. The
        // composer must pass both arguments on unchanged and exactly once.
        Q_EMIT texts.last()->addToChatRequested(QStringLiteral("lazy dog"), QStringLiteral("why lazy?"));
        QCOMPARE(quoted.size(), 1);
        QCOMPARE(quoted.first(), (QVariantList{"lazy dog", "why lazy?"}));

        // Practice: the count of recent translations on one line; a new reference starts collapsed.
        AssistantContext practice;
        // The optional list has to be given a value before anything is appended through it. An
        // empty list is also different from no recent activity at all.
        practice.recentActivity = QList<AssistantContext::StudyItem>{};
        for (int i = 0; i < 12; ++i)
            practice.recentActivity->append(
                {QStringLiteral("translation"), QStringLiteral("o%1").arg(i), QStringLiteral("r%1").arg(i)});
        model.setContext(practice);
        // The old card may already have been deleted, so its pointer is only compared and not
        // followed. The null check covers a moment between the two cards when there is none.
        QTRY_VERIFY(composer.referenceView() && composer.referenceView() != card);
        QCOMPARE(composer.referenceView()->title(), QStringLiteral("12 recent translations"));
        QVERIFY(!composer.referenceView()->isExpanded());

        // The close button, an icon button of the window's style, drops it and the notice.
        model.setNotice(QStringLiteral("Something went wrong."));
        QCOMPARE(composer.removeReferenceButton()->size(), QSize(30, 30));
        QCOMPARE(composer.removeReferenceButton()->accessibleName(), QStringLiteral("Remove reference"));
        // Clicks close to the corner, so the whole square of the button has to react and not just
        // the icon in its middle.
        QTest::mouseClick(composer.removeReferenceButton(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QVERIFY(!model.context());
        QVERIFY(!model.notice());
        // The context is dropped at once, but the view may go later, so it is polled for before
        // the empty slot is checked.
        QTRY_VERIFY(!composer.referenceView());
        QVERIFY(!composer.referenceSlot()->isVisible());
    }

    void buttonFaces()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        // The send face follows whether sending is possible; a pressed button dims to 0.65.
        QCOMPARE(composer.sendButton()->face(), AssistantRoundButton::Face::Muted);
        QVERIFY(!composer.sendButton()->isEnabled());
        model.setDraft(QStringLiteral("Hello"));
        QCOMPARE(composer.sendButton()->face(), AssistantRoundButton::Face::Badge);
        QVERIFY(composer.sendButton()->isEnabled());
        QCOMPARE(composer.stopButton()->face(), AssistantRoundButton::Face::Badge);
        // setDown() changes the button's state without emitting a signal, so pressed() and later
        // released() are emitted by hand to trigger the dimming.
        composer.sendButton()->setDown(true);
        Q_EMIT composer.sendButton()->pressed();
        auto *dim = qobject_cast<QGraphicsOpacityEffect *>(composer.sendButton()->graphicsEffect());
        QVERIFY(dim);
        QCOMPARE(dim->opacity(), AssistantButtonStyle::pressedOpacity);
        composer.sendButton()->setDown(false);
        Q_EMIT composer.sendButton()->released();
        // The effect is taken off entirely on release, not just set back to full opacity.
        QVERIFY(!composer.sendButton()->graphicsEffect());
        QCOMPARE(composer.attachButton()->size(), QSize(30, 30));
        QCOMPARE(composer.attachButton()->accessibleName(), QStringLiteral("Attach images"));
    }

    // Fills the composer with a reference, two quotes, two images, a draft and a notice together,
    // and saves it with the reference closed and then open. The counts are checked as well, so a
    // picture with missing parts fails the test.
    void screenshot()
    {
        AssistantModel model(QUuid::createUuid());
        AssistantComposer composer(model);
        // Only the width matters here. The height is set from sizeHint() once the window is shown
        // and the contents are known.
        composer.resize(680, 10);
        AssistantContext reference;
        reference.original = QStringLiteral("Ich habe den Zug verpasst, weil ich verschlafen habe.");
        reference.translation = QStringLiteral("I missed the train because I overslept.");
        reference.selection = QStringLiteral("weil ich verschlafen habe");
        reference.selectedFrom = AssistantContext::SelectionSource::Original;
        model.setContext(reference);
        model.addQuote(QStringLiteral("The quick brown fox jumps over the lazy dog, twice and then once more"),
                       QStringLiteral("Is this idiomatic?"));
        model.addQuote(QStringLiteral("A second quoted passage"), QString());
        QList<AssistantAttachment> attachments;
        for (const QString &path : m_images.mid(0, 2)) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            attachments << AssistantAttachment::make(file.readAll());
        }
        model.setAttachments(attachments);
        model.setDraft(QStringLiteral("What do these mean?"));
        model.setNotice(QStringLiteral("Attach up to 4 images per message."));
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.resize(680, composer.sizeHint().height() + 10);
        // Gives layout and delayed rendering time to settle, so the saved picture does not show a
        // half-arranged composer.
        QTest::qWait(50);
        QVERIFY(composer.referenceView()->isVisible());
        QCOMPARE(composer.quoteChips().size(), 2);
        QCOMPARE(composer.attachmentChipCount(), 2);
        QVERIFY(composer.grab().save(TestEnv::outputDir() + "/assistant-composer.png"));
        composer.referenceView()->toggle();
        // Short texts make a body shorter than its limit, once they have rendered.
        QTRY_VERIFY(composer.referenceView()->body()->height() < AssistantReferenceView::maxBodyHeight);
        // Opening the reference changes the height the composer asks for, so it is resized again
        // before the second picture.
        composer.resize(680, composer.sizeHint().height() + 10);
        QTest::qWait(50);
        QVERIFY(composer.grab().save(TestEnv::outputDir() + "/assistant-composer-reference-open.png"));
    }
};

// Supplies main() with an application object and runs the test slots. Because the Q_OBJECT class
// is declared in a .cpp file, its generated moc code has to be included below.
QTEST_MAIN(TestAssistantComposer)
#include "tst_assistantcomposer.moc"

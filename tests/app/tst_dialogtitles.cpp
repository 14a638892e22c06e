/*
 * Opens the application's real message boxes and measures them once they are on screen. A box is
 * found by scanning the top-level windows, so the tests need no pointer from the code that opened
 * it, and the same scan clears leftovers after each test. One data-driven test compares widths and
 * titles. The other checks a long address twice, first in a bare text document at many widths,
 * then in the text copied from the alert.
 */
#include "support/ClippedText.h"
#include "support/testenv.h"

#include "app/UpdateAlerts.h"
#include "mainwindow/DialogTitle.h"
#include "mainwindow/HistoryTab.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// The message boxes of the shell and the history: wide enough for their titles beside a title
// bar's buttons, and every text in them whole.
class TestDialogTitles : public QObject
{
    Q_OBJECT

    static QMessageBox *shownBox()
    {
        // Hidden boxes are skipped, and null when none shows lets callers poll this until a box
        // appears.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init() { TestEnv::resetUserFolders(); }

    void cleanup()
    {
        // Deleting a box takes it off the top-level list, so the loop ends. A box left visible by
        // a failed test would otherwise be the one the next test finds.
        while (QMessageBox *box = shownBox())
            delete box;
    }

    void titleFits_data()
    {
        // The dialog column picks the branch that opens the box and also names its screenshot.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("title");
        QTest::newRow("up to date") << QStringLiteral("upToDate") << QStringLiteral("Software Update");
        QTest::newRow("update error") << QStringLiteral("failed") << QStringLiteral("Software Update");
        QTest::newRow("update available") << QStringLiteral("available") << QStringLiteral("Software Update");
        QTest::newRow("clear all history") << QStringLiteral("clearAll") << QStringLiteral("Clear All History?");
    }

    void titleFits()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, title);
        UpdateAlerts alerts;
        HistoryTab history;
        if (dialog == QLatin1String("clearAll")) {
            history.show();
            QVERIFY(QTest::qWaitForWindowExposed(&history));
            history.confirmClearAll();
        } else {
            UpdateCheckResult result;
            result.userInitiated = true;
            result.kind = dialog == QLatin1String("upToDate") ? UpdateCheckResult::Kind::UpToDate
                : dialog == QLatin1String("failed")           ? UpdateCheckResult::Kind::Failed
                                                              : UpdateCheckResult::Kind::UpdateAvailable;
            // Error and version are filled in for all three kinds, so these rows differ only in
            // kind.
            result.error =
                QStringLiteral("Could not reach the update server at http://127.0.0.1:9: Connection refused");
            result.item.version = QVersionNumber(99, 1);
            result.item.versionText = QStringLiteral("99.1");
            alerts.show(result, QVersionNumber(1, 0));
        }
        // Polled, since the box need not be visible when the opening call returns. Its width is
        // read only after it is exposed.
        QTRY_VERIFY(shownBox());
        QMessageBox *box = shownBox();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), title);
        ClippedText::saveShot(box, QStringLiteral("dialog-") + dialog);
        QVERIFY2(box->width() >= DialogTitle::widthForTitle(box),
                 qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(DialogTitle::widthForTitle(box))));
        VERIFY_NOTHING_CLIPPED(box);
    }

    // The update error may wrap anywhere but inside its address, and what a user selects and
    // copies of it is its plain text: no invisible character rides along.
    void updateErrorKeepsItsAddressWhole()
    {
        const QString error =
            QStringLiteral("Could not reach the update server at http://127.0.0.1:9/appcast.xml: Connection refused");
        const QString address = QStringLiteral("http://127.0.0.1:9/appcast.xml:");
        const QString shown = UpdateAlerts::unbrokenAddresses(error);
        QTextDocument document;
        document.setDefaultFont(QApplication::font());
        document.setHtml(shown);
        QCOMPARE(document.toPlainText(),
                 QStringLiteral(
                     "Could not reach the update server at\nhttp://127.0.0.1:9/appcast.xml:\nConnection refused"));
        // A block separator counts as one character in both the plain text and the document, so
        // the index found in one is a valid position in the other.
        const QTextBlock addressBlock = document.findBlock(document.toPlainText().indexOf(address));
        QCOMPARE(addressBlock.text(), address);
        // At 40 pixels the 31 characters cannot fit, so a single line there means the address
        // overflows instead of breaking.
        for (int width = 40; width <= 600; width += 5) {
            document.setTextWidth(width);
            document.documentLayout()->documentSize(); // lays it out
            QVERIFY2(addressBlock.layout()->lineCount() == 1,
                     qPrintable(QStringLiteral("broken at width %1").arg(width)));
        }

        // In the alert itself: its words selected whole, as a user copies them.
        UpdateAlerts alerts;
        UpdateCheckResult result;
        result.userInitiated = true;
        result.kind = UpdateCheckResult::Kind::Failed;
        result.error = error;
        alerts.show(result, QVersionNumber(1, 0));
        QTRY_VERIFY(shownBox());
        QMessageBox *box = shownBox();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // This object name is internal to Qt, hence the null check below.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label);
        label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        QTextDocument shownDocument;
        shownDocument.setHtml(label->text());
        // The length comes from the rendered text, not the markup. characterCount() includes the
        // final paragraph separator: "ab" counts 3, so 2 are selected.
        label->setSelection(0, shownDocument.characterCount() - 1);
        const QString copied = label->selectedText();
        QVERIFY2(copied.contains(address), qPrintable(copied));
        // Other_Format covers invisible characters such as U+200B and U+2060, which a plain
        // comparison by eye would miss.
        for (const QChar c : copied)
            QVERIFY2(c.category() != QChar::Other_Format,
                     qPrintable(QStringLiteral("U+%1 in the copy").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        ClippedText::saveShot(box, QStringLiteral("dialog-failed-address"));
        VERIFY_NOTHING_CLIPPED(box);
        box->close();
    }
};

QTEST_MAIN(TestDialogTitles)
#include "tst_dialogtitles.moc"

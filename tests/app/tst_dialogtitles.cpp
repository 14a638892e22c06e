#include "support/ClippedText.h"
#include "support/testenv.h"

#include "app/UpdateAlerts.h"
#include "mainwindow/DialogTitle.h"
#include "mainwindow/HistoryTab.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTextLayout>

// The message boxes of the shell and the history: wide enough for their titles beside a title
// bar's buttons, and every text in them whole.
class TestDialogTitles : public QObject
{
    Q_OBJECT

    static QMessageBox *shownBox()
    {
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
        while (QMessageBox *box = shownBox())
            delete box;
    }

    void titleFits_data()
    {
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
            result.kind = dialog == QLatin1String("upToDate")   ? UpdateCheckResult::Kind::UpToDate
                          : dialog == QLatin1String("failed") ? UpdateCheckResult::Kind::Failed
                                                              : UpdateCheckResult::Kind::UpdateAvailable;
            result.error = QStringLiteral("Could not reach the update server at http://127.0.0.1:9: Connection refused");
            result.item.version = QVersionNumber(99, 1);
            result.item.versionText = QStringLiteral("99.1");
            alerts.show(result, QVersionNumber(1, 0));
        }
        QTRY_VERIFY(shownBox());
        QMessageBox *box = shownBox();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), title);
        ClippedText::saveShot(box, QStringLiteral("dialog-") + dialog);
        QVERIFY2(box->width() >= DialogTitle::widthForTitle(box),
                 qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(DialogTitle::widthForTitle(box))));
        VERIFY_NOTHING_CLIPPED(box);
    }

    // The update error may wrap anywhere but inside its address.
    void updateErrorKeepsItsAddressWhole()
    {
        const QString error =
            QStringLiteral("Could not reach the update server at http://127.0.0.1:9/appcast.xml: Connection refused");
        const QString address = QStringLiteral("http://127.0.0.1:9/appcast.xml:");
        const QString shown = UpdateAlerts::unbrokenAddresses(error);
        QCOMPARE(QString(shown).remove(QChar(0x2060)), error);
        // Where each line starts, for a label of the given width.
        const auto lineStarts = [](const QString &text, int width) {
            QTextLayout layout(text, QApplication::font());
            QList<qsizetype> starts;
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                starts << line.textStart();
            }
            layout.endLayout();
            return starts;
        };
        bool plainBreaksIt = false;
        for (int width = 40; width <= 600; width += 5) {
            const qsizetype from = shown.indexOf(QStringLiteral("server at ")) + 10;
            const qsizetype to = shown.indexOf(QStringLiteral(" Connection"));
            for (qsizetype start : lineStarts(shown, width))
                QVERIFY2(start <= from || start > to, qPrintable(QStringLiteral("broken at width %1").arg(width)));
            const qsizetype plainFrom = error.indexOf(address);
            for (qsizetype start : lineStarts(error, width))
                plainBreaksIt |= start > plainFrom && start < plainFrom + address.size();
        }
        // Without the joiners the same widths break it.
        QVERIFY(plainBreaksIt);
    }
};

QTEST_MAIN(TestDialogTitles)
#include "tst_dialogtitles.moc"

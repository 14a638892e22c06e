// The caption views on a private X server: the language picker reads whole, and the subtitle
// panel shows its bubble only, on a desktop without a compositor and with one (xcompmgr)
// started and stopped while it is shown.
#include "support/ClippedText.h"
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include "captions/SubtitlePanelController.h"
#include "captions/ui/CaptionLanguagePicker.h"
#include "captions/ui/SubtitleOverlayHost.h"
#include "captions/ui/SubtitleOverlayView.h"
#include "core/LanguageTables.h"
#include "platform/x11/X11WindowHints.h"

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {
// What lies behind the panel, a colour no part of the panel has.
const QColor backdrop(40, 160, 60);

class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), backdrop); }
};

bool near(QRgb pixel, const QColor &color)
{
    return qAbs(qRed(pixel) - color.red()) + qAbs(qGreen(pixel) - color.green()) + qAbs(qBlue(pixel) - color.blue())
        < 24;
}
}

class TestCaptionViews : public QObject
{
    Q_OBJECT

    QImage screen(const QString &name)
    {
        QTest::qWait(300);
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QDir().mkpath(TestEnv::outputDir());
        image.save(TestEnv::outputDir() + QStringLiteral("/captions-%1.png").arg(name));
        return image;
    }

    // The panel's clear corner shows the backdrop; the bubble is dark.
    void looksRight(const QString &name, const QRect &panel, const QRect &bubble)
    {
        const QImage image = screen(name);
        const QPoint corner = panel.topLeft() + QPoint(4, 4);
        const QPoint beside = QPoint(panel.left() + 6, bubble.center().y() + panel.top());
        const QPoint inside = panel.topLeft() + bubble.topLeft() + QPoint(12, bubble.height() / 2);
        QVERIFY2(near(image.pixel(corner), backdrop), qPrintable(QColor(image.pixel(corner)).name()));
        QVERIFY2(near(image.pixel(beside), backdrop), qPrintable(QColor(image.pixel(beside)).name()));
        QVERIFY2(qGray(image.pixel(inside)) < 70, qPrintable(QColor(image.pixel(inside)).name()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_CAPTIONS"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
    }

    void init() { TestEnv::resetUserFolders(); }

    void pickerReadable()
    {
        CaptionLanguagePicker picker(supportedLanguages(), QStringLiteral("English"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        ClippedText::saveShot(&picker, QStringLiteral("caption-picker"));
        VERIFY_NOTHING_CLIPPED(&picker);
        // Without an icon to show, the search text starts at the field's edge.
        auto *search = picker.findChild<QLineEdit *>(QStringLiteral("languageSearch"));
        const int textStart = search->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        if (QIcon::fromTheme(QStringLiteral("edit-find")).isNull())
            QVERIFY2(textStart < 12, qPrintable(QString::number(textStart)));
    }

    void overlayWithAndWithoutCompositor()
    {
        const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (xcompmgr.isEmpty())
            QSKIP("xcompmgr is not installed (scripts/install-deps)");
        QVERIFY(!X11CompositorWatch::compositorRunning());

        Backdrop behind;
        behind.setGeometry(QGuiApplication::primaryScreen()->geometry());
        behind.show();
        QVERIFY(QTest::qWaitForWindowExposed(&behind));

        SubtitlePanelController &controller = SubtitlePanelController::shared();
        X11WindowHints hints;
        SubtitleOverlayHost host(controller, hints);
        controller.show();
        controller.updateOriginal(QStringLiteral("The weather is nice today"));
        controller.updateTranslated(QStringLiteral("Hace buen tiempo hoy"));
        QTRY_VERIFY(host.view() && host.view()->isVisible());
        SubtitleOverlayView *view = host.view();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QTRY_COMPARE(view->content(), SubtitleOverlayView::Content::Captions);
        QVERIFY(!view->isComposited());
        looksRight(QStringLiteral("no-compositor"), view->geometry(), view->bubbleGeometry());
        if (QTest::currentTestFailed())
            return;

        // The server tells of each change of the compositor's selection; nothing is asked on a timer.
        X11CompositorWatch watch;
        QVERIFY(watch.isNotified());
        QSignalSpy changes(&watch, &CompositorWatch::runningChanged);

        // A compositor starts: the panel follows and still shows its bubble only.
        QProcess compositor;
        compositor.setProgram(xcompmgr);
        compositor.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        compositor.start();
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(X11CompositorWatch::compositorRunning(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(view->isComposited(), 15000);
        looksRight(QStringLiteral("compositor"), view->geometry(), view->bubbleGeometry());
        if (QTest::currentTestFailed())
            return;

        // It stops: the shape comes back.
        compositor.terminate();
        QVERIFY(compositor.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!view->isComposited(), 15000);
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        view->update();
        looksRight(QStringLiteral("compositor-stopped"), view->geometry(), view->bubbleGeometry());
        if (QTest::currentTestFailed())
            return;
        controller.hide();
        QTRY_VERIFY(!host.view());
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestCaptionViews>(argc, argv, "CORVANE_X11_CAPTIONS");
}
#include "tst_captionviews.moc"

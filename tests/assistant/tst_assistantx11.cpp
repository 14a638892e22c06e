// The assistant window with its composer on a private X server with a window manager
// (openbox), driven by real X input through xdotool: the sources button of a reply opens its
// panel as a popup, a row opens its page, a press outside closes it; the composer's reference
// card opens and its close button takes it away. Screenshots of the screen go to the output.
#include "assistant/compose/AssistantComposer.h"
#include "assistant/compose/AssistantComposerParts.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/sources/AssistantSourcesPanel.h"
#include "assistant/sources/AssistantSourcesView.h"
#include "assistant/sources/SourceLinkRow.h"
#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIconButtonFace.h"
#include "assistant/window/AssistantReferenceView.h"
#include "assistant/window/AssistantTranscript.h"
#include "assistant/window/AssistantTurnView.h"
#include "assistant/window/AssistantView.h"
#include "platform/SharedInstance.h"
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLayout>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

// Receives the links that the application hands to QDesktopServices, so no browser starts. The
// handler is looked up by slot name, which ties open() to the string "open" given in the test.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Keeps duplicates and order, so its size shows whether one click opened exactly one page.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class TestAssistantX11 : public QObject
{
    Q_OBJECT

    XDesktopSession m_desktop; // the window manager on the test's own display

    // A temporary session runs each command, because a static helper cannot reach m_desktop; that
    // member serves only to start and stop the window manager.
    static QString run(const QString &program, const QStringList &arguments)
    {
        return XDesktopSession().run(program, arguments);
    }
    static void xdotool(const QStringList &arguments) { run(QStringLiteral("xdotool"), arguments); }

    // A real click at the centre of `widget` (or at `offset` inside it).
    static void click(const QWidget *widget, QPoint offset = QPoint(-1, -1))
    {
        // A negative x is the mark for "no offset given"; y alone is not looked at.
        if (offset.x() < 0)
            offset = widget->rect().center();
        // xdotool works in X screen pixels, so the mapped point fits while the device pixel ratio
        // is 1.
        const QPoint at = widget->mapToGlobal(offset);
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        // Runs the event loop so that the window sees the pointer arrive before the button goes
        // down. The click itself is handled later still, which is why callers poll for its effect
        // with QTRY macros.
        QTest::qWait(100);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    static void screenshot(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(150);
        QDir().mkpath(TestEnv::outputDir());
        // Window 0 means the whole screen, so a popup with its own X window is in the picture too.
        // A failed QVERIFY returns from this helper only; the calling test is marked as failed but
        // runs on.
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(TestEnv::outputDir() + "/" + name + ".png"));
    }

    // Does no checking, so the test can also build links that the sources button must leave out.
    static AssistantLink link(const QString &title, const QString &url) { return {title, QUrl(url)}; }

private Q_SLOTS:
    void initTestCase()
    {
        // The variable has the name that main() passes to runOnPrivateXServer(). A skip here skips
        // the test function as well.
        if (qEnvironmentVariableIsEmpty("CORVANE_X11_ASSISTANT"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        if (const QString tool = XDesktopSession::missingTool({"openbox", "xdotool", "xprop"}); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps)")));
        // Later steps wait for an active window and keyboard focus, which the window manager hands
        // out.
        QVERIFY(m_desktop.startWindowManager());
    }

    // Qt Test calls this after a skipped initTestCase() too, so stop() can run without a window
    // manager having been started.
    void cleanupTestCase() { m_desktop.stop(); }

    void sourcesAndReference()
    {
        TestEnv::resetUserFolders();
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        // Declared after the catcher, so the handler is removed before the catcher is destroyed,
        // also when a failed check leaves the function early.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

        // The view and composer work on this model by reference, so it is declared first and
        // destroyed last.
        AssistantModel model(QUuid::createUuid());
        AssistantView view(model);
        auto *composer = new AssistantComposer(model);
        composer->attachTo(view);
        view.resize(1000, 720);
        view.move(40, 20);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(model.hasLoaded());

        AssistantChat chat = AssistantChat::newChat();
        AssistantTurn turn;
        turn.question = QStringLiteral("Where can I read about Python's history?");
        turn.reply.text = QStringLiteral("Python was started by Guido van Rossum in the late 1980s.");
        const QStringList sites = {"en.wikipedia.org", "www.python.org", "docs.python.org", "stackoverflow.com"};
        // The index modulo 4 deals the pages out evenly: page 6 goes to sites[2], and each of the
        // four sites gets four pages.
        for (int i = 0; i < 16; ++i)
            turn.reply.sources << link(QStringLiteral("Page %1 about the history of the language").arg(i),
                                       QStringLiteral("https://%1/history/%2").arg(sites[i % sites.size()]).arg(i));
        // Four extras that must not count: a repeat of page 2, an ftp link, an https link with a
        // user name and a mailto link. The reply then holds 20 sources, but the button has to say
        // 16.
        turn.reply.sources << turn.reply.sources.at(2)
                           << link(QStringLiteral("x"), QStringLiteral("ftp://a.example.org/"))
                           << link(QStringLiteral("y"), QStringLiteral("https://me@b.example.org/"))
                           << link(QStringLiteral("z"), QStringLiteral("mailto:z@example.org"));
        turn.reply.searchSuggestions = {
            link(QStringLiteral("python history"), QStringLiteral("https://www.google.com/search?q=python+history"))};
        chat.turns.append(turn);
        model.select(chat);
        QTRY_COMPARE(view.transcript()->rows().size(), 1);
        AssistantSourcesView *button = view.transcript()->rows().first()->sourcesView();
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible() && button->height() > 0);
        QCOMPARE(button->labelText(), QStringLiteral("Sources 16"));

        // A real click opens the panel as a popup window under the button.
        QTRY_VERIFY_WITH_TIMEOUT(view.isActiveWindow(), 5000);
        // Asks the X server for the size rather than Qt, since the clicks that follow land
        // according to the server's geometry.
        QTRY_COMPARE_WITH_TIMEOUT(XDesktopSession().geometry(QString::number(view.winId())).size(), view.size(), 5000);
        screenshot(QStringLiteral("assistant-x11-reply"));
        click(button);
        // panel() is null while nothing is open, so it is tested before its visibility.
        QTRY_VERIFY_WITH_TIMEOUT(button->panel() && button->panel()->isVisible(), 5000);
        AssistantSourcesPanel *panel = button->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // One group per site; neither the four extras nor the search suggestion adds a fifth.
        QCOMPARE(button->groups().size(), 4);
        QTRY_VERIFY(panel->listHeight() > 1);
        // Both points are in screen coordinates: the panel's top edge may touch the button's
        // bottom edge but not lie above it.
        QVERIFY(panel->mapToGlobal(QPoint(0, 0)).y() >= button->mapToGlobal(QPoint(0, button->height())).y());
        screenshot(QStringLiteral("assistant-x11-sources"));

        // A row opens its page through the window; the panel stays open over it.
        SourceLinkRow *row = panel->findChildren<SourceLinkRow *>().first();
        click(row);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 1, 5000);
        QCOMPARE(catcher.opened.first(), row->url());

        // A press outside the popup closes it.
        click(&view, QPoint(view.width() - 40, 60));
        // The panel is not merely hidden: the button has to give up its pointer, so the local
        // `panel` must not be used from here on.
        QTRY_VERIFY_WITH_TIMEOUT(!button->panel(), 5000);

        // The composer's reference card: opened and closed with real clicks, typed into.
        AssistantContext reference;
        reference.original = QStringLiteral("Ich habe den Zug verpasst, weil ich verschlafen habe.");
        reference.translation = QStringLiteral("I missed the train because I overslept.");
        reference.selection = QStringLiteral("weil ich verschlafen habe");
        reference.selectedFrom = AssistantContext::SelectionSource::Original;
        model.setContext(reference);
        QTRY_VERIFY(composer->referenceView() && composer->referenceView()->isVisible());
        // Keys from xdotool go to whatever has the focus, so typing earlier could lose the first
        // letters.
        QTRY_VERIFY_WITH_TIMEOUT(composer->field()->hasFocus(), 5000);
        xdotool({QStringLiteral("type"), QStringLiteral("Why is the verb at the end?")});
        QTRY_COMPARE_WITH_TIMEOUT(model.draft(), QStringLiteral("Why is the verb at the end?"), 5000);
        QVERIFY(model.canSend());
        click(composer->referenceView()->header(), QPoint(4, 6));
        QTRY_VERIFY_WITH_TIMEOUT(composer->referenceView()->isExpanded(), 5000);
        // These short sentences have to fit below the height cap, so the body takes its height
        // from the text.
        QTRY_VERIFY(composer->referenceView()->body()->height() < AssistantReferenceView::maxBodyHeight);
        screenshot(QStringLiteral("assistant-x11-reference"));
        click(composer->removeReferenceButton());
        // The model drops the context first and the card follows from that; the typed question
        // must survive both.
        QTRY_VERIFY_WITH_TIMEOUT(!model.context(), 5000);
        QTRY_VERIFY(!composer->referenceView());
        QCOMPARE(model.draft(), QStringLiteral("Why is the verb at the end?"));
        QCOMPARE(composer->sendButton()->face(), AssistantRoundButton::Face::Badge);
    }
};

// Starts the test class on its own X server; the last argument has to match the variable read in
// initTestCase().
int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestAssistantX11>(argc, argv, "CORVANE_X11_ASSISTANT");
}
#include "tst_assistantx11.moc"

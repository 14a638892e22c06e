// Starting live captions: the picker's filter and choice, and the start flow's branches with a
// scripted sound-server probe, translator and alerts (the caption service itself runs on fakes).
#include "captions/LiveCaptionService.h"
#include "captions/ui/CaptionLanguagePicker.h"
#include "captions/ui/CaptionStartFlow.h"
#include "captions/ui/LanguageRow.h"
#include "captions/ui/TranslationPackInstaller.h"
#include "captions/ui/TranslationPackRequiredView.h"
#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "platform/SharedInstance.h"
#include "support/CaptionFakes.h"
#include "support/FakePlatform.h"
#include "support/testenv.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The pair that a start in English asks for, given the native language Spanish set in init. Tests
// add it to the fake translator's installed or supported list to choose a branch of the flow.
const TranslationPair englishToSpanish{QStringLiteral("en"), QStringLiteral("es")};

// A pair whose package has a real pair package's name.
class PackagedTranslator : public FakeTranslator
{
public:
    // Gives the same name for any pair. The tests compare the install command "sudo apt install
    // apertium-eng-spa" with it, so both must change together.
    QString packageFor(const TranslationPair &) const override { return QStringLiteral("apertium-eng-spa"); }
};

// Finds a button by its exact label and returns null when there is none, which tests also use to
// check that a choice is not offered. The window itself must exist.
QPushButton *button(QWidget *window, const QString &text)
{
    for (QPushButton *candidate : window->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}
}

// Each test gets a new service and a new flow from init, built on fakes whose raw pointers are
// kept so that the test can script answers and read what was shown. The stored languages start as
// French for captions and Spanish as the native language.
class TestCaptionStartFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void pickerFilter_data();
    void pickerFilter();
    void pickerChoosesAndStarts();
    void pickerOffersOnlyLanguagesWithAModel_data();
    void pickerOffersOnlyLanguagesWithAModel();
    void menuItemShowsOnePicker();
    void escapeClosesThePicker();
    void pickerMarksTheLanguagesWithoutAModel();
    void flowBranches_data();
    void flowBranches();
    void languageIsStoredBeforeTheChecks();
    void secondStartWhileOneIsInProgressIsRefused();
    void downloadAndStart_data();
    void downloadAndStart();
    void withoutInstallerTheCommandIsCopied();
    void menuItemStopsRunningCaptions();
    void startAfterAStopMeanwhileUsesThePackDialog();

private:
    // Runs the flow for a language up to the point where it has ended or waits for an answer in
    // the pack dialog.
    void choose(const QString &language);

    // This pointer and the three below do not own anything: the fakes belong to the service or the
    // flow and are valid from init until cleanup destroys those.
    FakeTranslator *m_translator = nullptr;
    // Alerts of the flow, kept apart from the service's own in the next field, so a test can tell
    // which of the two has spoken.
    FakeCaptionAlerts *m_alerts = nullptr;
    FakeCaptionAlerts *m_serviceAlerts = nullptr;
    FakeSoundServerProbe *m_probe = nullptr;
    std::unique_ptr<LiveCaptionService> m_service;
    std::unique_ptr<CaptionStartFlow> m_flow;
    // Owned by the flow through its QObject parent. A QPointer, since one test deletes the
    // installer early and this must then read as null.
    QPointer<TranslationPackInstaller> m_installer;
};

void TestCaptionStartFlow::init()
{
    // French is a language for which the fakes have no speech model, so the picker tests also see
    // what happens to a stored choice that cannot be started.
    AppState::shared().setCaptionLanguage(QStringLiteral("French"));
    AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    // The pieces handed out as the application hands out the session's platform.
    FakePlatform fakes;
    auto translator = std::make_unique<PackagedTranslator>();
    // Taken before the move, because afterwards the unique pointer is empty.
    m_translator = translator.get();
    fakes.platform.translator = std::move(translator);
    CaptionBackends backends;
    backends.audioCapture = std::move(fakes.platform.audioCapture);
    backends.speechEngine = fakes.platform.speechEngine;
    backends.translator = std::move(fakes.platform.translator);
    auto serviceAlerts = std::make_unique<FakeCaptionAlerts>();
    m_serviceAlerts = serviceAlerts.get();
    backends.alerts = std::move(serviceAlerts);
    m_service = std::make_unique<LiveCaptionService>(std::move(backends));
    m_probe = fakes.soundServerProbe;
    auto alerts = std::make_unique<FakeCaptionAlerts>();
    m_alerts = alerts.get();
    // The command ends with success at once and installs nothing. Whether the pack counts as
    // installed is therefore decided by the fake translator's lists, which is how a test makes an
    // installation succeed or fail.
    m_installer = new TranslationPackInstaller(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0"), QStringLiteral("sh")}, true);
    m_flow = std::make_unique<CaptionStartFlow>(*m_service, std::move(fakes.platform.soundServerProbe),
                                                std::move(fakes.platform.windowHints), std::move(alerts),
                                                m_installer.data());
    // Deleted with the flow. If a test deletes it first, it leaves its parent's list of children,
    // so it is not deleted twice.
    m_installer->setParent(m_flow.get());
}

void TestCaptionStartFlow::cleanup()
{
    // The flow was built on the service and goes first; the shared instances are reset when
    // neither is left.
    m_flow.reset();
    m_service.reset();
    SharedInstances::resetAll();
}

void TestCaptionStartFlow::choose(const QString &language)
{
    QSignalSpy ended(m_flow.get(), &CaptionStartFlow::preparationEnded);
    m_flow->startLiveCaption(language);
    // The flow must count as busy as soon as the call returns, before any check has been answered;
    // this is what refuses a second start. A failed check here leaves only this helper, and the
    // calling test goes on.
    QVERIFY(m_flow->isPreparing());
    // The wait ends in one of two ways: the flow has finished, whether it started captions or not,
    // or it is still preparing and its dialog is on screen.
    QTRY_VERIFY(!m_flow->isPreparing()
                || (m_flow->translationPackWindow() && m_flow->translationPackWindow()->isVisible()));
}

void TestCaptionStartFlow::pickerFilter_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("effective");
    const QStringList all = supportedLanguages();
    QTest::newRow("no search") << ""
                               << "German" << all << "German";
    // The letters are found at the start of "Chinese" and at the end of "French" and "Dutch". The
    // selected German is filtered out, so the first language shown takes its place.
    QTest::newRow("ch anywhere") << "ch"
                                 << "German"
                                 << QStringList{"Chinese (Simplified)", "Chinese (Traditional)", "French", "Dutch"}
                                 << "Chinese (Simplified)";
    // Dutch is selected and among the matches, so it stays the choice although three others stand
    // before it.
    QTest::newRow("CH in either case") << "CH"
                                       << "Dutch"
                                       << QStringList{"Chinese (Simplified)", "Chinese (Traditional)", "French",
                                                      "Dutch"}
                                       << "Dutch";
    // Nothing shown, nothing to start: the hidden selection is not started behind the search.
    QTest::newRow("nothing matches") << "zz"
                                     << "German" << QStringList{} << "";
}

void TestCaptionStartFlow::pickerFilter()
{
    QFETCH(QString, search);
    QFETCH(QString, selected);
    QFETCH(QStringList, shown);
    QFETCH(QString, effective);
    CaptionLanguagePicker picker(supportedLanguages(), selected);
    picker.setSearch(search);
    QCOMPARE(picker.shownLanguages(), shown);
    QCOMPARE(picker.effectiveSelection(), effective);
    QSignalSpy started(&picker, &CaptionLanguagePicker::startRequested);
    // Without an effective choice the button is disabled, and a click on a disabled button emits
    // nothing, hence the expected count of zero below.
    QCOMPARE(picker.startButton()->isEnabled(), !effective.isEmpty());
    picker.startButton()->click();
    QCOMPARE(started.count(), effective.isEmpty() ? 0 : 1);
    if (!effective.isEmpty())
        QCOMPARE(started.first().first().toString(), effective);
    // The highlighted row is the effective choice.
    for (const QString &lang : shown)
        QCOMPARE(picker.row(lang)->isSelected(), lang == effective);
}

void TestCaptionStartFlow::pickerChoosesAndStarts()
{
    CaptionLanguagePicker picker(supportedLanguages(), QStringLiteral("English"));
    QSignalSpy started(&picker, &CaptionLanguagePicker::startRequested);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    auto *search = picker.findChild<QLineEdit *>(QStringLiteral("languageSearch"));
    QTest::keyClicks(search, QStringLiteral("ger"));
    QCOMPARE(picker.shownLanguages(), QStringList{"German"});
    // Typing narrows the list but does not touch the selection, so clearing the field brings
    // English back highlighted.
    QCOMPARE(picker.selected(), QStringLiteral("English"));
    search->clear();
    QVERIFY(picker.row(QStringLiteral("English"))->isSelected());

    // A single click just selects, while a double click selects and starts; the unchanged count
    // between the two tells them apart.
    QTest::mouseClick(picker.row(QStringLiteral("Italian")), Qt::LeftButton);
    QCOMPARE(picker.selected(), QStringLiteral("Italian"));
    QCOMPARE(started.count(), 0);
    QTest::mouseDClick(picker.row(QStringLiteral("Korean")), Qt::LeftButton);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("Korean"));
    // Return in the search field starts the current selection, here the Korean taken by the double
    // click.
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.last().first().toString(), QStringLiteral("Korean"));
}

// Languages without a speech model are listed, greyed and saying why, but cannot be chosen:
// neither clicked, double-clicked nor started through a search.
void TestCaptionStartFlow::pickerOffersOnlyLanguagesWithAModel_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("effective");
    // French is stored but has no model in this test, so the choice falls to English, one of the
    // two languages that have one.
    QTest::newRow("stored language without a model") << "French"
                                                     << ""
                                                     << "English";
    QTest::newRow("a search keeps one with a model") << "French"
                                                     << "ger"
                                                     << "German";
    // The search shows French alone, which is greyed. The choice must become empty and not fall
    // back to a language that is out of sight.
    QTest::newRow("a search keeps none with a model") << "French"
                                                      << "fr"
                                                      << "";
    // Only greyed rows shown: the selection they hide is not started either.
    QTest::newRow("a search hides the selection") << "English"
                                                  << "span"
                                                  << "";
}

void TestCaptionStartFlow::pickerOffersOnlyLanguagesWithAModel()
{
    QFETCH(QString, selected);
    QFETCH(QString, search);
    QFETCH(QString, effective);
    // Every language but English and German is treated as lacking a model.
    QStringList unavailable = supportedLanguages();
    unavailable.removeAll(QStringLiteral("English"));
    unavailable.removeAll(QStringLiteral("German"));
    CaptionLanguagePicker picker(supportedLanguages(), selected);
    picker.setUnavailableLanguages(unavailable);
    QSignalSpy started(&picker, &CaptionLanguagePicker::startRequested);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    auto *field = picker.findChild<QLineEdit *>(QStringLiteral("languageSearch"));
    QTest::keyClicks(field, search);
    QCOMPARE(picker.effectiveSelection(), effective);
    QCOMPARE(picker.startButton()->isEnabled(), !effective.isEmpty());
    for (const QString &lang : picker.shownLanguages()) {
        QCOMPARE(picker.row(lang)->isAvailable(), !unavailable.contains(lang));
        QCOMPARE(picker.row(lang)->isSelected(), lang == effective);
    }

    // The stored language, shown unless the search hides it: neither a click nor a double click
    // takes it.
    if (LanguageRow *french = picker.row(QStringLiteral("French"))) {
        // The row is clicked before the starts are counted: if either click started French, the
        // count below would be too high.
        QTest::mouseClick(french, Qt::LeftButton);
        QTest::mouseDClick(french, Qt::LeftButton);
        QVERIFY(!french->isSelected());
        QCOMPARE(picker.effectiveSelection(), effective);
    }
    picker.startButton()->click();
    QTest::keyClick(field, Qt::Key_Return);
    // Two starts come from two ways to begin, the button and Return in the field. Both must obey
    // the empty choice as well, giving zero.
    QCOMPARE(started.count(), effective.isEmpty() ? 0 : 2);
    for (const QList<QVariant> &start : std::as_const(started))
        QCOMPARE(start.first().toString(), effective);
    // The rows of the search are shown and take their places before the picture is taken.
    for (const QString &lang : picker.shownLanguages())
        QTRY_VERIFY(picker.row(lang)->isVisible());
    // Handles the pending layout requests now, so that the rows have their final places when the
    // window is drawn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The search text is part of the file name, so the rows of this test do not overwrite each
    // other's pictures.
    QVERIFY(picker.grab().save(TestEnv::outputDir()
                               + QStringLiteral("/caption-picker-without-models-%1.png")
                                     .arg(search.isEmpty() ? QStringLiteral("all") : search)));
}

void TestCaptionStartFlow::menuItemShowsOnePicker()
{
    m_flow->toggleLiveCaption();
    QPointer<CaptionLanguagePicker> picker = m_flow->captionLanguageWindow();
    QVERIFY(picker && picker->isVisible());
    QCOMPARE(picker->selected(), QStringLiteral("French"));
    // A second toggle with the picker open must reuse it. The pointer comparison shows that it is
    // the same window, and the count below that no other one is visible.
    m_flow->toggleLiveCaption();
    QCOMPARE(m_flow->captionLanguageWindow(), picker.data());
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); }), 1);

    // Start closes the picker and begins the flow with its choice.
    picker->startButton()->click();
    QVERIFY(!picker->isVisible());
    // Right after the click the flow may be anywhere between its checks and running captions, so
    // any of the three states proves that it has begun.
    QVERIFY(m_flow->isPreparing() || m_service->isStarting() || m_service->isActive());
}

// Escape closes the picker, from its search field as from the list, and starts nothing.
void TestCaptionStartFlow::escapeClosesThePicker()
{
    m_flow->toggleLiveCaption();
    QPointer<CaptionLanguagePicker> picker = m_flow->captionLanguageWindow();
    QVERIFY(picker && picker->isVisible());
    // Key events are sent once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    QSignalSpy started(picker.data(), &CaptionLanguagePicker::startRequested);
    auto *search = picker->findChild<QLineEdit *>(QStringLiteral("languageSearch"));
    // The field holds text on purpose: Escape must then close the window and not just clear the
    // search.
    QTest::keyClicks(search, QStringLiteral("fr"));
    QTest::keyClick(search, Qt::Key_Escape);
    // Closing may hide the picker or delete it, and the QPointer covers both.
    QVERIFY(!picker || !picker->isVisible());
    QCOMPARE(started.count(), 0);
    QVERIFY(!m_flow->isPreparing() && !m_service->isStarting() && !m_service->isActive());

    // Opened again, and Escape on the window itself.
    m_flow->toggleLiveCaption();
    // Fetched again, as the second toggle may have made a new window.
    picker = m_flow->captionLanguageWindow();
    QVERIFY(picker && picker->isVisible());
    QTest::keyClick(picker.data(), Qt::Key_Escape);
    QVERIFY(!picker || !picker->isVisible());
}

// Lets the test table store the enum in a column and QFETCH read it back.
Q_DECLARE_METATYPE(OnDeviceTranslator::Availability)

// The picker offers only what the installed speech models recognise (here: English).
void TestCaptionStartFlow::pickerMarksTheLanguagesWithoutAModel()
{
    QStringList withoutModel = supportedLanguages();
    withoutModel.removeAll(QStringLiteral("English"));
    // Compares the order as well: the list must follow that of the supported languages with
    // English taken out.
    QCOMPARE(m_flow->languagesWithoutSpeechModel(), withoutModel);
    m_flow->toggleLiveCaption();
    CaptionLanguagePicker *picker = m_flow->captionLanguageWindow();
    QVERIFY(picker);
    QCOMPARE(picker->unavailableLanguages(), withoutModel);
    QVERIFY(picker->row(QStringLiteral("English"))->isAvailable());
    QVERIFY(!picker->row(QStringLiteral("French"))->isAvailable());
    // The stored French is greyed, so the picker offers English as the choice to start.
    QCOMPARE(picker->effectiveSelection(), QStringLiteral("English"));
}

void TestCaptionStartFlow::flowBranches_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("language");
    QTest::addColumn<OnDeviceTranslator::Availability>("availability");
    QTest::addColumn<int>("dialogButtons"); // 0: no dialog
    QTest::addColumn<QString>("answer"); // the dialog button pressed, or "close"
    QTest::addColumn<int>("alerts");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("translated");
    using A = OnDeviceTranslator::Availability;
    // The pair is installed, so the missing sound server alone stops the start, with one alert and
    // no dialog.
    QTest::newRow("no sound server") << false << "English" << A::Installed << 0 << "" << 1 << false << false;
    // The captions are already in the native language. No pair is needed, so the unsupported one
    // must neither open a dialog nor hold up the start.
    QTest::newRow("same language") << true << "Spanish" << A::Unsupported << 0 << "" << 0 << true << false;
    QTest::newRow("installed pair") << true << "English" << A::Installed << 0 << "" << 0 << true << true;
    // With a pack that can be installed the dialog has a third button for getting it, next to
    // starting without translation and cancelling. For an unsupported pair those two are left.
    QTest::newRow("pack missing, skip") << true << "English" << A::Supported << 3 << "Start Without Translation" << 0
                                        << true << false;
    QTest::newRow("pack missing, cancel") << true << "English" << A::Supported << 3 << "Cancel" << 0 << false << false;
    // Closing the window and pressing Escape must count as Cancel, or the flow would stay busy and
    // refuse later starts.
    QTest::newRow("pack missing, closed") << true << "English" << A::Supported << 3 << "close" << 0 << false << false;
    QTest::newRow("pack missing, Escape") << true << "English" << A::Supported << 3 << "escape" << 0 << false << false;
    QTest::newRow("unsupported, skip") << true << "English" << A::Unsupported << 2 << "Start Without Translation" << 0
                                       << true << false;
    QTest::newRow("unsupported, cancel") << true << "English" << A::Unsupported << 2 << "Cancel" << 0 << false << false;
}

void TestCaptionStartFlow::flowBranches()
{
    QFETCH(bool, reachable);
    QFETCH(QString, language);
    QFETCH(OnDeviceTranslator::Availability, availability);
    QFETCH(int, dialogButtons);
    QFETCH(QString, answer);
    QFETCH(int, alerts);
    QFETCH(bool, started);
    QFETCH(bool, translated);
    m_probe->answer = reachable;
    // An unsupported pair is one that stands in neither list, so that case adds nothing.
    if (availability == OnDeviceTranslator::Availability::Installed)
        m_translator->installed << englishToSpanish;
    else if (availability == OnDeviceTranslator::Availability::Supported)
        m_translator->supported << englishToSpanish;

    choose(language);
    TranslationPackRequiredView *dialog = m_flow->translationPackWindow();
    // The dialog pointer may be null when none was needed, which counts as not visible.
    QCOMPARE(bool(dialog && dialog->isVisible()), dialogButtons > 0);
    if (dialog) {
        QCOMPARE(dialog->buttons().size(), dialogButtons);
        if (answer == QLatin1String("close"))
            dialog->close();
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            button(dialog, answer)->click();
        QVERIFY(!dialog->isVisible());
    }
    // Whatever the answer, the flow has to be free again at once, even where the service is still
    // starting.
    QVERIFY(!m_flow->isPreparing());
    QCOMPARE(m_alerts->shown.size(), alerts);
    if (alerts)
        QCOMPARE(m_alerts->shown.first().message, QStringLiteral("Sound Server Unavailable"));
    if (started) {
        QTRY_VERIFY(m_service->isActive());
        // The configuration is empty when captions run without translation, so its presence tells
        // the two kinds of start apart.
        QCOMPARE(bool(m_service->subtitleController().state()->translationConfig()), translated);
    } else {
        // Gives the event loop time for a late start to show. Checked right away, the test would
        // pass even if one were still queued.
        QTest::qWait(50);
        QVERIFY(!m_service->isActive() && !m_service->isStarting());
        QVERIFY(!m_service->subtitleController().isPanelShown());
    }
}

void TestCaptionStartFlow::languageIsStoredBeforeTheChecks()
{
    // The flow ends at its first check, so a stored language can only have been saved before that.
    m_probe->answer = false;
    QSignalSpy chosen(m_flow.get(), &CaptionStartFlow::languageChosen);
    choose(QStringLiteral("Japanese"));
    QCOMPARE(AppState::shared().captionLanguage(), QStringLiteral("Japanese"));
    QCOMPARE(chosen.count(), 1);
    QVERIFY(!m_service->isStarting());
    m_flow->toggleLiveCaption();
    // The selection is the stored language even if it has no model; what can be started from it is
    // a separate question, answered by effectiveSelection.
    QCOMPARE(m_flow->captionLanguageWindow()->selected(), QStringLiteral("Japanese"));
}

void TestCaptionStartFlow::secondStartWhileOneIsInProgressIsRefused()
{
    // Without an answer the fake probe stays pending, which holds the flow in the middle of its
    // start until the test completes the probe below.
    m_probe->answer.reset();
    m_flow->startLiveCaption(QStringLiteral("English"));
    QTRY_COMPARE(m_probe->probes, 1);
    // Must be dropped entirely: English stays stored, no second probe is sent and the toggle after
    // it opens no picker.
    m_flow->startLiveCaption(QStringLiteral("German"));
    m_flow->toggleLiveCaption();
    QVERIFY(!m_flow->captionLanguageWindow());
    QCOMPARE(AppState::shared().captionLanguage(), QStringLiteral("English"));
    // Lets the event loop run, so that a second probe would have been counted.
    QTest::qWait(20);
    QCOMPARE(m_probe->probes, 1);

    // Marked as installed before the probe is answered, so that the flow finds the pack when it
    // goes on and needs no dialog.
    m_translator->installed << englishToSpanish;
    // The result is added first, because a finished future takes no more results.
    m_probe->pending->addResult(true);
    m_probe->pending->finish();
    QTRY_VERIFY(m_service->isActive());
    QVERIFY(!m_flow->isPreparing());
}

void TestCaptionStartFlow::downloadAndStart_data()
{
    QTest::addColumn<bool>("installs");
    QTest::addColumn<int>("answer"); // to the failure alert
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("translated");
    // No alert is expected here, so the answer of -1 is not used. In the other rows 0 stands for
    // starting without translation and 1 for cancelling.
    QTest::newRow("installed") << true << -1 << true << true;
    QTest::newRow("failed, start without") << false << 0 << true << false;
    QTest::newRow("failed, cancel") << false << 1 << false << false;
}

void TestCaptionStartFlow::downloadAndStart()
{
    QFETCH(bool, installs);
    QFETCH(int, answer);
    QFETCH(bool, started);
    QFETCH(bool, translated);
    m_translator->supported << englishToSpanish;
    // Scripted in advance, since the alert comes up while the test waits further down.
    m_alerts->answer = answer;
    choose(QStringLiteral("English"));
    QPushButton *download = button(m_flow->translationPackWindow(), QStringLiteral("Download & Start"));
    QVERIFY(download);
    download->click();
    // The flow stays busy while the pack is being installed, so no other start can slip in.
    QVERIFY(m_flow->isPreparing());
    // The installation finishes in the event loop, after this.
    if (installs)
        m_translator->installed << englishToSpanish;
    QTRY_VERIFY(!m_flow->isPreparing());
    // The installer's command succeeds in each row. A pack that the translator still lacks
    // afterwards must therefore be reported as a failure.
    QCOMPARE(m_alerts->shown.size(), installs ? 0 : 1);
    if (!installs)
        QVERIFY(m_alerts->shown.first().informativeText.endsWith(QStringLiteral("sudo apt install apertium-eng-spa")));
    if (started) {
        QTRY_VERIFY(m_service->isActive());
        QCOMPARE(bool(m_service->subtitleController().state()->translationConfig()), translated);
    } else {
        QVERIFY(!m_service->isStarting() && !m_service->isActive());
    }
}

void TestCaptionStartFlow::withoutInstallerTheCommandIsCopied()
{
    // Stands for a system on which packs cannot be installed from here. The QPointer turns null,
    // and the dialog must offer to copy the command in place of the download.
    delete m_installer;
    m_translator->supported << englishToSpanish;
    choose(QStringLiteral("English"));
    QVERIFY(!button(m_flow->translationPackWindow(), QStringLiteral("Download & Start")));
    button(m_flow->translationPackWindow(), QStringLiteral("Copy Install Command"))->click();
    // Copying ends this start without captions; the user installs the pack and starts again.
    QVERIFY(!m_flow->isPreparing());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install apertium-eng-spa"));
    QVERIFY(!m_service->isStarting());
}

void TestCaptionStartFlow::menuItemStopsRunningCaptions()
{
    m_translator->installed << englishToSpanish;
    choose(QStringLiteral("English"));
    QTRY_VERIFY(m_service->isActive());
    // While captions run, the menu item stops them and must not open the picker. The stop is
    // handled later, hence the wait.
    m_flow->toggleLiveCaption();
    QTRY_VERIFY(!m_service->isActive());
    QVERIFY(!m_flow->captionLanguageWindow());
    QVERIFY(!m_service->subtitleController().isPanelShown());
}

// Captions that stop between the menu's stop and its handling are started again, through the
// same pack dialog as a start from the picker: its "Download & Start" installs the pack.
void TestCaptionStartFlow::startAfterAStopMeanwhileUsesThePackDialog()
{
    m_translator->installed << englishToSpanish;
    choose(QStringLiteral("English"));
    QTRY_VERIFY(m_service->isActive());
    // The pack is taken away while captions run, so that the next start has to ask for it.
    m_translator->installed.clear();
    m_translator->supported << englishToSpanish;

    m_flow->toggleLiveCaption();
    // Comes before the toggle is handled. The flow then finds the captions already stopped and
    // takes the menu item as a wish to start them.
    m_service->stop();
    QTRY_VERIFY(m_flow->translationPackWindow() && m_flow->translationPackWindow()->isVisible());
    // The missing pack must be handled by the flow's dialog; an entry here would mean that the
    // service started by itself and raised its own alert.
    QVERIFY(m_serviceAlerts->shown.isEmpty());
    QPushButton *download = button(m_flow->translationPackWindow(), QStringLiteral("Download & Start"));
    QVERIFY(download);
    download->click();
    // Still in time, as the installation finishes in the event loop, which runs again in the wait
    // below.
    m_translator->installed << englishToSpanish;
    QTRY_VERIFY(m_service->isActive());
    // An absent configuration becomes a default pair, which fails the comparison with both values
    // printed or reported by the test and does not read an empty optional.
    QCOMPARE(m_service->subtitleController().state()->translationConfig().value_or(TranslationPair()),
             englishToSpanish);
    QVERIFY(m_serviceAlerts->shown.isEmpty());
}

QTEST_MAIN(TestCaptionStartFlow)
#include "tst_captionstartflow.moc"

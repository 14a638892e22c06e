/*
 * Checks a shared hub that turns a posted name into the signal of that name, and font settings
 * that a QObject passes down to its descendants. Each name row posts once and counts every listed
 * signal, so a signal sent by mistake shows up as well as a missing one. The font test changes one
 * small object tree step by step, so the order of its lines matters.
 */
#include "core/Notifications.h"
#include "core/WindowFonts.h"

#include <QSignalSpy>
#include <QTest>

class TestNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postByName_data();
    void postByName();
    void windowFonts();
};

void TestNotifications::postByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("signal"); // empty: unknown name
    // SIGNAL makes plain text of the signature and postByName compares that text, so both places
    // must spell it alike, down to the spaces.
    QTest::newRow("showHistory") << "showHistory" << QByteArray(SIGNAL(showHistory()));
    QTest::newRow("showSettings") << "showSettings" << QByteArray(SIGNAL(showSettings()));
    QTest::newRow("showAssistant") << "showAssistant" << QByteArray(SIGNAL(showAssistant()));
    QTest::newRow("accessibilityPermissionGranted")
        << "accessibilityPermissionGranted" << QByteArray(SIGNAL(accessibilityPermissionGranted()));
    QTest::newRow("mainWindowDidClose") << "mainWindowDidClose" << QByteArray(SIGNAL(mainWindowDidClose(QObject *)));
    // Differs from showSettings only in case, so it also shows that names are case-sensitive.
    QTest::newRow("unknown") << "showsettings" << QByteArray();
}

void TestNotifications::postByName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, signal);
    Notifications *hub = &Notifications::shared();
    QCOMPARE(&Notifications::shared(), hub);

    // The hub outlives a row, but the spies are made anew for each one, so their counts start at
    // zero.
    QSignalSpy posted(hub, &Notifications::posted);
    const char *allSignals[] = {SIGNAL(showHistory()), SIGNAL(showSettings()), SIGNAL(showAssistant()),
                                SIGNAL(accessibilityPermissionGranted()), SIGNAL(mainWindowDidClose(QObject *))};
    // A QSignalSpy is a QObject and cannot be copied, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char *s : allSignals)
        spies.push_back(std::make_unique<QSignalSpy>(hub, s));

    QObject window;
    QCOMPARE(hub->post(name, &window), !signal.isEmpty());
    // QByteArray compares the characters, not the address. An unknown name has an empty signal,
    // which equals no entry, so every count must be 0.
    for (size_t i = 0; i < spies.size(); ++i)
        QCOMPARE(spies[i]->count(), signal == allSignals[i] ? 1 : 0);
    QCOMPARE(posted.count(), signal.isEmpty() ? 0 : 1);
    if (!signal.isEmpty())
        QCOMPARE(posted.first().at(0).toString(), name);
    // back() is the spy for mainWindowDidClose only while that signal stays last in allSignals.
    if (name == Notifications::MainWindowDidClose)
        QCOMPARE(spies.back()->first().at(0).value<QObject *>(), &window);
}

void TestNotifications::windowFonts()
{
    QObject root;
    QObject child(&root);
    QObject grandchild(&child);
    QObject outsider;
    QCOMPARE(WindowFonts::of(&grandchild).bodySize, 13);
    QCOMPARE(WindowFonts::of(nullptr).bodySize, 13);

    WindowFonts::set(&root, WindowFonts{20});
    QCOMPARE(WindowFonts::of(&grandchild).bodySize, 20);
    QCOMPARE(WindowFonts::of(&outsider).bodySize, 13);
    WindowFonts::set(&child, WindowFonts{11});
    QCOMPARE(WindowFonts::of(&grandchild).bodySize, 11); // the nearest ancestor wins
    // Clearing removes the child's own entry, so the root's 20 shows through again and not the
    // default 13.
    WindowFonts::clear(&child);
    QCOMPARE(WindowFonts::of(&grandchild).bodySize, 20);

    // The size is scaled by bodySize / 13: 10 * 26 / 13 = 20, and below 11 * 10 / 13 is about
    // 8.46.
    QCOMPARE(WindowFonts{26}.scaled(10), 20.0);
    QCOMPARE(WindowFonts{10}.scaled(11), 110.0 / 13.0);
    QVERIFY(WindowFonts{}.isDefault());
}

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"

/*
 * Checks the assistant colours by role against one light and one dark QPalette. Each data row
 * names a role with its expected colour in both themes, and the test first confirms that isDark()
 * tells the two palettes apart, as the colour checks depend on that.
 */
#include "panel/text/AssistantPalette.h"

#include <QPalette>
#include <QTest>

class TestAssistantPalette : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valuesFollowTheTheme_data()
    {
        QTest::addColumn<AssistantPalette::Role>("role");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("surface") << AssistantPalette::Role::Surface << "#ffffff"
                                 << "#1c1f24";
        QTest::newRow("accent") << AssistantPalette::Role::Accent << "#345584"
                                << "#aac7f0";
        QTest::newRow("badgeGlyph") << AssistantPalette::Role::BadgeGlyph << "#ffffff"
                                    << "#182b43";
        QTest::newRow("focusBorder") << AssistantPalette::Role::FocusBorder << "#9cb2d1"
                                     << "#6882a6";
    }
    void valuesFollowTheTheme()
    {
        QFETCH(AssistantPalette::Role, role);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        // The two-colour constructor takes the button colour first and the window colour second,
        // so the near-white and near-black values are the window backgrounds.
        const QPalette lightPalette(Qt::black, QColor(0xF0F0F0));
        QPalette darkPalette(Qt::white, QColor(0x202020));
        darkPalette.setColor(QPalette::WindowText, Qt::white);
        QVERIFY(!AssistantPalette::isDark(lightPalette));
        QVERIFY(AssistantPalette::isDark(darkPalette));
        QCOMPARE(AssistantPalette::color(role, lightPalette).name(), light);
        QCOMPARE(AssistantPalette::color(role, darkPalette).name(), dark);
        // name() leaves out the alpha channel, so opacity needs its own check.
        QCOMPARE(AssistantPalette::color(role, darkPalette).alpha(), 255);
    }
};

QTEST_MAIN(TestAssistantPalette)
#include "tst_assistantpalette.moc"

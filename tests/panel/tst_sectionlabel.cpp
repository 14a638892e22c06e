/*
 * Checks how a small heading shows its caption and optional hint, and how its size follows the
 * body text. The table-driven part builds a label directly and gives it a body size, then reads
 * the shown text, weight, colour and pixel size. The other part puts the label in a window and
 * changes the window's fonts, so the size has to arrive through the parent.
 */
#include "panel/text/PanelStyle.h"
#include "panel/text/SectionLabel.h"

#include "core/WindowFonts.h"

#include <QFontInfo>
#include <QLabel>
#include <QtTest>

class TestSectionLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void caption_data();
    void caption();
    void followsWindowFonts();
};

void TestSectionLabel::caption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("hasHint");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QString>("shown");
    // The caption's height in logical pixels, whatever the screen's dpi.
    QTest::addColumn<int>("pixels");
    QTest::newRow("no hint") << "Original (Spanish)" << QString() << false << 13 << "ORIGINAL (SPANISH)" << 11;
    // Only the caption is put in capitals. The hint keeps its own case and follows after a middle
    // dot.
    QTest::newRow("hint keeps case") << "Translation"
                                     << "Click a word" << true << 13
                                     << QStringLiteral("TRANSLATION \u00B7 Click a word") << 11;
    QTest::newRow("scaled") << QStringLiteral("\u00e9t\u00e9") << QString() << false << 26
                            << QStringLiteral("\u00c9T\u00c9") << 22;
}

void TestSectionLabel::caption()
{
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QFETCH(bool, hasHint);
    QFETCH(int, bodySize);
    QFETCH(QString, shown);
    QFETCH(int, pixels);
    // An absent hint is passed as nullopt, so the label must create no hint widget at all.
    SectionLabel label(text, hasHint ? std::optional<QString>(hint) : std::nullopt);
    label.setBodySize(bodySize);
    QCOMPARE(label.shownText(), shown);
    QCOMPARE(label.hintLabel() != nullptr, hasHint);
    QCOMPARE(QFontInfo(label.captionLabel()->font()).pixelSize(), pixels);
    QCOMPARE(label.captionLabel()->font().weight(), QFont::DemiBold);
    QCOMPARE(label.captionLabel()->palette().color(QPalette::WindowText), PanelStyle::secondaryLabelColor());
    if (hasHint) {
        QCOMPARE(label.hintLabel()->font().weight(), QFont::Normal);
        QCOMPARE(QFontInfo(label.hintLabel()->font()).pixelSize(), pixels);
        QCOMPARE(label.hintLabel()->palette().color(QPalette::WindowText), PanelStyle::tertiaryLabelColor());
    }
}

void TestSectionLabel::followsWindowFonts()
{
    QWidget root;
    WindowFonts::set(&root, WindowFonts{20});
    auto *label = new SectionLabel("Text", std::nullopt, &root);
    root.show();
    // The caption is 11/13 of the body size, rounded: 11.0 * 20 / 13 is 16.92, so 17. Integer
    // division would give 16.
    QCOMPARE(label->captionLabel()->font().pixelSize(), qRound(11.0 * 20 / 13));

    // A zoom while shown applies at once.
    WindowFonts::set(&root, WindowFonts{26});
    QCOMPARE(label->captionLabel()->font().pixelSize(), 22);
}

QTEST_MAIN(TestSectionLabel)
#include "tst_sectionlabel.moc"

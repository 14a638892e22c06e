#include "core/ShortcutBinding.h"

#include <QSet>
#include <QTest>

using Mods = ShortcutBinding::Modifiers;

class TestShortcutBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void displayString_data();
    void displayString();
    void keyTable();
    void keyMapping_data();
    void keyMapping();
    void modifierMapping();
    void json_data();
    void json();
    void roundTrip();
};

void TestShortcutBinding::matches_data()
{
    QTest::addColumn<ShortcutBinding>("binding");
    QTest::addColumn<qint64>("keyCode");
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<bool>("match");

    const ShortcutBinding optionE = ShortcutBinding::defaultRefine();
    QTest::newRow("option") << optionE << qint64(14) << quint64(0x80000) << true;
    QTest::newRow("option + caps lock") << optionE << qint64(14) << quint64(0x80000 | 0x10000) << true;
    QTest::newRow("option + numpad, help, fn, low bits") << optionE << qint64(14) << quint64(0x80000 | 0x200000 | 0x400000 | 0x800000 | 0x1ff) << true;
    QTest::newRow("option + shift") << optionE << qint64(14) << quint64(0x80000 | 0x20000) << false;
    QTest::newRow("other key") << optionE << qint64(15) << quint64(0x80000) << false;
    QTest::newRow("no modifier") << optionE << qint64(14) << quint64(0) << false;
    QTest::newRow("control instead") << optionE << qint64(14) << quint64(0x40000) << false;
    const ShortcutBinding shiftCmd = ShortcutBinding::defaultScreenshotTranslate();
    QTest::newRow("shift+command") << shiftCmd << qint64(14) << quint64(0x100000 | 0x20000) << true;
    QTest::newRow("command only vs shift+command") << shiftCmd << qint64(14) << quint64(0x100000) << false;
    QTest::newRow("all four vs shift+command") << shiftCmd << qint64(14) << quint64(0x1e0000) << false;
    QTest::newRow("raw 16 is no modifier") << ShortcutBinding{14, Mods(16)} << qint64(14) << quint64(0) << true;
    QTest::newRow("raw 16 with option held") << ShortcutBinding{14, Mods(16)} << qint64(14) << quint64(0x80000) << false;
    QTest::newRow("all four") << ShortcutBinding{49, Mods(15)} << qint64(49) << quint64(0x1e0000) << true;
}

void TestShortcutBinding::matches()
{
    QFETCH(ShortcutBinding, binding);
    QFETCH(qint64, keyCode);
    QFETCH(quint64, flags);
    QFETCH(bool, match);
    QCOMPARE(binding.matches(keyCode, flags), match);
}

void TestShortcutBinding::displayString_data()
{
    QTest::addColumn<ShortcutBinding>("binding");
    QTest::addColumn<QString>("display");
    QTest::newRow("refine default") << ShortcutBinding::defaultRefine() << "Alt + E";
    QTest::newRow("translate default") << ShortcutBinding::defaultTranslate() << "Ctrl + E";
    QTest::newRow("screenshot default") << ShortcutBinding::defaultScreenshotTranslate() << "Shift + Ctrl + E";
    QTest::newRow("all four") << ShortcutBinding{49, Mods(15)} << "Super + Alt + Shift + Ctrl + Space";
    QTest::newRow("no modifiers") << ShortcutBinding{36, Mods(0)} << "Return";
    QTest::newRow("meaningless bit") << ShortcutBinding{14, Mods(16)} << "E";
    QTest::newRow("unknown code") << ShortcutBinding{10, Mods(0)} << "Key(10)";
    QTest::newRow("negative code") << ShortcutBinding{-3, Mods(8)} << "Super + Key(-3)";
    QTest::newRow("backslash") << ShortcutBinding{42, Mods(0)} << "\\";
    QTest::newRow("grave") << ShortcutBinding{50, Mods(0)} << "`";
    QTest::newRow("forward delete") << ShortcutBinding{117, Mods(1)} << "Ctrl + ForwardDelete";
}

void TestShortcutBinding::displayString()
{
    QFETCH(ShortcutBinding, binding);
    QFETCH(QString, display);
    QCOMPARE(binding.displayString(), display);
}

void TestShortcutBinding::keyTable()
{
    QCOMPARE(ShortcutBinding::keyNameCount(), qsizetype(77));
    // Every named code maps to a distinct keysym and Qt key, and both map back to it.
    QSet<quint32> keysyms;
    QSet<int> qtKeys;
    int named = 0;
    for (qint64 code = -1; code < 130; ++code) {
        const bool hasName = ShortcutBinding::keyName(code) != QStringLiteral("Key(%1)").arg(code);
        const auto keysym = ShortcutBinding::keyToX11Keysym(code);
        const auto qtKey = ShortcutBinding::keyToQtKey(code);
        QCOMPARE(keysym.has_value(), hasName);
        QCOMPARE(qtKey.has_value(), hasName);
        if (!hasName)
            continue;
        ++named;
        keysyms.insert(*keysym);
        qtKeys.insert(*qtKey);
        QCOMPARE(ShortcutBinding::keyFromX11Keysym(*keysym), std::optional<qint64>(code));
        QCOMPARE(ShortcutBinding::keyFromQtKey(*qtKey), std::optional<qint64>(code));
    }
    QCOMPARE(named, 77);
    QCOMPARE(ShortcutBinding::keyNames().size(), 77);
    QCOMPARE(ShortcutBinding::keyNames().value(42), QStringLiteral("\\"));
    QCOMPARE(ShortcutBinding::keyNames().value(117), QStringLiteral("ForwardDelete"));
    QVERIFY(!ShortcutBinding::keyNames().contains(10));
    QCOMPARE(keysyms.size(), 77);
    QCOMPARE(qtKeys.size(), 77);
}

void TestShortcutBinding::keyMapping_data()
{
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<qint64>("code"); // -1: none
    QTest::newRow("e") << quint32(0x65) << int(Qt::Key_E) << qint64(14);
    QTest::newRow("E shifted keysym") << quint32(0x45) << int(Qt::Key_E) << qint64(14);
    QTest::newRow("space") << quint32(0x20) << int(Qt::Key_Space) << qint64(49);
    QTest::newRow("return") << quint32(0xff0d) << int(Qt::Key_Return) << qint64(36);
    QTest::newRow("keypad enter") << quint32(0xff8d) << int(Qt::Key_Enter) << qint64(76);
    QTest::newRow("backspace is Delete") << quint32(0xff08) << int(Qt::Key_Backspace) << qint64(51);
    QTest::newRow("delete is ForwardDelete") << quint32(0xffff) << int(Qt::Key_Delete) << qint64(117);
    QTest::newRow("F1") << quint32(0xffbe) << int(Qt::Key_F1) << qint64(122);
    QTest::newRow("F15") << quint32(0xffcc) << int(Qt::Key_F15) << qint64(113);
    QTest::newRow("shifted 1") << quint32('!') << int(Qt::Key_Exclam) << qint64(18);
    QTest::newRow("shifted equal") << quint32('+') << int(Qt::Key_Plus) << qint64(24);
    QTest::newRow("shift tab") << quint32(0xfe20) << int(Qt::Key_Backtab) << qint64(48);
    QTest::newRow("unmapped F16") << quint32(0xffcd) << int(Qt::Key_F16) << qint64(-1);
    QTest::newRow("unmapped keypad 1") << quint32(0xffb1) << int(Qt::Key_unknown) << qint64(-1);
}

void TestShortcutBinding::keyMapping()
{
    QFETCH(quint32, keysym);
    QFETCH(int, qtKey);
    QFETCH(qint64, code);
    const std::optional<qint64> expected = code < 0 ? std::nullopt : std::optional<qint64>(code);
    QCOMPARE(ShortcutBinding::keyFromX11Keysym(keysym), expected);
    QCOMPARE(ShortcutBinding::keyFromQtKey(qtKey), expected);
}

void TestShortcutBinding::modifierMapping()
{
    // Command is Ctrl, Option is Alt, Control is Super.
    QCOMPARE(Mods::fromQt(Qt::ControlModifier).rawValue, qint64(1));
    QCOMPARE(Mods::fromQt(Qt::ShiftModifier).rawValue, qint64(2));
    QCOMPARE(Mods::fromQt(Qt::AltModifier).rawValue, qint64(4));
    QCOMPARE(Mods::fromQt(Qt::MetaModifier).rawValue, qint64(8));
    QCOMPARE(Mods::fromQt(Qt::KeypadModifier | Qt::GroupSwitchModifier).rawValue, qint64(0));
    QCOMPARE(Mods(15).toQt(), Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);

    // X11 state: Shift 1, Lock 2, Control 4, Mod1 8, Mod2 16, Mod4 64.
    QCOMPARE(Mods::fromX11State(0x4).rawValue, qint64(1));
    QCOMPARE(Mods::fromX11State(0x1 | 0x4).rawValue, qint64(3));
    QCOMPARE(Mods::fromX11State(0x8 | 0x2 | 0x10).rawValue, qint64(4)); // Caps and Num Lock dropped
    QCOMPARE(Mods::fromX11State(0x40).rawValue, qint64(8));
    QCOMPARE(Mods(3).toX11Mask(), quint32(0x5));
    QCOMPARE(Mods(4).toX11Mask(), quint32(0x8));
    QCOMPARE(Mods(8 | 16).toX11Mask(), quint32(0x40));

    // A real Alt+E press with Caps Lock on matches the refine default; Ctrl+Alt+E does not.
    QVERIFY(ShortcutBinding::defaultRefine().matches(14, ShortcutBinding::eventFlagsFromX11State(0x8 | 0x2)));
    QVERIFY(!ShortcutBinding::defaultRefine().matches(14, ShortcutBinding::eventFlagsFromX11State(0x8 | 0x4)));
    QVERIFY(ShortcutBinding::defaultScreenshotTranslate().matches(14, ShortcutBinding::eventFlagsFromQt(Qt::ShiftModifier | Qt::ControlModifier)));
}

void TestShortcutBinding::json_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<ShortcutBinding>("binding");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("shift+command E") << QByteArray(R"({"keyCode":14,"modifiers":3})") << true << ShortcutBinding{14, Mods(3)} << QString();
    QTest::newRow("any order, extra member") << QByteArray(R"({"modifiers":1,"keyCode":8,"extra":true})") << true << ShortcutBinding{8, Mods(1)} << QString();
    QTest::newRow("whole number as double") << QByteArray(R"({"keyCode":14.0,"modifiers":4})") << true << ShortcutBinding{14, Mods(4)} << QString();
    QTest::newRow("negative and high bits kept") << QByteArray(R"({"keyCode":-2,"modifiers":4096})") << true << ShortcutBinding{-2, Mods(4096)} << QString();
    QTest::newRow("missing modifiers") << QByteArray(R"({"keyCode":14})") << false << ShortcutBinding{} << "modifiers";
    QTest::newRow("missing keyCode") << QByteArray(R"({"modifiers":4})") << false << ShortcutBinding{} << "keyCode";
    QTest::newRow("keyCode as string") << QByteArray(R"({"keyCode":"14","modifiers":3})") << false << ShortcutBinding{} << "keyCode";
    QTest::newRow("fraction") << QByteArray(R"({"keyCode":14.5,"modifiers":3})") << false << ShortcutBinding{} << "keyCode";
    QTest::newRow("out of range") << QByteArray(R"({"keyCode":1e300,"modifiers":3})") << false << ShortcutBinding{} << "keyCode";
    QTest::newRow("null modifiers") << QByteArray(R"({"keyCode":14,"modifiers":null})") << false << ShortcutBinding{} << "modifiers";
    QTest::newRow("bool modifiers") << QByteArray(R"({"keyCode":14,"modifiers":true})") << false << ShortcutBinding{} << "modifiers";
    QTest::newRow("array") << QByteArray(R"([14,4])") << false << ShortcutBinding{} << "object";
    QTest::newRow("not JSON") << QByteArray("Option+E") << false << ShortcutBinding{} << "JSON";
    QTest::newRow("empty data") << QByteArray() << false << ShortcutBinding{} << "JSON";
}

void TestShortcutBinding::json()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(ShortcutBinding, binding);
    QFETCH(QString, errorPart);
    QString error;
    const auto decoded = ShortcutBinding::fromJsonBytes(json, &error);
    QCOMPARE(decoded.has_value(), valid);
    if (valid)
        QCOMPARE(*decoded, binding);
    else
        QVERIFY2(error.contains(errorPart), qPrintable(error));
}

void TestShortcutBinding::roundTrip()
{
    QCOMPARE(ShortcutBinding::defaultRefine().toJsonBytes(), QByteArray(R"({"keyCode":14,"modifiers":4})"));
    for (const ShortcutBinding &binding : {ShortcutBinding{0, Mods(0)}, ShortcutBinding{126, Mods(15)}, ShortcutBinding{-1, Mods(-7)},
                                           ShortcutBinding{Q_INT64_C(9007199254740993), Mods(Q_INT64_C(1) << 62)}}) {
        QCOMPARE(ShortcutBinding::fromJsonBytes(binding.toJsonBytes()), std::optional<ShortcutBinding>(binding));
    }
}

QTEST_GUILESS_MAIN(TestShortcutBinding)
#include "tst_shortcutbinding.moc"

/*
 * Checks a key binding, a key code plus modifier bits, from four sides: whether it matches a key
 * press, how it reads as text, which event flags its modifiers stand for, and how it passes
 * through JSON. The table-driven tests take their rows from a slot with the same name plus _data,
 * while the others loop over values themselves. The modifier bits mean the same in rows and loops:
 * 1 is Ctrl, 2 Shift, 4 Alt and 8 Super in the displayed text, and 0x100000, 0x20000, 0x80000 and
 * 0x40000 in the event flags.
 */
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
    void eventFlags();
    void json_data();
    void json();
    void roundTrip();
};

void TestShortcutBinding::matches_data()
{
    // A cell must have exactly its column's type, so plain numbers are wrapped in qint64() or
    // quint64(); a bare 14 would be rejected as an int.
    QTest::addColumn<ShortcutBinding>("binding");
    QTest::addColumn<qint64>("keyCode");
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<bool>("match");

    const ShortcutBinding optionE = ShortcutBinding::defaultRefine();
    QTest::newRow("option") << optionE << qint64(14) << quint64(0x80000) << true;
    // Only the four modifier bits count, and they must equal the binding's. Caps Lock (0x10000) is
    // ignored, which leaves 0x80000 and a match, while 0x20000 for Shift in a later row makes the
    // sets differ.
    QTest::newRow("option + caps lock") << optionE << qint64(14) << quint64(0x80000 | 0x10000) << true;
    QTest::newRow("option + numpad, help, fn, low bits")
        << optionE << qint64(14) << quint64(0x80000 | 0x200000 | 0x400000 | 0x800000 | 0x1ff) << true;
    QTest::newRow("option + shift") << optionE << qint64(14) << quint64(0x80000 | 0x20000) << false;
    QTest::newRow("other key") << optionE << qint64(15) << quint64(0x80000) << false;
    QTest::newRow("no modifier") << optionE << qint64(14) << quint64(0) << false;
    QTest::newRow("control instead") << optionE << qint64(14) << quint64(0x40000) << false;
    const ShortcutBinding shiftCmd = ShortcutBinding::defaultScreenshotTranslate();
    QTest::newRow("shift+command") << shiftCmd << qint64(14) << quint64(0x100000 | 0x20000) << true;
    QTest::newRow("command only vs shift+command") << shiftCmd << qint64(14) << quint64(0x100000) << false;
    // 0x1e0000 is 0x20000 + 0x40000 + 0x80000 + 0x100000. Holding more modifiers than the binding
    // names is a mismatch, just like holding fewer.
    QTest::newRow("all four vs shift+command") << shiftCmd << qint64(14) << quint64(0x1e0000) << false;
    // Bit 16 lies above the four known modifiers and asks for nothing, so this binding matches
    // flags 0 and fails once Option is held.
    QTest::newRow("raw 16 is no modifier") << ShortcutBinding{14, Mods(16)} << qint64(14) << quint64(0) << true;
    QTest::newRow("raw 16 with option held")
        << ShortcutBinding{14, Mods(16)} << qint64(14) << quint64(0x80000) << false;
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
    // The names come in a fixed order, Super, Alt, Shift, Ctrl and then the key, whatever the
    // order of the bits: modifiers 3 (1 + 2) reads Shift + Ctrl.
    QTest::newRow("refine default") << ShortcutBinding::defaultRefine() << "Alt + E";
    QTest::newRow("translate default") << ShortcutBinding::defaultTranslate() << "Ctrl + E";
    QTest::newRow("screenshot default") << ShortcutBinding::defaultScreenshotTranslate() << "Shift + Ctrl + E";
    QTest::newRow("all four") << ShortcutBinding{49, Mods(15)} << "Super + Alt + Shift + Ctrl + Space";
    QTest::newRow("no modifiers") << ShortcutBinding{36, Mods(0)} << "Return";
    QTest::newRow("meaningless bit") << ShortcutBinding{14, Mods(16)} << "E";
    // A code without a name is shown by its number, negative ones included, so any binding has a
    // text.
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
    int named = 0;
    // A code counts as named when its text differs from the Key(n) fallback. Getting 77 here as
    // well as from keyNameCount() shows that the named codes lie within -1 to 129.
    for (qint64 code = -1; code < 130; ++code) {
        if (ShortcutBinding::keyName(code) != QStringLiteral("Key(%1)").arg(code))
            ++named;
    }
    QCOMPARE(named, 77);
    QCOMPARE(ShortcutBinding::keyNames().value(42), QStringLiteral("\\"));
    QCOMPARE(ShortcutBinding::keyNames().value(117), QStringLiteral("ForwardDelete"));
    QVERIFY(!ShortcutBinding::keyNames().contains(10));
    QVERIFY(!ShortcutBinding::keyNames().contains(52));
}

void TestShortcutBinding::eventFlags()
{
    // The flags of a press with exactly a binding's modifiers held match it; one more does not.
    for (qint64 raw = 0; raw < 16; ++raw) {
        // All 16 combinations of the four bits are tried, then each bit not yet set is added
        // alone. For raw 5 the extras are 2 and 8, so the flags of 7 and 13 must not match.
        const ShortcutBinding binding{14, Mods(raw)};
        QVERIFY(binding.matches(14, ShortcutBinding::eventFlags(Mods(raw))));
        QVERIFY(binding.matches(14, ShortcutBinding::eventFlags(Mods(raw)) | 0x10000)); // Caps Lock
        for (qint64 extra : {1, 2, 4, 8}) {
            if (!(raw & extra))
                QVERIFY(!binding.matches(14, ShortcutBinding::eventFlags(Mods(raw | extra))));
        }
    }
    QCOMPARE(ShortcutBinding::eventFlags(Mods(16)), quint64(0));
}

void TestShortcutBinding::json_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<ShortcutBinding>("binding");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("shift+command E") << QByteArray(R"({"keyCode":14,"modifiers":3})") << true
                                     << ShortcutBinding{14, Mods(3)} << QString();
    QTest::newRow("any order, extra member") << QByteArray(R"({"modifiers":1,"keyCode":8,"extra":true})") << true
                                             << ShortcutBinding{8, Mods(1)} << QString();
    // A number is whole by its value, not its spelling: 14.0 is taken and 14.5 refused.
    QTest::newRow("whole number as double")
        << QByteArray(R"({"keyCode":14.0,"modifiers":4})") << true << ShortcutBinding{14, Mods(4)} << QString();
    QTest::newRow("negative and high bits kept")
        << QByteArray(R"({"keyCode":-2,"modifiers":4096})") << true << ShortcutBinding{-2, Mods(4096)} << QString();
    QTest::newRow("missing modifiers") << QByteArray(R"({"keyCode":14})") << false << ShortcutBinding{} << "modifiers";
    QTest::newRow("missing keyCode") << QByteArray(R"({"modifiers":4})") << false << ShortcutBinding{} << "keyCode";
    QTest::newRow("keyCode as string") << QByteArray(R"({"keyCode":"14","modifiers":3})") << false << ShortcutBinding{}
                                       << "keyCode";
    QTest::newRow("fraction") << QByteArray(R"({"keyCode":14.5,"modifiers":3})") << false << ShortcutBinding{}
                              << "keyCode";
    // 1e300 is whole but far beyond qint64, so it must be refused and not converted.
    QTest::newRow("out of range") << QByteArray(R"({"keyCode":1e300,"modifiers":3})") << false << ShortcutBinding{}
                                  << "keyCode";
    QTest::newRow("null modifiers") << QByteArray(R"({"keyCode":14,"modifiers":null})") << false << ShortcutBinding{}
                                    << "modifiers";
    QTest::newRow("bool modifiers") << QByteArray(R"({"keyCode":14,"modifiers":true})") << false << ShortcutBinding{}
                                    << "modifiers";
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
    // This has to come first: QCOMPARE leaves the function on a mismatch, so decoded is
    // dereferenced only when it holds a value.
    QCOMPARE(decoded.has_value(), valid);
    if (valid)
        QCOMPARE(*decoded, binding);
    else
        QVERIFY2(error.contains(errorPart), qPrintable(error));
}

void TestShortcutBinding::roundTrip()
{
    // Fixes the exact bytes: keyCode before modifiers, with no spaces.
    QCOMPARE(ShortcutBinding::defaultRefine().toJsonBytes(), QByteArray(R"({"keyCode":14,"modifiers":4})"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992 and fail the comparison.
    for (const ShortcutBinding &binding :
         {ShortcutBinding{0, Mods(0)}, ShortcutBinding{126, Mods(15)}, ShortcutBinding{-1, Mods(-7)},
          ShortcutBinding{Q_INT64_C(9007199254740993), Mods(Q_INT64_C(1) << 62)}}) {
        QCOMPARE(ShortcutBinding::fromJsonBytes(binding.toJsonBytes()), std::optional<ShortcutBinding>(binding));
    }
}

QTEST_GUILESS_MAIN(TestShortcutBinding)
#include "tst_shortcutbinding.moc"

/*
 * Checks the mapping between X11 keysyms and state masks and the application's own key codes and
 * modifier bits, in both directions. The functions ending in _data fill a table, and Qt Test runs
 * the test of the same name once for each row. The X values are plain numbers here, so no X server
 * is needed. The guiless main creates no GUI application, and the last test depends on that.
 */
#include "core/ShortcutBinding.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/x11/X11KeyTable.h"

#include <QSet>
#include <QTest>

using namespace X11KeyTable;

class TestX11KeyTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyNamedKeyHasAKeysym();
    void keysyms_data();
    void keysyms();
    void modifiers_data();
    void modifiers();
    void modifiersOnOtherMods();
    void unavailableWithoutX11();
};

void TestX11KeyTable::everyNamedKeyHasAKeysym()
{
    // Every key with a name maps to a keysym of its own and back; no other code does.
    QSet<quint32> keysyms;
    // Starting at -1 tries a code below zero too; a code without a name must give no keysym.
    for (qint64 code = -1; code < 130; ++code) {
        const auto keysym = keysymForKeyCode(code);
        QCOMPARE(keysym.has_value(), ShortcutBinding::keyNames().contains(code));
        if (!keysym)
            continue;
        keysyms.insert(*keysym);
        QCOMPARE(keyCodeForKeysym(*keysym), std::optional<qint64>(code));
    }
    // The round trip above already rules out two codes sharing a keysym, so the set's size is the
    // number of named keys in the range. Adding or removing a named key changes this 77.
    QCOMPARE(keysyms.size(), 77);
}

void TestX11KeyTable::keysyms_data()
{
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<qint64>("code"); // -1: none
    QTest::newRow("e") << quint32(0x65) << qint64(14);
    // keysymForKeyCode gives one keysym per code, so a second one for the same key, such as 0x45
    // beside 0x65 for code 14, is reached only through this table.
    QTest::newRow("E (shifted level)") << quint32(0x45) << qint64(14);
    QTest::newRow("space") << quint32(0x20) << qint64(49);
    QTest::newRow("return") << quint32(0xff0d) << qint64(36);
    QTest::newRow("keypad enter") << quint32(0xff8d) << qint64(76);
    QTest::newRow("backspace is Delete") << quint32(0xff08) << qint64(51);
    QTest::newRow("delete is ForwardDelete") << quint32(0xffff) << qint64(117);
    QTest::newRow("F1") << quint32(0xffbe) << qint64(122);
    QTest::newRow("F15") << quint32(0xffcc) << qint64(113);
    QTest::newRow("shifted 1") << quint32('!') << qint64(18);
    QTest::newRow("shifted equal") << quint32('+') << qint64(24);
    QTest::newRow("shift tab") << quint32(0xfe20) << qint64(48);
    QTest::newRow("F16") << quint32(0xffcd) << qint64(-1);
    QTest::newRow("keypad 1") << quint32(0xffb1) << qint64(-1);
    QTest::newRow("no symbol") << quint32(0) << qint64(-1);
}

void TestX11KeyTable::keysyms()
{
    QFETCH(quint32, keysym);
    QFETCH(qint64, code);
    QCOMPARE(keyCodeForKeysym(keysym), code < 0 ? std::nullopt : std::optional<qint64>(code));
}

void TestX11KeyTable::modifiers_data()
{
    // X state bits: Shift 1, Lock 2, Control 4, Mod1 8, Mod2 16, Mod4 64, Mod5 128.
    QTest::addColumn<quint16>("state");
    QTest::addColumn<qint64>("bits");
    QTest::newRow("ctrl is command") << quint16(0x4) << qint64(1);
    QTest::newRow("shift+ctrl") << quint16(0x1 | 0x4) << qint64(3);
    QTest::newRow("alt is option") << quint16(0x8) << qint64(4);
    QTest::newRow("super is control") << quint16(0x40) << qint64(8);
    // 0x4d is 0x1 + 0x4 + 0x8 + 0x40, which gives 2 + 1 + 4 + 8 = 15.
    QTest::newRow("all four") << quint16(0x4d) << qint64(15);
    QTest::newRow("caps and num lock ignored") << quint16(0x8 | 0x2 | 0x10) << qint64(4);
    QTest::newRow("mod5 and buttons ignored") << quint16(0x80 | 0x100) << qint64(0);
}

void TestX11KeyTable::modifiers()
{
    QFETCH(quint16, state);
    QFETCH(qint64, bits);
    const ModifierMasks masks;
    QCOMPARE(modifiersForState(state, masks), bits);
    // The way back restores only the significant bits: state 0x1a (Alt, Lock, Mod2) gives 4, and 4
    // gives 0x08, not 0x1a.
    QCOMPARE(maskForModifiers(bits, masks), quint16(state & masks.significant()));
    // A real Alt+E press with Caps Lock on matches the refine default; Ctrl+Alt+E does not.
    const auto flags = ShortcutBinding::eventFlags(ShortcutBinding::Modifiers(modifiersForState(state, masks)));
    QCOMPARE(ShortcutBinding::defaultRefine().matches(14, flags), bits == 4);
}

void TestX11KeyTable::modifiersOnOtherMods()
{
    // A layout with Alt on Mod3 and Super on Mod1.
    ModifierMasks masks;
    masks.alt = 0x20;
    masks.super = 0x08;
    QCOMPARE(maskForModifiers(4, masks), quint16(0x20));
    // Bit 16 has no X mask here and adds nothing, so 8 | 16 gives the same mask as 8 alone.
    QCOMPARE(maskForModifiers(8 | 16, masks), quint16(0x08));
    QCOMPARE(modifiersForState(0x20 | 0x2, masks), qint64(4));
    // With the default masks 0x08 is Alt and gives 4; here the same state gives 8.
    QCOMPARE(modifiersForState(0x08, masks), qint64(8));
}

void TestX11KeyTable::unavailableWithoutX11()
{
    // No X connection (here: no GUI application at all) gives the stand-in with its reason.
    const auto shortcuts = LinuxPlatform::makeGlobalShortcuts();
    QVERIFY(!shortcuts->isAvailable());
    QVERIFY2(shortcuts->unavailableReason().contains(QLatin1String("X11")), qPrintable(shortcuts->unavailableReason()));
    shortcuts->bind(0, {14, 4});
    QCOMPARE(shortcuts->failedIds(), QSet<int>{0});
}

QTEST_GUILESS_MAIN(TestX11KeyTable)
#include "tst_x11keytable.moc"

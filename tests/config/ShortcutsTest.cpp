// SPDX-License-Identifier: MIT
// Shortcut labels, shortcuts.json and the process's active shortcuts.
#include "ConfigFixture.h"

#include "core/Globals.h"

using namespace vexlo;
using namespace vexlo::test;

namespace {

// The expected labels are spelled out here independently of the function under test. Codes left
// out, such as 10 and 52, have no label and must come back as "Key10" and "Key52".
const std::map<std::int64_t, QString> labelTable{
    {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"}, {11, "B"},
    {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"},
    {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"},
    {32, "U"}, {33, "["}, {34, "I"}, {35, "P"}, {36, "Return"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"},
    {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {48, "Tab"}, {49, "Space"},
    {50, "`"}, {51, "Backspace"}, {53, "Escape"}, {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"},
    {101, "F9"}, {103, "F11"}, {109, "F10"}, {111, "F12"}, {118, "F4"}, {120, "F2"}, {122, "F1"},
    {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
};

} // namespace

TEST(KeyCodeToString, EveryCodeOfTheTableAndKeyNForTheRest)
{
    ASSERT_EQ(labelTable.size(), 68u);
    // The table's codes run from 0 to 126, so this range also covers the gaps between them and
    // unlabelled codes on both sides, negative ones included.
    for (std::int64_t code = -300; code <= 300; ++code) {
        const auto it = labelTable.find(code);
        const QString expected = it != labelTable.end() ? it->second : QStringLiteral("Key%1").arg(code);
        EXPECT_EQ(keyCodeToString(code), expected) << "code " << code;
    }
    EXPECT_EQ(keyCodeToString(10), "Key10");
    EXPECT_EQ(keyCodeToString(-1), "Key-1");
    // The smallest 64-bit value has no positive counterpart, so code that negated it to print the
    // digits would overflow.
    EXPECT_EQ(keyCodeToString(INT64_MIN), "Key-9223372036854775808");
}

TEST(DisplayString, ModifiersInFixedOrderThenKey)
{
    // The rows use four modifier bits: 0x20000 Shift, 0x40000 Ctrl, 0x80000 Alt and 0x100000
    // Super. Their sum is 0x1E0000, and the label lists them in that order whichever are set. For
    // example, 0x60000 with key 17 gives "Shift+Ctrl+T".
    struct Row {
        const char *name;
        ShortcutConfig shortcut;
        QString expected;
    } rows[] = {
        {"default switch", {48, 0x40000}, "Ctrl+Tab"},
        {"default copy", {8, 0x120000}, "Shift+Super+C"},
        {"alt space", {49, 0x80000}, "Alt+Space"},
        {"no modifier", {49, 0}, "Space"},
        {"all four", {0, 0x1E0000}, "Shift+Ctrl+Alt+Super+A"},
        {"ctrl shift", {17, 0x60000}, "Shift+Ctrl+T"},
        {"super unknown key", {10, 0x100000}, "Super+Key10"},
        {"unrelated bits ignored", {8, 0x140000 | 0x100 | 0x1 | 0x800000}, "Ctrl+Super+C"},
        {"arrow", {123, 0x80000}, "Alt+Left"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.shortcut.displayString(), row.expected) << row.name;
}

// One bad shortcut rejects the whole file, so there is no half-applied result. Unknown keys such
// as "x" are ignored. The JSON holds decimals: 262144 is 0x40000, and 256 is 0x100, which lies
// outside the four modifiers and does not count as one. 262400 is 0x40100: it passes because of
// the Ctrl bit, and the extra bit is kept in the decoded value.
TEST(ShortcutsFile, DecodeRequiresAllFourKeys)
{
    struct Row {
        const char *name;
        QByteArray json;
        std::optional<ShortcutsConfiguration> expected;
    } rows[] = {
        {"valid", R"({"tabSwitch":{"keyCode":49,"modifiers":524288},"copyUrl":{"keyCode":9,"modifiers":1048576},"x":1})",
         ShortcutsConfiguration{{49, 0x80000}, {9, 0x100000}}},
        {"only tabSwitch", R"({"tabSwitch":{"keyCode":49,"modifiers":524288}})", std::nullopt},
        {"missing modifiers", R"({"tabSwitch":{"keyCode":49},"copyUrl":{"keyCode":9,"modifiers":262144}})", std::nullopt},
        {"string keyCode", R"({"tabSwitch":{"keyCode":"49","modifiers":262144},"copyUrl":{"keyCode":9,"modifiers":262144}})", std::nullopt},
        {"fractional keyCode", R"({"tabSwitch":{"keyCode":4.5,"modifiers":262144},"copyUrl":{"keyCode":9,"modifiers":262144}})", std::nullopt},
        {"negative modifiers", R"({"tabSwitch":{"keyCode":4,"modifiers":-1},"copyUrl":{"keyCode":9,"modifiers":262144}})", std::nullopt},
        {"negative keyCode is allowed", R"({"tabSwitch":{"keyCode":-1,"modifiers":262144},"copyUrl":{"keyCode":9,"modifiers":262144}})",
         ShortcutsConfiguration{{-1, 0x40000}, {9, 0x40000}}},
        // Never a bare key: the window would show "Space" and every program would lose it.
        {"no modifier", R"({"tabSwitch":{"keyCode":49,"modifiers":0},"copyUrl":{"keyCode":8,"modifiers":1179648}})", std::nullopt},
        {"only bits outside the four", R"({"tabSwitch":{"keyCode":48,"modifiers":262144},"copyUrl":{"keyCode":8,"modifiers":256}})",
         std::nullopt},
        {"a modifier among other bits", R"({"tabSwitch":{"keyCode":48,"modifiers":262400},"copyUrl":{"keyCode":8,"modifiers":1179648}})",
         ShortcutsConfiguration{{48, 0x40100}, {8, 0x120000}}},
        {"array", "[]", std::nullopt},
        {"not json", "tab", std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(decodeShortcuts(row.json), row.expected) << row.name;
}

class ShortcutStoreTest : public ConfigFixture {
protected:
    // The active shortcuts are global to the process. Starting from values that no test expects
    // shows that the manager really set them, and TearDown puts the defaults back for the tests
    // that follow.
    void SetUp() override { applyShortcutGlobals(ShortcutsConfiguration{{1, 1}, {2, 2}}); }
    void TearDown() override { applyShortcutGlobals(ShortcutsConfiguration{}); }
    // Gathers the four separate globals into one value, so they can be compared with a manager's
    // shortcuts in a single step.
    static ShortcutsConfiguration globals()
    {
        return {{tabSwitchKeyCode.load(), tabSwitchModifiers.load()}, {copyUrlKeyCode.load(), copyUrlModifiers.load()}};
    }
};

TEST_F(ShortcutStoreTest, NoFileGivesDefaultsInManagerAndGlobals)
{
    const auto manager = makeManager();
    EXPECT_EQ(manager->shortcuts(), ShortcutsConfiguration{});
    // The defaults are written out as numbers, so a changed default in ShortcutsConfiguration is
    // noticed. SetUp had stored other values, which means that building the manager replaced them.
    EXPECT_EQ(globals(), (ShortcutsConfiguration{{48, 0x40000}, {8, 0x120000}}));
    EXPECT_EQ(manager->shortcuts().tabSwitch.displayString(), "Ctrl+Tab");
    EXPECT_EQ(manager->shortcuts().copyUrl.displayString(), "Shift+Super+C");
}

TEST_F(ShortcutStoreTest, PartialFileKeepsTheShortcutsInForce)
{
    const auto manager = makeManager();
    manager->setShortcuts(ShortcutsConfiguration{{49, 0x80000}, {9, 0x100000}});
    // The tabSwitch entry is valid by itself, key 12 with Ctrl, but copyUrl is missing. If the
    // file were applied in part, key 12 would show up in the comparison below.
    writeVexloFile("shortcuts.json", R"({"tabSwitch":{"keyCode":12,"modifiers":262144}})");
    manager->loadShortcuts();
    EXPECT_EQ(manager->shortcuts(), (ShortcutsConfiguration{{49, 0x80000}, {9, 0x100000}}));
    EXPECT_EQ(globals(), manager->shortcuts()) << "the globals are refreshed even when the file is ignored";

    // A file the window would never write: a bare key is never put in force.
    writeVexloFile("shortcuts.json", R"({"tabSwitch":{"keyCode":49,"modifiers":0},"copyUrl":{"keyCode":8,"modifiers":1179648}})");
    manager->loadShortcuts();
    EXPECT_EQ(manager->shortcuts(), (ShortcutsConfiguration{{49, 0x80000}, {9, 0x100000}}));
    EXPECT_EQ(globals(), manager->shortcuts());
}

// Two managers stand in for two running programs. They share this process's globals, so the second
// one's own shortcuts() is what tells whether it has reloaded.
TEST_F(ShortcutStoreTest, SaveWritesCompactFileUpdatesGlobalsAndNotifiesOtherInstances)
{
    const auto setup = makeManager();
    const auto otherInstance = makeManager();
    notifications.observe(QLatin1String(shortcutsChangedNotificationName), [&](const QVariantMap &) { otherInstance->loadShortcuts(); });

    setup->setShortcuts(ShortcutsConfiguration{});
    setup->saveShortcuts();
    // QJsonObject keeps its keys sorted, which is why copyUrl comes before tabSwitch. 1179648 is
    // 0x120000, Shift and Super.
    EXPECT_EQ(readFile(vexloFile("shortcuts.json")),
              R"({"copyUrl":{"keyCode":8,"modifiers":1179648},"tabSwitch":{"keyCode":48,"modifiers":262144}})");
    ASSERT_EQ(notifications.posted.size(), 1);
    EXPECT_EQ(notifications.posted.first().first, "com.vexlo.shortcutsChanged");
    EXPECT_TRUE(notifications.posted.first().second.isEmpty());

    // Both entries differ from the defaults just saved, so a manager that has not reloaded cannot
    // pass for one that has.
    const ShortcutsConfiguration recorded{{49, 0x80000 | 0x20000}, {96, 0x100000}};
    setup->setShortcuts(recorded);
    setup->saveShortcuts();
    // The saving side updates the globals at once, without waiting for its own notification.
    EXPECT_EQ(globals(), recorded);
    EXPECT_EQ(otherInstance->shortcuts(), ShortcutsConfiguration{}) << "not before the notification arrives";
    // The fake centre delivers through the scheduler, so the observer runs here. It loads the file
    // as it is now, which holds the second save.
    scheduler.runPending();
    EXPECT_EQ(otherInstance->shortcuts(), recorded);
    EXPECT_EQ(makeManager()->shortcuts(), recorded) << "a new process reads the saved file";
}

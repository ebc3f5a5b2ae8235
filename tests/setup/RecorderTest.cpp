// SPDX-License-Identifier: MIT
#include "setup/DesktopEntryIcon.h"
#include "setup/ShortcutRecorder.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// X modifier state bits.
constexpr std::uint32_t shift = 1 << 0, lock = 1 << 1, control = 1 << 2, mod1 = 1 << 3, mod2 = 1 << 4, mod4 = 1 << 6;

struct KeyPressCase {
    const char *name;
    std::uint32_t xKeycode;
    std::uint32_t xState;
    // Holds std::nullopt for a press that must not be recorded.
    std::optional<ShortcutConfig> recorded;
};

TEST(ShortcutRecorder, KeyPressesAndWhatTheyRecord)
{
    // The expected modifiers use other bits than X does: shift becomes 0x20000, control 0x40000,
    // mod1 0x80000 and mod4 0x100000, so control | mod1 (4 | 8 = 12) is expected as 0xC0000. The
    // lock bits have no counterpart: control | lock | mod2 is 22 and still gives 0x40000. Key
    // codes are translated too, X keycode 38 being recorded as 0.
    const KeyPressCase cases[] = {
        {"Control+Tab", 23, control, ShortcutConfig{48, 0x40000}},
        {"Shift+A", 38, shift, ShortcutConfig{0, 0x20000}},
        {"Control+Alt+Q", 24, control | mod1, ShortcutConfig{12, 0xC0000}},
        {"Super+Shift+C", 54, mod4 | shift, ShortcutConfig{8, 0x120000}},
        {"Caps Lock and Num Lock are dropped", 38, control | lock | mod2, ShortcutConfig{0, 0x40000}},
        {"Control+Escape", 9, control, ShortcutConfig{53, 0x40000}},
        {"a letter alone", 38, 0, std::nullopt},
        {"Escape alone", 9, 0, std::nullopt},
        {"Caps Lock is no modifier", 38, lock | mod2, std::nullopt},
        {"Alt pressed while Control is held", 64, control, std::nullopt},
        {"a key the hook cannot grab (keypad 1)", 87, control, std::nullopt},
        {"a keycode beyond the X range", 300, control, std::nullopt},
    };
    for (const KeyPressCase &c : cases)
        EXPECT_EQ(shortcutFromKeyPress(c.xKeycode, c.xState), c.recorded) << c.name;
}

TEST(DesktopEntryIcon, IconKeyOfTheMainGroup)
{
    struct Case {
        const char *name;
        QByteArray entry;
        QString icon;
    } cases[] = {
        {"theme name", "[Desktop Entry]\nName=Chromium\nIcon=chromium\n", "chromium"},
        {"absolute path, spaces around '='", "[Desktop Entry]\nIcon = /opt/b/icon.png\n", "/opt/b/icon.png"},
        {"only the main group counts", "[Desktop Action new]\nIcon=other\n[Desktop Entry]\nName=B\n", ""},
        {"localized keys are not the key", "[Desktop Entry]\nIcon[de]=x\nIconic=y\n", ""},
        {"no icon", "[Desktop Entry]\nName=B\n", ""},
        {"binary junk", QByteArray("\0\xff\xfe[Desktop Entry\n=\n", 22), ""},
    };
    TempHome home;
    for (const Case &c : cases) {
        QFile file(home.file("entry.desktop"));
        // Truncation matters because the rows share one path: the tail of a longer entry would
        // otherwise stay behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.entry);
        // Closing writes out QFile's buffer; the function under test gets only the file's name and
        // would miss bytes still held there.
        file.close();
        EXPECT_EQ(desktopEntryIconName(file.fileName()), c.icon) << c.name;
    }
    EXPECT_EQ(desktopEntryIconName(home.file("missing.desktop")), "");
    EXPECT_TRUE(desktopEntryIcon(home.file("missing.desktop"), 32).isNull());
    // A FIFO at the entry's path would block an ordinary read for ever.
    const QString fifo = home.file("fifo.desktop");
    // Asserted because a missing file gives the same empty name, as checked above, and the next
    // check would then pass without a FIFO. Nothing here opens it for writing, so a reader that
    // waited would hang the test, not fail it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(desktopEntryIconName(fifo), "");
}

} // namespace

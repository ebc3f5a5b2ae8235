// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"
#include "platform/KeyboardHook.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vexlo {

// Vexlo's GNOME Shell extension (gnome-shell-extension/), the one part of
// Vexlo inside the Shell: on GNOME only the Shell can grab a key for one
// application, see which window has the focus, see Control go up, put
// something above the windows without taking the focus, and set the
// clipboard. It serves com.vexlo.GnomeShell1 on the Shell's own connection
// to the session bus; this is that interface as the adapter uses it. Main
// thread only.
class GnomeShell {
public:
    // What Hello answers: the extension's own version, and the minor
    // version of the interface it serves.
    struct Greeting {
        QString version;
        std::uint32_t minor = 0; // 0: an extension from before minors
        bool operator==(const Greeting &) const = default;
    };
    // GNOME Shell's own view of the extension (org.gnome.Shell.Extensions).
    struct ExtensionInfo {
        bool known = false;   // the Shell found it when it started
        int state = 0;        // GNOME's ExtensionState: 1 active, 2 inactive, 3 error, 4 out of date...
        bool enabled = false; // on in the user's settings
        QString error;        // the Shell's message in state 3
        bool userExtensionsEnabled = true;
    };
    struct Window {
        WindowId id = 0;
        pid_t pid = 0;
        WindowFrame frame;
        bool focused = false;
    };
    struct Shortcut {
        QString accelerator;             // mutter's syntax: "<Control>0x17"
        std::uint32_t followRelease = 0; // interface modifier bits to report until released
        bool copies = false;             // its press lets one setClipboard through, within a second
        bool operator==(const Shortcut &) const = default;
    };
    // What the extension tells its leader.
    struct Events {
        std::function<void(WindowId window, pid_t pid)> focusChanged; // 0, 0: nothing focused
        std::function<void(std::uint32_t shortcut)> activated;        // index into the last grab
        std::function<void(std::uint32_t modifiers)> modifiersChanged;
        // The extension stopped serving us: turned off (a lock screen does
        // that) or, `forGood`, the Shell left the bus.
        std::function<void(bool forGood)> gone;
    };

    virtual ~GnomeShell() = default;
    // The extension's greeting; nothing when it does not answer (not
    // installed, turned off, or GNOME has not loaded it yet).
    virtual std::optional<Greeting> hello() = 0;
    // What the Shell says of the extension; nothing when it does not answer.
    virtual std::optional<ExtensionInfo> extensionInfo() = 0;
    // Asks the Shell to turn the extension on (it must know it already), or
    // to turn on the user's extensions altogether; whether it agreed.
    virtual bool enableExtension() = 0;
    virtual bool enableUserExtensions() = 0;
    // Makes us the process whose shortcuts the extension grabs and that
    // hears of the focus and the keys; answers with the focused window.
    virtual bool lead(Events events, WindowId &window, pid_t &pid) = 0;
    // Drops our grabs and the leadership; returns once the Shell has done so.
    virtual void resign() = 0;
    // Grabs `shortcuts` while a window of `pid` has the focus (replacing the
    // earlier ones); how many the Shell took, nothing when the call failed.
    virtual std::optional<int> grab(pid_t pid, const std::vector<Shortcut> &shortcuts) = 0;
    // The application windows, nothing when the call failed.
    virtual std::optional<std::vector<Window>> windows() = 0;
    // Shows `pixels` at `geometry` (stage coordinates) above every window,
    // or replaces what that panel showed.
    virtual void showPanel(const QString &name, const QRect &geometry, const QImage &pixels) = 0;
    virtual void hidePanel(const QString &name) = 0;
    virtual void setClipboard(const QString &text) = 0;
    // Why the last call failed, for the log.
    virtual QString lastError() const = 0;
    // Calls `changed` whenever the extension may have come or gone: it
    // started or stopped serving, or GNOME changed its state. Each call adds
    // one more.
    virtual void watchExtension(std::function<void()> changed) = 0;
};

namespace gnome {

// Modifier bits on the interface.
inline constexpr std::uint32_t shiftBit = 1;
inline constexpr std::uint32_t controlBit = 2;
inline constexpr std::uint32_t altBit = 4;
inline constexpr std::uint32_t superBit = 8;
std::uint32_t modifierBits(std::uint64_t flags);
std::uint64_t flagsFromModifierBits(std::uint32_t bits);

// The accelerator mutter grabs for a combination: the key by its key code,
// so the shortcut stays on the same key whatever the layout; nothing for a
// key outside the table.
std::optional<QString> accelerator(const KeyCombination &combination);

// The minor version of com.vexlo.GnomeShell1 this Vexlo needs: an
// extension that reports less cannot serve it.
inline constexpr std::uint32_t interfaceMinor = 1;

// The D-Bus names: the Shell's, on whose connection the extension's object
// lives, and the extension's interface.
extern const QString shellBusName;
extern const QString objectPath;
extern const QString interfaceName;
// The folder name GNOME knows the extension by.
extern const QString extensionUuid;
// The version of the extension built into this executable (its files
// travel with it), which is the one it speaks to.
QString bundledExtensionVersion();

// The process that listens on the Wayland display socket `display` (a name
// in `runtimeFolder`, or a path): on GNOME, the Shell itself. Nothing when
// the socket cannot be reached.
std::optional<pid_t> waylandCompositorPid(const QString &runtimeFolder, const QString &display);

} // namespace gnome

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"
#include "platform/Scheduler.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace vexlo::kde {

class KdeBus;

// A window as our KWin script reports it.
struct KWinWindow {
    WindowId id = 0;        // ours, for the seam; KWin's own is a UUID
    pid_t pid = 0;
    QString resourceClass;  // the app_id on Wayland
    QString caption;
    WindowFrame frame;
};

// This process's copy of the KWin script (vexlo.kwin.js): it is written
// with our bus address, loaded into KWin, and unloaded again when we end.
// What it reports is kept here: the window in front and where it stands,
// and the panels it placed for us. Copies that processes killed before
// they could unload theirs are unloaded by the next process that loads one.
class KWinScript {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        std::shared_ptr<KdeBus> bus;
        QString folder; // where the script files go: $XDG_RUNTIME_DIR
        pid_t pid;      // this process
        // Whether a process is one of ours: our own windows are never "the
        // window in front".
        std::function<bool(pid_t)> isVexloProcess;
        // Whether a process runs at all (a script file of one that does not
        // is a leftover).
        std::function<bool(pid_t)> isRunning;
        Scheduler &scheduler;
        Log log;
    };
    // KWin reports "no active window" between the old active window and the
    // new one; a front that stays empty this long is one.
    static constexpr double emptyFrontSettles = 0.1;
    // How often a loaded script makes sure KWin still runs it.
    static constexpr double checkInterval = 5.0;
    explicit KWinScript(Options options);
    ~KWinScript();

    // Idempotent; false when KWin cannot be reached or refuses the script.
    bool load();
    void unload();
    bool loaded() const { return m_loaded; }

    // A call from the script: method name and its JSON argument; the answer
    // is JSON.
    QString handle(const QString &method, const QString &argument);

    // The window in front: the active one, or when that is one of ours, the
    // one before it.
    std::optional<KWinWindow> front() const;
    const KWinWindow *find(WindowId id) const;
    QList<WindowId> windowsOf(pid_t pid) const;
    // Runs after every change of the window in front.
    void setFrontChanged(std::function<void()> changed) { m_frontChanged = std::move(changed); }

    // A panel about to show: when KWin maps the window titled `title`, the
    // script moves it to `geometry` and `placed` runs.
    void expectPanel(const QString &title, const std::optional<QRect> &geometry, std::function<void()> placed);
    // Whether the panel titled `title` stands at `geometry` already.
    bool panelStandsAt(const QString &title, const QRect &geometry) const;
    void forgetPanel(const QString &title);

    static QString pluginName(pid_t pid);
    QString scriptPath(pid_t pid) const;

private:
    void unloadLeftovers();
    void watchOverTheScript();
    void loadAgain(const QString &why);
    void frontReported(const QString &argument);
    void setFront(std::optional<WindowId> front);
    QString panelMapped(const QString &argument);
    void panelPlaced(const QString &argument);

    struct Panel {
        std::optional<QRect> geometry;
        std::function<void()> placed;
        bool mapped = false;
    };

    Options m_options;
    bool m_loaded = false;
    bool m_served = false;
    std::vector<KWinWindow> m_windows; // most recently reported first
    QHash<QString, WindowId> m_ids;    // KWin's UUIDs
    WindowId m_nextId = 1;
    std::optional<WindowId> m_front;
    JobHandle m_emptyFront;
    JobHandle m_check;
    bool m_watched = false;
    std::function<void()> m_frontChanged;
    QHash<QString, Panel> m_panels;    // by title
};

} // namespace vexlo::kde

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gnome/GnomeShell.h"

#include <QStringList>

#include <map>

namespace vexlo {

// Vexlo's GNOME Shell extension as the test writes it: it answers from its
// fields, records every call in `calls` and sends the events the test
// raises. Like the real one, it drops the grabs when the focus leaves their
// process.
class FakeGnomeShell final : public GnomeShell {
public:
    struct Shown {
        QRect geometry;
        QImage pixels;
    };

    std::optional<Greeting> greeting = Greeting{QStringLiteral("3.7.5"), 1};
    WindowId focusedWindow = 0;
    pid_t focusedPid = 0;
    bool refuseLead = false;
    bool failGrab = false;
    std::optional<std::vector<Window>> windowList = std::vector<Window>{};
    QStringList calls;
    Events events;
    std::vector<Shortcut> grabbed;
    pid_t grabbedPid = 0;
    std::map<QString, Shown> panels;
    QStringList clipboard;

    std::optional<ExtensionInfo> info = ExtensionInfo{true, 1, true, {}, true};
    std::optional<ExtensionInfo> extensionInfo() override { return info; }
    // As GNOME does once it knows the extension: on at once.
    bool enableExtension() override
    {
        calls << QStringLiteral("EnableExtension");
        if (!info || !info->known)
            return false;
        info->enabled = true;
        if (info->userExtensionsEnabled)
            info->state = 1;
        return true;
    }
    bool enableUserExtensions() override
    {
        calls << QStringLiteral("EnableUserExtensions");
        if (!info)
            return false;
        info->userExtensionsEnabled = true;
        if (info->enabled)
            info->state = 1;
        return true;
    }
    std::optional<Greeting> hello() override
    {
        calls << QStringLiteral("Hello");
        return greeting;
    }
    bool lead(Events e, WindowId &window, pid_t &pid) override
    {
        calls << QStringLiteral("Lead");
        if (refuseLead)
            return false;
        events = std::move(e);
        window = focusedWindow;
        pid = focusedPid;
        return true;
    }
    void resign() override
    {
        calls << QStringLiteral("Resign");
        events = {};
        grabbed.clear();
    }
    std::optional<int> grab(pid_t pid, const std::vector<Shortcut> &shortcuts) override
    {
        calls << QStringLiteral("Grab %1").arg(pid);
        if (failGrab)
            return std::nullopt;
        grabbed.clear();
        if (pid != focusedPid)
            return 0;
        grabbed = shortcuts;
        grabbedPid = pid;
        return int(shortcuts.size());
    }
    std::optional<std::vector<Window>> windows() override
    {
        calls << QStringLiteral("Windows");
        return windowList;
    }
    void showPanel(const QString &name, const QRect &geometry, const QImage &pixels) override
    {
        calls << QStringLiteral("ShowPanel ") + name;
        panels[name] = {geometry, pixels};
    }
    void hidePanel(const QString &name) override
    {
        calls << QStringLiteral("HidePanel ") + name;
        panels.erase(name);
    }
    void setClipboard(const QString &text) override { clipboard << text; }
    QString lastError() const override { return QStringLiteral("fake failure"); }
    void watchExtension(std::function<void()> changed) override { watchers.push_back(std::move(changed)); }

    std::vector<std::function<void()>> watchers;

    // The extension stops serving (a lock screen) or, `forGood`, the Shell
    // leaves; then the watchers hear of it.
    void stopServing(bool forGood = false)
    {
        calls << QStringLiteral("(stopped)");
        const std::optional<Greeting> before = std::exchange(greeting, std::nullopt);
        grabbed.clear();
        if (auto gone = std::exchange(events, {}).gone)
            gone(forGood);
        notify();
        if (!forGood)
            stoppedGreeting = before;
    }
    // It serves again, as a new start of the extension: nobody leads.
    void serveAgain()
    {
        greeting = stoppedGreeting;
        notify();
    }
    void notify()
    {
        for (std::size_t i = 0; i < watchers.size(); ++i) {
            const std::function<void()> watcher = watchers[i];
            watcher();
        }
    }
    std::optional<Greeting> stoppedGreeting;

    // The focus moves, as the extension reports it.
    void focus(WindowId window, pid_t pid)
    {
        focusedWindow = window;
        focusedPid = pid;
        if (pid != grabbedPid)
            grabbed.clear();
        if (events.focusChanged)
            events.focusChanged(window, pid);
    }
};

} // namespace vexlo

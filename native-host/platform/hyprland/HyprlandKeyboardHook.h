// SPDX-License-Identifier: MIT
#pragma once

#include "HyprlandCommands.h"
#include "HyprlandIpc.h"
#include "platform/KeyboardHook.h"
#include "platform/wayland/ModifierWatch.h"
#include "platform/wayland/ShortcutRelay.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlo {

class BindingsRecord;
class ProcessTree;
class Scheduler;
class Watchdog;

// The keyboard hook of a Hyprland session, through its two sockets:
// - the window in front from "activewindowv2" events, its process from the
//   list of clients, resolved through the identity table; our own windows
//   do not count as a change of front;
// - the shortcuts bound at run time by key code, only while a supported
//   browser has the focus, so that every other application still gets its
//   Control+Tab; they run the "event" dispatcher, whose "custom" event is
//   the key press;
// - the release of the switch modifier through the layer-shell watch that
//   takes the keyboard during a switch (as on sway);
// - a configuration reload drops every binding made at run time, unless a
//   hyprland.lua failed to load: what Hyprland holds afterwards is read, and
//   what is missing made again, after reading the user's anew and asking
//   again which language the configuration is in;
// - while a layer surface that opened since the last change of window
//   focus may hold the keyboard (a launcher), nothing is bound;
// - what it bound is undone by the watchdog as soon as we are gone, however
//   we went, and kept in a record for a successor where no watchdog ran.
// The user's own configuration is never changed: a shortcut it binds
// already is left to it (and said so in the log).
class HyprlandKeyboardHook final : public KeyboardHook {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        hypr::Sockets sockets;
        QString instance; // HYPRLAND_INSTANCE_SIGNATURE: the record names it
        std::shared_ptr<BindingsRecord> record;
        const ProcessTree &processes;
        Scheduler &scheduler;
        ModifierWatches makeModifierWatch;
        // Whether a process is one of ours (its windows never count as the front).
        std::function<bool(pid_t)> isVexloProcess;
        Log log;
        // A compositor that takes longer to answer counts as gone.
        std::chrono::milliseconds ipcTimeout{1000};
        // Unbinds what we bound once we are gone; none: the record alone.
        std::shared_ptr<Watchdog> watchdog = nullptr;
    };
    explicit HyprlandKeyboardHook(Options options);
    ~HyprlandKeyboardHook() override;

    bool start(Handler handler, std::function<void()> lost) override;
    int grab(const std::vector<KeyCombination> &combinations) override;
    void stop() override;
    std::optional<QString> frontmostApplication() const override { return m_front; }
    std::optional<pid_t> frontmostProcess() const override { return m_frontProcess; }
    QString unavailableReason() const override { return m_unavailable; }

private:
    std::optional<QByteArray> request(const QByteArray &text);
    bool run(const QStringList &commands, const QString &what);
    std::optional<std::vector<hypr::Bind>> readBinds();
    void chooseWanted(const std::vector<hypr::Bind> &binds);
    void reloaded();
    void onEvent(const hypr::Event &event);
    void onLost(const QString &reason);
    std::optional<pid_t> processOf(quint64 address);
    void focusChanged(std::optional<pid_t> pid);
    void fired(const KeyCombination &combination);
    void applyBindings();
    void bind();
    void unbind();
    void unbindLeftovers();
    void keepRecord();
    void recordBound();

    Options m_options;
    hypr::Flavour m_flavour;
    std::function<void()> m_lost;
    hypr::EventStream m_events;
    ShortcutRelay m_relay;

    std::vector<KeyCombination> m_requested; // what grab() asked for
    std::vector<KeyCombination> m_wanted;    // that, minus the user's own bindings
    QStringList m_bound;                     // binding keys now bound
    QHash<quint64, pid_t> m_processes;       // by window address
    QStringList m_layers;                    // namespaces of layers that may hold the keyboard
    std::optional<QString> m_front;
    std::optional<pid_t> m_frontProcess; // while m_front names a browser
    QString m_unavailable;                // why no shortcut could be set up, in Hyprland's terms
    bool m_started = false;
};

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include "KdeShortcuts.h"
#include "platform/system/Watchdog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexlo::kde {

// What Vexlo asks of KWin's scripting and of KGlobalAccel on the session
// bus. The real one speaks D-Bus (createSessionBus); tests record the calls.
class KdeBus {
public:
    virtual ~KdeBus() = default;

    // Our address on the bus, for the script to call back.
    virtual QString address() const = 0;
    // Serves the script's calls: method and its one JSON argument, answered
    // with JSON. Only KWin's own calls are taken. False when the bus refuses.
    using ScriptHandler = std::function<QString(const QString &method, const QString &argument)>;
    virtual bool serveScript(ScriptHandler handler) = 0;
    // Loads the script file under `name` and starts it.
    virtual bool loadScript(const QString &path, const QString &name) = 0;
    virtual void unloadScript(const QString &name) = 0;
    // Whether KWin still runs the script loaded under `name` (someone may
    // have unloaded it, or KWin's scripting started afresh).
    virtual bool scriptLoaded(const QString &name) = 0;
    // Runs `registered` whenever `service` gets a new owner on the bus: the
    // service restarted, and what we gave the old one is gone.
    virtual void watchService(const QString &service, std::function<void()> registered) = 0;

    // KGlobalAccel. Whether it answers at all.
    virtual bool shortcutServiceRuns() = 0;
    // Every shortcut bound to `qtKey`, ours included.
    virtual QList<ShortcutOwner> owners(int qtKey) = 0;
    // The actions our component has, from whichever Vexlo made them.
    virtual QStringList ourActions() = 0;
    // Registers the action and gives it `qtKey`, active from now on;
    // false when KGlobalAccel did not grant the key.
    virtual bool bind(const QString &action, const QString &friendlyName, int qtKey) = 0;
    // The action keeps its key but no longer catches it.
    virtual void deactivate(const QString &action) = 0;
    // The action and its key are gone from KGlobalAccel and its settings.
    virtual void unregister(const QString &action) = 0;
    // The presses of our actions' keys, until stopped.
    virtual bool watchPresses(std::function<void(const QString &action)> pressed) = 0;
    virtual void stopWatchingPresses() = 0;
};

std::unique_ptr<KdeBus> createSessionBus(std::function<void(const QString &)> log);
inline const QString kwinService = QStringLiteral("org.kde.KWin");
inline const QString shortcutService = QStringLiteral("org.kde.kglobalaccel");
// KdeBus::unregister(action) as a call the watchdog makes once we are gone.
Watchdog::BusCall unregisterCall(const QString &action);

} // namespace vexlo::kde

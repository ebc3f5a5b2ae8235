// SPDX-License-Identifier: MIT
#include "HyprlandKeyboardHook.h"

#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/BindingsRecord.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vexlo {

namespace {

const QString kWatchdogOwner = QStringLiteral("Hyprland bindings");
// The namespace of the layer-shell surface our own modifier watch maps
// (platform/wayland/LayerShellModifierWatch.cpp): it takes the keyboard
// during a switch, which is ours to take.
const QByteArray kOwnLayer = "vexlo-keys";

} // namespace

HyprlandKeyboardHook::HyprlandKeyboardHook(Options options)
    : m_options(std::move(options))
    , m_relay(m_options.makeModifierWatch)
{
}

HyprlandKeyboardHook::~HyprlandKeyboardHook()
{
    stop();
}

std::optional<QByteArray> HyprlandKeyboardHook::request(const QByteArray &text)
{
    QString error;
    std::optional<QByteArray> reply = hypr::request(m_options.sockets.requests, text, m_options.ipcTimeout, &error);
    if (!reply)
        m_options.log(QStringLiteral("Hyprland IPC failed (") + error + QLatin1Char(')'));
    return reply;
}

bool HyprlandKeyboardHook::run(const QStringList &commands, const QString &what)
{
    if (commands.isEmpty())
        return true;
    const std::optional<QByteArray> reply = request(hypr::batch(commands));
    if (!reply)
        return false;
    if (const std::optional<QString> error = hypr::batchError(*reply, commands.size())) {
        m_options.log(QStringLiteral("Hyprland refused to ") + what + QStringLiteral(": ") + *error);
        return false;
    }
    return true;
}

bool HyprlandKeyboardHook::start(Handler handler, std::function<void()> lost)
{
    if (m_started)
        return true;
    const hypr::Probe found = hypr::probe(m_options.sockets, m_options.ipcTimeout);
    if (!found.flavour) {
        m_options.log(found.problem + QStringLiteral(": keyboard shortcuts are not supported here"));
        m_unavailable = found.problem + QStringLiteral(", so Vexlo cannot install its shortcuts.");
        return false;
    }
    m_flavour = *found.flavour;
    if (hypr::newestKnown < m_flavour.version)
        m_options.log(QStringLiteral("Hyprland %1 is newer than the releases Vexlo knows (up to %2); "
                                     "its requests may have changed")
                          .arg(m_flavour.version.text(), hypr::newestKnown.text()));
    const std::optional<QByteArray> active = request("j/activewindow");
    const auto window = active ? hypr::parseActiveWindow(*active) : std::nullopt;
    if (!window) {
        m_options.log(QStringLiteral("Hyprland IPC gave no active window: keyboard shortcuts are not supported here"));
        m_unavailable = QStringLiteral("Hyprland does not say which window is active, so Vexlo cannot install its shortcuts.");
        return false;
    }
    if (!m_events.open(m_options.sockets.events, [this](const hypr::Event &event) { onEvent(event); },
                       [this](const QString &reason) { onLost(reason); })) {
        m_options.log(QStringLiteral("Hyprland's event socket is unavailable (") + m_events.error()
                      + QStringLiteral("): keyboard shortcuts are not supported here"));
        m_unavailable = QStringLiteral("Hyprland's event socket does not answer, so Vexlo cannot follow the windows or "
                                       "install its shortcuts.");
        return false;
    }
    m_lost = std::move(lost);
    m_started = true;
    m_relay.start(std::move(handler));
    unbindLeftovers();
    if (*window) {
        m_processes.insert((*window)->address, (*window)->pid);
        if (m_options.isVexloProcess((*window)->pid))
            focusChanged(processOf(0)); // the window before ours
        else
            focusChanged((*window)->pid);
    }
    return true;
}

int HyprlandKeyboardHook::grab(const std::vector<KeyCombination> &combinations)
{
    if (!m_started)
        return 0;
    unbind();
    m_requested = combinations;
    chooseWanted(readBinds().value_or(std::vector<hypr::Bind>{}));
    applyBindings();
    return int(m_wanted.size());
}

void HyprlandKeyboardHook::stop()
{
    if (!m_started)
        return;
    m_started = false;
    unbind();
    m_events.close();
    m_relay.stop();
    m_requested.clear();
    m_wanted.clear();
    m_processes.clear();
    m_layers.clear();
    m_front.reset();
    m_frontProcess.reset();
}

std::optional<std::vector<hypr::Bind>> HyprlandKeyboardHook::readBinds()
{
    const std::optional<QByteArray> json = request("j/binds");
    if (!json)
        return std::nullopt;
    std::optional<std::vector<hypr::Bind>> binds = hypr::parseBinds(*json);
    if (binds && !hypr::keysMissing(*binds))
        return binds;
    // 0.56.0 writes this list as broken JSON, and it shows no key for a Lua
    // binding by key code; the plain one is sound and names it.
    const std::optional<QByteArray> text = request("binds");
    if (!text)
        return std::nullopt;
    return hypr::parseBindsText(*text);
}

void HyprlandKeyboardHook::chooseWanted(const std::vector<hypr::Bind> &binds)
{
    m_wanted.clear();
    QStringList taken;
    const std::vector<KeyCombination> theirs = hypr::usersBindings(binds, m_requested);
    for (const KeyCombination &combination : m_requested) {
        if (!hypr::bindingKey(combination)) {
            m_options.log(QStringLiteral("Key code %1 has no key on this keyboard; that shortcut stays unbound")
                              .arg(combination.keyCode));
            continue;
        }
        if (std::find(theirs.begin(), theirs.end(), combination) != theirs.end()) {
            m_options.log(QStringLiteral("Your Hyprland configuration binds ") + hypr::describe(combination)
                          + QStringLiteral(" already; Vexlo leaves that shortcut to it"));
            taken << hypr::describe(combination);
            continue;
        }
        m_wanted.push_back(combination);
    }
    if (!m_wanted.empty())
        m_unavailable.clear();
    else if (!taken.isEmpty())
        m_unavailable = QStringLiteral("Your Hyprland configuration binds ") + taken.join(QStringLiteral(" and "))
                        + QStringLiteral(" already, and Vexlo leaves them to it: remove those bindings or choose other "
                                         "shortcuts in Vexlo's setup window.");
    else
        m_unavailable = QStringLiteral("The shortcuts chosen in Vexlo's setup window have no key on this keyboard, so "
                                       "Hyprland cannot give them to Vexlo.");
}

void HyprlandKeyboardHook::onEvent(const hypr::Event &event)
{
    if (event.name == "activewindowv2") {
        // A window has the keyboard, so no layer surface has it any more.
        m_layers.clear();
        const std::optional<quint64> address = hypr::parseAddress(event.data);
        focusChanged(address ? processOf(*address) : std::nullopt);
    } else if (event.name == "openlayer") {
        // A layer surface that asks for the keyboard (a launcher) gets it as
        // it maps, and no event says so, nor which layer took it: each one
        // that opens counts until it closes or a window has the focus again.
        // Our shortcuts there would switch the browser behind it.
        if (event.data != kOwnLayer) {
            m_layers << QString::fromUtf8(event.data);
            applyBindings();
        }
    } else if (event.name == "closelayer") {
        if (m_layers.removeOne(QString::fromUtf8(event.data)))
            applyBindings();
    } else if (event.name == "custom") {
        if (const std::optional<KeyCombination> combination = hypr::combinationFromText(QString::fromUtf8(event.data)))
            fired(*combination);
    } else if (event.name == "closewindow") {
        if (const std::optional<quint64> address = hypr::parseAddress(event.data))
            m_processes.remove(*address);
    } else if (event.name == "configreloaded") {
        reloaded();
    }
}

void HyprlandKeyboardHook::reloaded()
{
    // "hyprctl reload full-reset" chooses hyprland.lua or hyprland.conf
    // afresh (0.56 on): the language of our requests may have changed.
    const hypr::Probe found = hypr::probe(m_options.sockets, m_options.ipcTimeout);
    if (found.flavour && found.flavour->lua != m_flavour.lua)
        m_options.log(found.flavour->lua ? QStringLiteral("Hyprland's configuration is now hyprland.lua")
                                         : QStringLiteral("Hyprland's configuration is now hyprland.conf"));
    if (found.flavour)
        m_flavour = *found.flavour;
    // A reload drops every binding made at run time, ours included, except
    // where a hyprland.lua fails to load: then Hyprland keeps every binding
    // and says it reloaded all the same. What it holds now tells which;
    // without the list, what we may have bound is removed before binding
    // again, so that no key is bound twice.
    const std::optional<std::vector<hypr::Bind>> binds = readBinds();
    if (binds) {
        m_bound = hypr::ourKeys(*binds);
        recordBound();
    } else {
        unbind();
    }
    // The user may have bound our shortcuts meanwhile.
    chooseWanted(binds.value_or(std::vector<hypr::Bind>{}));
    applyBindings();
}

void HyprlandKeyboardHook::onLost(const QString &reason)
{
    if (!m_started)
        return;
    m_options.log(QStringLiteral("Lost Hyprland's event socket (") + reason
                  + QStringLiteral("): keyboard shortcuts are not supported here any more"));
    // Whatever we bound went with the compositor, or stays for the next
    // leader to remove from the record.
    m_started = false;
    m_events.close();
    m_relay.stop();
    m_layers.clear();
    m_front.reset();
    m_frontProcess.reset();
    if (m_lost) {
        // Out of the IPC callback: the owner may tear the hook down.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lost = m_lost] { lost(); }, Qt::QueuedConnection);
    }
}

std::optional<pid_t> HyprlandKeyboardHook::processOf(quint64 address)
{
    if (const auto known = m_processes.constFind(address); known != m_processes.cend())
        return *known;
    const std::optional<QByteArray> reply = request("j/clients");
    const auto clients = reply ? hypr::parseClients(*reply) : std::nullopt;
    if (!clients)
        return std::nullopt;
    m_processes.clear();
    for (const hypr::Client &client : *clients)
        m_processes.insert(client.address, client.pid);
    if (address == 0) {
        // The most recently focused window that is not ours.
        for (const hypr::Client &client : *clients) {
            if (!m_options.isVexloProcess(client.pid))
                return client.pid;
        }
        return std::nullopt;
    }
    return m_processes.value(address, 0) > 0 ? std::optional<pid_t>(m_processes.value(address)) : std::nullopt;
}

void HyprlandKeyboardHook::focusChanged(std::optional<pid_t> pid)
{
    // Our own windows may take the focus during a switch: the browser stays
    // the front for the shortcuts, and the bindings stay.
    if (pid && m_options.isVexloProcess(*pid)) {
        applyBindings();
        return;
    }
    const std::optional<RunningApplication> application =
        pid ? applicationOfProcess(m_options.processes, *pid) : std::nullopt;
    m_front = application ? std::optional<QString>(application->bundleId) : std::nullopt;
    m_frontProcess = application ? pid : std::nullopt;
    applyBindings();
}

void HyprlandKeyboardHook::applyBindings()
{
    if (m_front && !m_wanted.empty() && m_layers.isEmpty())
        bind();
    else
        unbind();
}

void HyprlandKeyboardHook::bind()
{
    QStringList keys;
    QStringList commands;
    for (const KeyCombination &combination : m_wanted) {
        keys << *hypr::bindingKey(combination);
        commands << *hypr::bindRequest(m_flavour, combination);
    }
    // Each key once: Hyprland adds a binding beside any on the same keys,
    // and both fire.
    QStringList wanted = keys;
    QStringList bound = m_bound;
    wanted.sort();
    bound.sort();
    if (wanted == bound)
        return;
    unbind();
    // Written down first: if we die between the two, the watchdog or the
    // successor unbinds keys that may not be bound, which is harmless.
    m_bound = keys;
    recordBound();
    run(commands, QStringLiteral("bind a key"));
}

void HyprlandKeyboardHook::recordBound()
{
    keepRecord();
    if (!m_options.watchdog)
        return;
    // Each on its own: one that is no longer bound must not stop the rest.
    QStringList keys = m_bound;
    keys.removeDuplicates();
    std::vector<Watchdog::Step> undo;
    for (const QString &key : std::as_const(keys)) {
        if (const std::optional<QString> command = hypr::unbindRequest(m_flavour, key))
            undo.push_back(Watchdog::SocketMessage{m_options.sockets.requests, command->toUtf8()});
    }
    m_options.watchdog->undoWhenGone(kWatchdogOwner, std::move(undo));
}

void HyprlandKeyboardHook::unbind()
{
    if (m_bound.isEmpty())
        return;
    // Hyprland removes every binding on the keys at once.
    m_bound.removeDuplicates();
    QStringList commands;
    for (const QString &key : std::as_const(m_bound)) {
        if (const std::optional<QString> command = hypr::unbindRequest(m_flavour, key))
            commands << *command;
    }
    m_bound.clear();
    if (m_options.watchdog)
        m_options.watchdog->undoWhenGone(kWatchdogOwner, {});
    run(commands, QStringLiteral("remove a key binding"));
    keepRecord();
}

void HyprlandKeyboardHook::unbindLeftovers()
{
    QStringList keys = m_options.record->leftovers(m_options.instance);
    if (keys.isEmpty())
        return;
    // Only what is still ours: Hyprland removes every binding on the keys,
    // and the user's configuration may bind the same keys since. Without the
    // list, the record alone decides.
    if (const std::optional<std::vector<hypr::Bind>> binds = readBinds()) {
        QStringList ours;
        QStringList theirs;
        for (const hypr::Bind &bind : *binds) {
            const std::optional<KeyCombination> combination = hypr::ourBinding(bind);
            const std::optional<QString> key = combination ? hypr::bindingKey(*combination) : std::nullopt;
            if (key)
                ours << *key;
            for (const QString &left : std::as_const(keys)) {
                if (!combination && hypr::onKeys(bind, left))
                    theirs << left;
            }
        }
        theirs.removeDuplicates();
        for (const QString &key : std::as_const(theirs))
            m_options.log(QStringLiteral("A binding Vexlo left on %1 stays: your Hyprland configuration binds the same keys")
                              .arg(key));
        keys.removeIf([&](const QString &key) { return !ours.contains(key) || theirs.contains(key); });
    }
    QStringList commands;
    for (const QString &key : std::as_const(keys)) {
        if (const std::optional<QString> command = hypr::unbindRequest(m_flavour, key))
            commands << *command;
    }
    if (!commands.isEmpty()) {
        m_options.log(QStringLiteral("Removing %1 Hyprland key bindings left by an earlier Vexlo").arg(commands.size()));
        run(commands, QStringLiteral("remove a key binding left behind"));
    }
    keepRecord();
}

void HyprlandKeyboardHook::keepRecord()
{
    m_options.record->keep(m_options.instance, m_bound);
}

void HyprlandKeyboardHook::fired(const KeyCombination &combination)
{
    const auto wanted = std::find_if(m_wanted.begin(), m_wanted.end(),
                                     [&combination](const KeyCombination &c) { return c.sameKeys(combination); });
    if (wanted == m_wanted.end() || !m_front || !m_layers.isEmpty())
        return; // a stale binding of an earlier set of shortcuts, someone else's event, or typed into a layer
    m_relay.fired(*wanted);
}

} // namespace vexlo

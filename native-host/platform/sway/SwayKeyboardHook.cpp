// SPDX-License-Identifier: MIT
#include "SwayKeyboardHook.h"

#include "SwayBindings.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/BindingsRecord.h"
#include "platform/wayland/ModifierWatch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QCoreApplication>
#include "platform/KeyCodes.h"


namespace vexlo {

namespace {

// Installs shortcuts as key bindings inside sway and learns of a key press from the binding event
// it causes. One connection carries commands, the other only events. start() opens both and has to
// precede grab(), which filters the requested combinations into m_wanted. Focus events set
// m_front, and applyBindings() keeps the keys bound only while a recognised application is in
// front and something is wanted. The bound keys are mirrored in m_bound, in a record and in the
// watchdog, so that they can be removed after an abrupt exit.
const QString kWatchdogOwner = QStringLiteral("sway bindings");

} // namespace

SwayKeyboardHook::SwayKeyboardHook(Options options)
    : m_options(std::move(options))
    , m_record(bindingsRecordFile(
          m_options.bindingsRecord, [](const QString &key) { return sway::unbindCommand(key).has_value(); },
          m_options.log))
    , m_relay(m_options.makeModifierWatch)
{
    m_commands.setTimeout(m_options.ipcTimeout);
    m_events.setTimeout(m_options.ipcTimeout);
}

SwayKeyboardHook::~SwayKeyboardHook()
{
    stop();
}

// Works through fallible steps first and changes the hook's state only when all have succeeded. A
// failure closes the command connection and returns false, with m_unavailable holding the reason;
// the loss callback is not kept in that case.
bool SwayKeyboardHook::start(Handler handler, std::function<void()> lost)
{
    // A second start keeps the first handler and callback; the new ones are dropped.
    if (m_started)
        return true;
    // Set ahead of the attempts so that each early return leaves it in place; success clears it.
    m_unavailable = QStringLiteral("sway does not answer on its IPC socket, so Vexlo cannot install its shortcuts.");
    if (!m_commands.open(m_options.socketPath)) {
        m_options.log(QStringLiteral("sway IPC unavailable (") + m_commands.error()
                      + QStringLiteral("): keyboard shortcuts are not supported here"));
        return false;
    }
    // Serves twice: it proves that sway answers before anything is installed, and it supplies the
    // window that is in front at the start.
    const std::optional<QByteArray> tree = m_commands.request(sway::getTree, {});
    const std::optional<sway::Tree> parsed = tree ? sway::parseTree(*tree) : std::nullopt;
    if (!parsed) {
        m_options.log(QStringLiteral("sway IPC gave no window tree (")
                      + (tree ? QStringLiteral("unreadable reply") : m_commands.error())
                      + QStringLiteral("): keyboard shortcuts are not supported here"));
        m_commands.close();
        return false;
    }
    if (!m_events.open(m_options.socketPath)
        || !m_events.subscribe({QStringLiteral("window"), QStringLiteral("binding"), QStringLiteral("shutdown")},
                               [this](const sway::Message &message) { onEvent(message); },
                               [this](const QString &reason) { onLost(reason); })) {
        m_options.log(QStringLiteral("sway IPC refused the event subscription (") + m_events.error()
                      + QStringLiteral("): keyboard shortcuts are not supported here"));
        m_commands.close();
        return false;
    }
    m_lost = std::move(lost);
    m_started = true;
    m_unavailable.clear();
    m_relay.start(std::move(handler));
    // Has to run before anything is bound: bind() rewrites the record, and the keys an earlier
    // process left would be forgotten.
    unbindLeftovers();
    // Focus events tell only of later changes, so the first window that is not ours sets the front
    // now.
    for (const sway::Window &window : parsed->windows) {
        if (!m_options.isVexloProcess(window.pid)) {
            focusChanged(window);
            break;
        }
    }
    return true;
}

// Replaces the whole earlier set. The result counts the combinations accepted, not those bound at
// this moment: with no recognised application in front they wait in m_wanted.
int SwayKeyboardHook::grab(const std::vector<KeyCombination> &combinations)
{
    if (!m_started)
        return 0;
    unbind();
    m_wanted.clear();
    // Asked again for every set, so a configuration loaded since the last call is taken into
    // account.
    const std::vector<KeyCombination> theirs = usersOwn(m_options.socketPath, combinations, m_options.configOrigin, m_options.log);
    for (const KeyCombination &combination : combinations) {
        const std::optional<QString> key = sway::bindingKey(combination);
        if (!key) {
            m_options.log(QStringLiteral("Key code %1 has no key on this keyboard; that shortcut stays unbound")
                              .arg(combination.keyCode));
            continue;
        }
        if (std::find(theirs.begin(), theirs.end(), combination) != theirs.end()) {
            m_options.log(QStringLiteral("Your sway configuration binds ") + *key
                          + QStringLiteral(" already; Vexlo leaves that shortcut to it"));
            continue;
        }
        // Only combinations with a binding key get here, which is what lets bind() dereference
        // bindingKey() unchecked.
        m_wanted.push_back(combination);
    }
    applyBindings();
    m_unavailable.clear();
    // Explained to the user only when nothing is left. If one of three combinations is taken, the
    // result is 2, m_unavailable stays empty and the log alone mentions it.
    if (m_wanted.empty() && !theirs.empty()) {
        QStringList keys;
        for (const KeyCombination &combination : theirs)
            keys << sway::keyText(combination);
        m_unavailable = QStringLiteral("Your sway configuration binds ") + keys.join(QStringLiteral(", "))
            + QStringLiteral(" itself, so Vexlo leaves them to it. Remove or change those bindings, or choose other "
                             "shortcuts in Vexlo's setup window.");
    }
    return int(m_wanted.size());
}

// Uses a connection of its own, so a failed or late answer does not close m_commands. When the
// configuration cannot be fetched the result is empty, and callers then treat no combination as
// the user's.
std::vector<KeyCombination> SwayKeyboardHook::usersOwn(const QString &socketPath,
                                                       const std::vector<KeyCombination> &combinations,
                                                       const std::function<sway::ConfigOrigin(pid_t)> &origin,
                                                       const std::function<void(const QString &)> &log)
{
    sway::Connection connection;
    if (!connection.open(socketPath))
        return {};
    const std::optional<QByteArray> reply = connection.request(sway::getConfig, {});
    if (!reply)
        return {};
    const QString config = QJsonDocument::fromJson(*reply).object().value(QLatin1String("config")).toString();
    // The pid of the socket's other end leads to the sway process whose configuration this is,
    // which is needed to find the files it includes.
    const sway::ConfigReading reading = sway::readConfig(config, origin(connection.peerProcess()));
    if (reading.bounded)
        log(QStringLiteral("Your sway configuration is larger than Vexlo reads; bindings past that point are not seen"));
    return sway::configuredBindings(reading, combinations);
}

void SwayKeyboardHook::stop()
{
    if (!m_started)
        return;
    m_started = false;
    // Comes before the connections close, because unbind() sends its commands only while
    // m_commands is open.
    unbind();
    m_events.close();
    m_commands.close();
    m_relay.stop();
    m_wanted.clear();
    m_front.reset();
    m_frontProcess.reset();
}

void SwayKeyboardHook::onEvent(const sway::Message &message)
{
    switch (message.type) {
    case sway::windowEvent: {
        const std::optional<sway::WindowChange> change = sway::parseWindowEvent(message.payload);
        // Other window changes, such as a new title, do not move the front.
        if (change && change->change == QLatin1String("focus"))
            focusChanged(change->window);
        break;
    }
    case sway::bindingEvent: {
        const std::optional<QString> command = sway::parseBindingCommand(message.payload);
        if (!command)
            break;
        // sway reports the user's own bindings here as well; a command that does not decode to a
        // combination is passed over.
        if (const std::optional<KeyCombination> combination = sway::combinationFromCommand(*command))
            binding(*combination);
        break;
    }
    case sway::shutdownEvent:
        // Closes m_events from inside its own callback, which readEvents() allows for by checking
        // the descriptor before each message.
        onLost(QStringLiteral("sway is shutting down"));
        break;
    default:
        break;
    }
}

void SwayKeyboardHook::onLost(const QString &reason)
{
    // A shutdown event can be followed by a closed socket; the flag lets only the first of them
    // through.
    if (!m_started)
        return;
    m_options.log(QStringLiteral("Lost the sway IPC connection (") + reason
                  + QStringLiteral("): keyboard shortcuts are not supported here any more"));
    // Whatever we bound went with the compositor, or stays for a restarted
    // one to be unbound by the next leader from the record.
    m_started = false;
    m_events.close();
    m_commands.close();
    m_relay.stop();
    m_front.reset();
    m_frontProcess.reset();
    // The queued call holds its own copy of the callback, so it still works if this object is gone
    // by then.
    if (m_lost) {
        // Out of the IPC callback: the owner may tear the hook down.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lost = m_lost] { lost(); }, Qt::QueuedConnection);
    }
}

void SwayKeyboardHook::focusChanged(const sway::Window &window)
{
    // Our own window takes the focus during a switch: the browser stays the
    // front for the shortcuts, and the bindings stay.
    if (m_options.isVexloProcess(window.pid))
        return;
    const std::optional<RunningApplication> application = applicationOfProcess(m_options.processes, window.pid);
    // A process that is not recognised empties m_front, and applyBindings() then gives the keys
    // back to the window in front.
    m_front = application ? std::optional<QString>(application->bundleId) : std::nullopt;
    m_frontProcess = application ? std::optional<pid_t>(window.pid) : std::nullopt;
    applyBindings();
}

// Run after each change of the front or of the wanted set. Moving between two recognised
// applications sends nothing, because bind() finds the same keys already in m_bound.
void SwayKeyboardHook::applyBindings()
{
    if (m_front && !m_wanted.empty())
        bind();
    else
        unbind();
}

void SwayKeyboardHook::bind()
{
    QStringList keys;
    QStringList commands;
    for (const KeyCombination &combination : m_wanted) {
        keys << *sway::bindingKey(combination);
        commands << *sway::bindCommand(combination);
    }
    // Compares the order too: the same keys in another order are unbound and bound again.
    if (keys == m_bound)
        return;
    // Must precede the assignment below, since it clears m_bound, the watchdog's steps and the
    // record, and would wipe the new entries.
    unbind();
    // Written down first: if we die between the two, the watchdog or the
    // successor unbinds keys that may not be bound, which is harmless.
    m_bound = keys;
    recordBound();
    if (m_options.watchdog) {
        // Each on its own: one that is no longer bound must not stop the rest.
        std::vector<Watchdog::Step> undo;
        for (const QString &key : keys)
            undo.push_back(Watchdog::SocketMessage{m_options.socketPath,
                                                   sway::encode(sway::runCommand, sway::unbindCommand(key)->toUtf8())});
        m_options.watchdog->undoWhenGone(kWatchdogOwner, std::move(undo));
    }
    // A refusal is only logged. All the keys stay in m_bound, so a later unbind() also covers
    // those sway did accept.
    if (const std::optional<QString> error = m_commands.run(commands.join(QLatin1String("; "))))
        m_options.log(QStringLiteral("sway refused a key binding: ") + *error);
}

// Removes what m_bound lists and not what m_wanted holds, so it is still right after the wanted
// set has changed.
void SwayKeyboardHook::unbind()
{
    if (m_bound.empty())
        return;
    QStringList commands;
    for (const QString &key : m_bound) {
        if (const std::optional<QString> command = sway::unbindCommand(key))
            commands << *command;
    }
    m_bound.clear();
    if (m_options.watchdog)
        m_options.watchdog->undoWhenGone(kWatchdogOwner, {});
    if (m_commands.isOpen()) {
        if (const std::optional<QString> error = m_commands.run(commands.join(QLatin1String("; "))))
            m_options.log(QStringLiteral("sway refused to remove a key binding: ") + *error);
    }
    // Written last: if the process dies before this point, the old record still names the keys for
    // unbindLeftovers().
    recordBound();
}

void SwayKeyboardHook::unbindLeftovers()
{
    // The record names the compositor it was made under; another sway's
    // bindings are gone with it.
    QStringList keys = m_record->leftovers(m_options.socketPath);
    if (keys.isEmpty())
        return;
    // Only keys the user's configuration does not bind: after a reload sway
    // holds the user's binding on those keys, and unbinding would take it.
    // Without the configuration, the record alone decides.
    std::vector<KeyCombination> left;
    // A key that does not translate back into a combination cannot be compared with the
    // configuration; it stays in the list and is unbound.
    for (const QString &key : std::as_const(keys)) {
        if (const std::optional<KeyCombination> combination = sway::combinationOfBindingKey(key))
            left.push_back(*combination);
    }
    const std::vector<KeyCombination> theirs =
        left.empty() ? left : usersOwn(m_options.socketPath, left, m_options.configOrigin, m_options.log);
    keys.removeIf([&](const QString &key) {
        const std::optional<KeyCombination> combination = sway::combinationOfBindingKey(key);
        // Returning false keeps the key in the list of those to remove; only a key found in the
        // user's configuration is dropped from it.
        if (!combination || std::find(theirs.begin(), theirs.end(), *combination) == theirs.end())
            return false;
        m_options.log(QStringLiteral("A binding Vexlo left on %1 stays: your sway configuration binds the same keys").arg(key));
        return true;
    });
    QStringList commands;
    for (const QString &key : std::as_const(keys))
        commands << *sway::unbindCommand(key);
    if (!commands.isEmpty()) {
        m_options.log(QStringLiteral("Removing %1 sway key bindings left by an earlier Vexlo").arg(commands.size()));
        // Each separately: one that is no longer bound must not stop the rest.
        for (const QString &command : std::as_const(commands))
            m_commands.run(command);
    }
    // Replaces the old entries with m_bound, so the keys dealt with above, including those left to
    // the user, are not taken up again at the next start.
    recordBound();
}

void SwayKeyboardHook::recordBound()
{
    m_record->keep(m_options.socketPath, m_bound);
}

void SwayKeyboardHook::binding(const KeyCombination &bound)
{
    const auto wanted = std::find_if(m_wanted.begin(), m_wanted.end(),
                                     [&bound](const KeyCombination &c) { return c.sameKeys(bound); });
    if (wanted == m_wanted.end())
        return; // a stale binding of an earlier set of shortcuts
    // Passes on the entry from m_wanted, not the one decoded from the command, so the relay gets
    // the combination as grab() was given it.
    m_relay.fired(*wanted);
}

} // namespace vexlo

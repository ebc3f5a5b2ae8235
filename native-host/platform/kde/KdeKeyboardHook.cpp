// SPDX-License-Identifier: MIT
#include "KdeKeyboardHook.h"

#include "KWinScript.h"
#include "KdeBus.h"
#include "KdeShortcuts.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"
#include "platform/system/Watchdog.h"

namespace vexlo {

namespace {

// Takes key combinations through KGlobalAccel and keeps them active only while the front window
// belongs to an application that applicationOfProcess recognises. start() sets up the script, the
// press signal and the checks, and grab() then fills m_wanted. Changes of the front window, a
// restarted shortcut service and the periodic check lead to apply(), which brings the bindings in
// line with m_front. A press comes back as an action name, is matched against m_wanted and goes to
// the relay. The watchdog gets the same list, so that the actions can be removed if this process
// goes away.
const QString kWatchdogOwner = QStringLiteral("KDE shortcuts");

} // namespace

// The relay must read m_options, as the parameter has been moved from by then; this needs
// m_options to be declared before m_relay.
KdeKeyboardHook::KdeKeyboardHook(Options options)
    : m_options(std::move(options))
    , m_relay(m_options.makeModifierWatch)
{
}

KdeKeyboardHook::~KdeKeyboardHook()
{
    stop();
}

bool KdeKeyboardHook::start(Handler handler, std::function<void()>)
{
    // A second start succeeds but keeps the first handler.
    if (m_started)
        return true;
    if (!m_options.bus->shortcutServiceRuns()) {
        m_options.log(QStringLiteral("KDE's global shortcut service (KGlobalAccel) does not answer: "
                                     "keyboard shortcuts are not supported here"));
        m_unavailable = QStringLiteral("KDE's global shortcut service (KGlobalAccel) does not answer, so Vexlo cannot "
                                       "install its shortcuts.");
        return false;
    }
    if (!m_options.script->load()) {
        m_options.log(QStringLiteral("KWin did not take Vexlo's script: keyboard shortcuts are not supported here"));
        m_unavailable = QStringLiteral("KWin did not take Vexlo's script, so Vexlo cannot follow the windows or install "
                                       "its shortcuts.");
        return false;
    }
    if (!m_options.bus->watchPresses([this](const QString &action) { pressed(action); })) {
        m_options.log(QStringLiteral("Could not listen to KDE's global shortcuts: keyboard shortcuts are not supported here"));
        m_unavailable = QStringLiteral("Vexlo could not listen to KDE's global shortcuts (KGlobalAccel), so its shortcuts "
                                       "cannot reach it.");
        return false;
    }
    // A leader that ended without unregistering left its actions behind,
    // perhaps active: whatever our component holds now is nobody's.
    const QStringList leftovers = m_options.bus->ourActions();
    // Done before grab() can register anything, so nothing removed here belongs to this run.
    if (!leftovers.isEmpty()) {
        m_options.log(QStringLiteral("Removing %1 KDE shortcuts left by an earlier Vexlo").arg(leftovers.size()));
        for (const QString &action : leftovers)
            m_options.bus->unregister(action);
    }
    m_relay.start(std::move(handler));
    m_started = true;
    m_options.script->setFrontChanged([this] { frontChanged(); });
    // A watch cannot be taken back, so it is set up once and survives stop(). registerAgain()
    // ignores it while the hook is stopped, and a second start() does not add another.
    if (!m_watchingService) {
        m_watchingService = true;
        m_options.bus->watchService(kde::shortcutService,
                                    [this] { registerAgain(QStringLiteral("KDE's global shortcut service started afresh")); });
    }
    m_check = m_options.scheduler.every(checkInterval, [this] { checkShortcuts(); });
    // Picks up the window that is in front already. m_wanted is still empty here, so nothing is
    // bound yet; grab() will use the m_front found now.
    frontChanged();
    return true;
}

void KdeKeyboardHook::checkShortcuts()
{
    const QStringList ours = m_options.bus->ourActions();
    for (const Wanted &wanted : m_wanted) {
        // Inactive shortcuts are left out, as one never bound would be missing rightly. One
        // missing active shortcut is enough to register the whole set again.
        if (wanted.active && !ours.contains(kde::actionName(wanted.combination)))
            return registerAgain(QStringLiteral("KDE no longer has them"));
    }
}

void KdeKeyboardHook::registerAgain(const QString &why)
{
    if (!m_started || m_wanted.empty())
        return;
    m_options.log(QStringLiteral("Vexlo's KDE shortcuts: ") + why + QStringLiteral("; registering them again"));
    // Clearing `active` makes apply() bind again instead of taking the key as held, and clearing
    // `refused` gives refused keys another chance. With no recognised application in front,
    // nothing is bound until one comes.
    for (Wanted &wanted : m_wanted) {
        wanted.active = false;
        wanted.refused = false;
    }
    apply();
}

int KdeKeyboardHook::grab(const std::vector<KeyCombination> &combinations)
{
    if (!m_started)
        return 0;
    // The new set replaces the old one, so our own earlier actions go before the owners of the new
    // keys are asked for.
    unregisterAll();
    QStringList conflicts;
    for (const KeyCombination &combination : combinations) {
        const std::optional<int> key = kde::qtKey(combination);
        if (!key) {
            m_options.log(QStringLiteral("Key code %1 has no key on this keyboard; that shortcut stays unbound")
                              .arg(combination.keyCode));
            continue;
        }
        QList<kde::ShortcutOwner> theirs = m_options.bus->owners(*key);
        // An entry of our own component is no conflict.
        theirs.removeIf([](const kde::ShortcutOwner &owner) { return owner.component == kde::component; });
        if (!theirs.isEmpty()) {
            conflicts << kde::conflictText(*key, theirs);
            m_options.log(conflicts.last());
            continue;
        }
        m_wanted.push_back({combination, *key});
    }
    // The watchdog hears of the actions before apply() binds them, so no key is held without a way
    // to undo it.
    undoWhenGone();
    apply();
    // One usable shortcut is enough to count as available. Of three combinations, with one taken
    // by another component and one without a key, the result is 1, m_unavailable is empty and the
    // other two are only logged.
    if (!m_wanted.empty())
        m_unavailable.clear();
    else if (!conflicts.isEmpty())
        m_unavailable = conflicts.join(QStringLiteral(". "));
    else
        m_unavailable = QStringLiteral("The shortcuts chosen in Vexlo's setup window have no key on this keyboard, so "
                                       "KDE cannot give them to Vexlo.");
    // Counts the shortcuts we try for, not those granted: KDE may refuse one in apply(), or none
    // may be bound yet because no recognised application is in front.
    return int(m_wanted.size());
}

// Only asks the bus and registers nothing, so it needs no started hook. A combination without a
// key is passed over, since nobody can hold it.
QStringList KdeKeyboardHook::takenByOthers(kde::KdeBus &bus, const std::vector<KeyCombination> &combinations)
{
    QStringList texts;
    for (const KeyCombination &combination : combinations) {
        const std::optional<int> key = kde::qtKey(combination);
        if (!key)
            continue;
        QList<kde::ShortcutOwner> theirs = bus.owners(*key);
        theirs.removeIf([](const kde::ShortcutOwner &owner) { return owner.component == kde::component; });
        if (!theirs.isEmpty())
            texts << kde::conflictText(*key, theirs) + u'.';
    }
    return texts;
}

void KdeKeyboardHook::stop()
{
    if (!m_started)
        return;
    // Cleared first, so that a press or a service restart handled from here on is ignored.
    m_started = false;
    if (m_check)
        m_check->cancel();
    m_check.reset();
    m_options.script->setFrontChanged(nullptr);
    unregisterAll();
    m_options.bus->stopWatchingPresses();
    m_relay.stop();
    // Forgotten so that a later start() does not bind keys for an application that was in front
    // long ago.
    m_front.reset();
    m_frontProcess.reset();
}

void KdeKeyboardHook::unregisterAll()
{
    for (const Wanted &wanted : m_wanted)
        m_options.bus->unregister(kde::actionName(wanted.combination));
    m_wanted.clear();
    // With m_wanted empty this hands over an empty list, as there is nothing left to undo.
    undoWhenGone();
}

void KdeKeyboardHook::undoWhenGone()
{
    if (!m_options.watchdog)
        return;
    std::vector<Watchdog::Step> undo;
    // The list is built from the whole of m_wanted each time, whether a shortcut is active or not,
    // because an inactive action still exists in KGlobalAccel.
    for (const Wanted &wanted : m_wanted)
        undo.push_back(kde::unregisterCall(kde::actionName(wanted.combination)));
    m_options.watchdog->undoWhenGone(kWatchdogOwner, std::move(undo));
}

void KdeKeyboardHook::frontChanged()
{
    const std::optional<kde::KWinWindow> window = m_options.script->front();
    // No window and a window of an unrecognised process come to the same: m_front is empty and
    // apply() lets go of the keys.
    const std::optional<RunningApplication> application =
        window ? applicationOfProcess(m_options.processes, window->pid) : std::nullopt;
    m_front = application ? std::optional<QString>(application->bundleId) : std::nullopt;
    m_frontProcess = application ? std::optional<pid_t>(window->pid) : std::nullopt;
    apply();
}

void KdeKeyboardHook::apply()
{
    const bool wanted = m_front.has_value();
    for (Wanted &shortcut : m_wanted) {
        // Skips what is already as it should be. A refused key is not asked for again at every
        // change of window, which would repeat the log line too; it waits for registerAgain() or a
        // new grab().
        if (shortcut.active == wanted || (wanted && shortcut.refused))
            continue;
        const QString action = kde::actionName(shortcut.combination);
        if (!wanted) {
            // Deactivated rather than unregistered: other applications get the key press, while
            // the action stays known for the next bind().
            m_options.bus->deactivate(action);
            shortcut.active = false;
            continue;
        }
        shortcut.active = m_options.bus->bind(action, QStringLiteral("Vexlo: ") + kde::keyText(shortcut.qtKey),
                                             shortcut.qtKey);
        shortcut.refused = !shortcut.active;
        if (shortcut.refused)
            m_options.log(QStringLiteral("KDE did not grant ") + kde::keyText(shortcut.qtKey)
                          + QStringLiteral(" to Vexlo: another global shortcut may hold it"));
    }
}

void KdeKeyboardHook::pressed(const QString &action)
{
    const std::optional<KeyCombination> bound = kde::combinationFromAction(action);
    if (!bound || !m_started)
        return;
    // The relay gets the combination as grab() received it, not the one read back from the action
    // name, which serves only to find it.
    const auto wanted = std::find_if(m_wanted.begin(), m_wanted.end(),
                                     [&](const Wanted &w) { return w.combination.sameKeys(*bound); });
    if (wanted == m_wanted.end())
        return; // a stale action of an earlier set of shortcuts
    m_relay.fired(wanted->combination);
}

} // namespace vexlo

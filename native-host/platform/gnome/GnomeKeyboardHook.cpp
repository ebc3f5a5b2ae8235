// SPDX-License-Identifier: MIT
#include "GnomeKeyboardHook.h"

#include "platform/KeyCodes.h"
#include "platform/system/BrowserIdentity.h"
#include "platform/system/ProcessTree.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vexlo {

std::optional<QString> gnomeExtensionProblem(const std::optional<GnomeShell::Greeting> &extension)
{
    if (!extension)
        return QStringLiteral("Vexlo's GNOME Shell extension is not running");
    // Compatible is what serves the interface's version we need, whichever
    // Vexlo it came with: an upgrade does not stop the one GNOME runs.
    if (extension->minor < gnome::interfaceMinor)
        return QStringLiteral("Vexlo's GNOME Shell extension %1 that GNOME runs serves version 1.%2 of its interface, this Vexlo needs 1.%3")
            .arg(extension->version)
            .arg(extension->minor)
            .arg(gnome::interfaceMinor);
    return std::nullopt;
}

GnomeKeyboardHook::GnomeKeyboardHook(Options options)
    : m_options(std::move(options))
{
}

GnomeKeyboardHook::~GnomeKeyboardHook()
{
    stop();
}

bool GnomeKeyboardHook::start(Handler handler, std::function<void()> lost)
{
    if (m_started)
        return true;
    m_handler = std::move(handler);
    m_lost = std::move(lost);
    m_started = true;
    if (!m_watching) {
        m_watching = true;
        m_options.shell->watchExtension([alive = std::weak_ptr<int>(m_alive), this] {
            if (alive.lock())
                tryLead();
        });
    }
    // Without the extension we keep the lead among Vexlo's processes and
    // wait: GNOME turns it on at a log-in, at the end of a lock screen, or
    // when the user does.
    tryLead();
    return true;
}

void GnomeKeyboardHook::tryLead()
{
    if (!m_started || m_leading)
        return;
    GnomeShell &shell = *m_options.shell;
    const std::optional<GnomeShell::Greeting> greeting = shell.hello();
    if (greeting)
        logOnce(QStringLiteral("Vexlo's GNOME Shell extension %1 answers, interface 1.%2").arg(greeting->version).arg(greeting->minor));
    if (const std::optional<QString> problem = gnomeExtensionProblem(greeting)) {
        waiting(*problem);
        // An extension that is there but has not answered yet (the Shell
        // busy at log-in) may send no signal when it does: ask again.
        if (!greeting)
            askAgainLater();
        return;
    }
    WindowId window = 0;
    pid_t pid = 0;
    const bool leading = shell.lead(
        {
            [this](WindowId, pid_t focused) { focusChanged(focused); },
            [this](std::uint32_t index) { activated(index); },
            [this](std::uint32_t bits) { modifiersChanged(bits); },
            [this](bool forGood) { gone(forGood); },
        },
        window, pid);
    if (!leading) {
        waiting(QStringLiteral("Vexlo's GNOME Shell extension refused the keyboard (") + shell.lastError() + QLatin1Char(')'));
        return;
    }
    m_leading = true;
    m_retrySeconds = firstRetrySeconds;
    if (m_retry)
        std::exchange(m_retry, nullptr)->cancel();
    logOnce(QStringLiteral("Leading through Vexlo's GNOME Shell extension; in front: window %1 of process %2").arg(window).arg(pid));
    if (!m_waiting.isEmpty())
        m_options.log(QStringLiteral("Vexlo's GNOME Shell extension is back: keyboard shortcuts work again"));
    m_waiting.clear();
    focusChanged(pid);
}

void GnomeKeyboardHook::askAgainLater()
{
    if (!m_options.scheduler || m_retry)
        return;
    const double seconds = m_retrySeconds;
    m_retrySeconds = std::min(m_retrySeconds * 2, lastRetrySeconds);
    m_retry = m_options.scheduler->after(seconds, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.lock())
            return;
        m_retry.reset();
        tryLead();
    });
}

// The extension's answers, each said once: a user's log shows what the
// Shell said without a line for every focus change.
void GnomeKeyboardHook::logOnce(QString line)
{
    if (line == m_lastSaid)
        return;
    m_options.log(line);
    m_lastSaid = std::move(line);
}

void GnomeKeyboardHook::waiting(const QString &problem)
{
    if (problem == m_waiting)
        return;
    m_waiting = problem;
    m_options.log(problem + QStringLiteral(": keyboard shortcuts wait for it"));
}

int GnomeKeyboardHook::grab(const std::vector<KeyCombination> &combinations)
{
    if (!m_started)
        return 0;
    m_wanted.clear();
    for (const KeyCombination &combination : combinations) {
        if (!gnome::accelerator(combination))
            m_options.log(QStringLiteral("Key code %1 has no key on this keyboard; that shortcut stays unbound")
                              .arg(combination.keyCode));
        else if (!(combination.modifiers & (controlFlag | optionFlag | commandFlag)))
            // The extension takes no key that typing needs.
            m_options.log(QStringLiteral("On GNOME a shortcut needs Ctrl, Alt or Super; key code %1 without them stays unbound")
                              .arg(combination.keyCode));
        else
            m_wanted.push_back(combination);
    }
    m_granted.clear();
    applyGrabs();
    return int(m_wanted.size());
}

void GnomeKeyboardHook::stop()
{
    if (!m_started)
        return;
    m_started = false;
    if (std::exchange(m_leading, false))
        m_options.shell->resign();
    m_wanted.clear();
    m_granted.clear();
    m_front.reset();
    m_frontPid = 0;
    m_flags = 0;
    m_waiting.clear();
    m_retrySeconds = firstRetrySeconds;
    if (m_retry)
        std::exchange(m_retry, nullptr)->cancel();
}

void GnomeKeyboardHook::focusChanged(pid_t pid)
{
    const std::optional<RunningApplication> application = applicationOfProcess(m_options.processes, pid);
    const std::optional<QString> front = application ? std::optional<QString>(application->bundleId) : std::nullopt;
    // Another window of the same browser: the extension kept the grabs.
    if (front && pid == m_frontPid && !m_granted.empty())
        return;
    m_front = front;
    m_frontPid = front ? pid : 0;
    // The extension dropped the grabs itself when the focus left their process.
    m_granted.clear();
    applyGrabs();
}

void GnomeKeyboardHook::applyGrabs()
{
    if (!m_leading || !m_front || m_wanted.empty())
        return;
    std::vector<GnomeShell::Shortcut> shortcuts;
    for (const KeyCombination &combination : m_wanted) {
        const std::uint64_t watched = combination.followRelease ? combination.modifiers & ~shiftFlag : 0;
        // The switch's shortcuts end with a release; the other one copies
        // the address, and only its press lets our clipboard text through.
        shortcuts.push_back({*gnome::accelerator(combination), gnome::modifierBits(watched), !combination.followRelease});
    }
    // A reply that does not come in time may still be a grab the Shell made:
    // its activations name these shortcuts by their place in the list.
    m_granted = m_wanted;
    const std::optional<int> granted = m_options.shell->grab(m_frontPid, shortcuts);
    if (!granted) {
        m_options.log(QStringLiteral("Vexlo's GNOME Shell extension refused the shortcuts: ") + m_options.shell->lastError());
        return;
    }
    logOnce(QStringLiteral("Vexlo's GNOME Shell extension grabbed %1 of %2 shortcuts for process %3")
                .arg(*granted)
                .arg(shortcuts.size())
                .arg(m_frontPid));
    // None taken (the focus moved on while we asked): nothing fires, and the
    // next focus on this browser must ask again.
    if (*granted == 0) {
        m_granted.clear();
        return;
    }
    if (*granted < int(shortcuts.size()))
        m_options.log(QStringLiteral("GNOME Shell took %1 of %2 shortcuts; another program may hold the others")
                          .arg(*granted)
                          .arg(shortcuts.size()));
}

void GnomeKeyboardHook::report(const KeyboardEvent &event)
{
    if (!m_handler)
        return;
    KeyVerdict verdict = m_handler(event);
    // The Shell has already swallowed the key; nothing waits for an answer.
    if (verdict.then)
        verdict.then();
}

void GnomeKeyboardHook::activated(std::uint32_t index)
{
    if (!m_leading || index >= m_granted.size())
        return;
    const KeyCombination combination = m_granted[index];
    // The shortcut fired, so its modifiers are down now, whatever we heard
    // before.
    if (m_flags != combination.modifiers) {
        m_flags = combination.modifiers;
        report({KeyboardEvent::Kind::FlagsChanged, std::nullopt, m_flags});
    }
    report({KeyboardEvent::Kind::KeyDown, combination.keyCode, combination.modifiers});
}

void GnomeKeyboardHook::modifiersChanged(std::uint32_t bits)
{
    const std::uint64_t flags = gnome::flagsFromModifierBits(bits);
    if (!m_leading || flags == m_flags)
        return;
    m_flags = flags;
    report({KeyboardEvent::Kind::FlagsChanged, std::nullopt, flags});
}

void GnomeKeyboardHook::gone(bool forGood)
{
    if (!m_leading)
        return;
    m_leading = false;
    // What grab() asked for stays wanted for when the extension is back.
    m_granted.clear();
    m_front.reset();
    m_frontPid = 0;
    // A switch in progress ends: nobody reports Control's release now.
    if (std::exchange(m_flags, 0) != 0)
        report({KeyboardEvent::Kind::FlagsChanged, std::nullopt, 0});
    if (!forGood) {
        // Turned off and maybe on again already (GNOME does both in one go
        // when the user turns off an extension enabled before ours).
        m_options.log(QStringLiteral("Vexlo's GNOME Shell extension stopped serving (the screen may be locked)"));
        tryLead();
        return;
    }
    m_options.log(QStringLiteral("GNOME Shell left the session bus: keyboard shortcuts are not supported here any more"));
    m_started = false;
    m_wanted.clear();
    if (m_lost) {
        // Out of the bus callback: the owner may tear the hook down.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lost = m_lost] { lost(); }, Qt::QueuedConnection);
    }
}

} // namespace vexlo

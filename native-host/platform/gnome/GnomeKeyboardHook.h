// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"
#include "platform/KeyboardHook.h"
#include "platform/Scheduler.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexlo {

class ProcessTree;
class Scheduler;

// The keyboard hook of a GNOME session, through Vexlo's Shell extension:
// - the extension reports the focused window's process, which the identity
//   table turns into the application in front;
// - the shortcuts are grabbed only while a supported browser has the focus
//   (the extension drops them the moment the focus moves to another
//   process, so every other application keeps its Control+Tab); a grabbed
//   key's activation is the key press;
// - after a shortcut that ends with the release of its modifiers, the
//   extension reads the modifiers every few milliseconds and reports their
//   changes until they are up; the browser keeps the focus throughout;
// - while the extension is not there (not installed, not loaded yet, turned
//   off while the screen is locked) or cannot serve us, the hook waits for
//   it and leads as soon as it serves again;
// - an extension we cannot use is never used.
class GnomeKeyboardHook final : public KeyboardHook {
public:
    using Log = std::function<void(const QString &)>;
    struct Options {
        std::shared_ptr<GnomeShell> shell;
        const ProcessTree &processes;
        Log log;
        // For asking again, with back-off, an extension that did not answer
        // (a Shell still busy at log-in); none: only its signals wake us.
        Scheduler *scheduler = nullptr;
    };
    // How long we wait before asking a silent extension again: doubling
    // from the first to the last.
    static constexpr double firstRetrySeconds = 1;
    static constexpr double lastRetrySeconds = 30;
    explicit GnomeKeyboardHook(Options options);
    ~GnomeKeyboardHook() override;

    bool start(Handler handler, std::function<void()> lost) override;
    int grab(const std::vector<KeyCombination> &combinations) override;
    void stop() override;
    std::optional<QString> frontmostApplication() const override { return m_front; }

private:
    void tryLead();
    void waiting(const QString &problem);
    void focusChanged(pid_t pid);
    void applyGrabs();
    void activated(std::uint32_t index);
    void modifiersChanged(std::uint32_t bits);
    void gone(bool forGood);
    void report(const KeyboardEvent &event);
    void askAgainLater();
    void logOnce(QString line);

    Options m_options;
    Handler m_handler;
    std::function<void()> m_lost;
    std::vector<KeyCombination> m_wanted;           // what grab() asked for, with an accelerator
    std::vector<KeyCombination> m_granted;          // by the extension's shortcut index
    std::optional<QString> m_front;
    pid_t m_frontPid = 0;
    std::uint64_t m_flags = 0;
    bool m_started = false;
    bool m_leading = false;
    bool m_watching = false;
    QString m_waiting; // what we wait for, as logged
    std::shared_ptr<ScheduledJob> m_retry;
    double m_retrySeconds = firstRetrySeconds;
    QString m_lastSaid; // the extension's last answer, as logged
    // Watches registered with the shell, which may outlive us, check this.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

// What start() found wrong with the extension, for the log, the setup
// window and the extension popup; nothing when it can be used.
std::optional<QString> gnomeExtensionProblem(const std::optional<GnomeShell::Greeting> &extension);

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"

#include <QDBusConnection>
#include <QObject>
#include <QSet>

#include <functional>
#include <vector>

class QDBusMessage;
class QDBusServiceWatcher;
class QDBusUnixFileDescriptor;
class QDBusVirtualObject;

namespace vexlo {

// The extension on the session bus. Its object lives on GNOME Shell's own
// connection, so we speak to the unique name that owned org.gnome.Shell
// when we first looked, once that name is known to be the compositor's
// process; org.gnome.Shell itself may be taken over by any program (the
// Shell allows it), and such a program is never spoken to, nor heard: we
// take signals from the Shell's unique name only. The extension's signals
// are sent to the leader alone; it drops our grabs and panels by itself
// when this process leaves the bus, however it ends, and lets the grabs go
// while we lead and do not answer it (a stopped or hung process keeps the
// lead): the leader answers com.vexlo.GnomeLeader1.Alive on the main
// thread, to the Shell alone.
class DBusGnomeShell final : public QObject, public GnomeShell {
    Q_OBJECT
public:
    // The pid of the Wayland compositor we run under; nothing when unknown.
    using CompositorPid = std::function<std::optional<pid_t>()>;
    DBusGnomeShell(QDBusConnection bus, CompositorPid compositor, QObject *parent = nullptr);
    ~DBusGnomeShell() override;

    std::optional<Greeting> hello() override;
    std::optional<ExtensionInfo> extensionInfo() override;
    bool enableExtension() override;
    bool enableUserExtensions() override;
    bool lead(Events events, WindowId &window, pid_t &pid) override;
    void resign() override;
    std::optional<int> grab(pid_t pid, const std::vector<Shortcut> &shortcuts) override;
    std::optional<std::vector<Window>> windows() override;
    void showPanel(const QString &name, const QRect &geometry, const QImage &pixels) override;
    void hidePanel(const QString &name) override;
    void setClipboard(const QString &text) override;
    QString lastError() const override { return m_error; }
    void watchExtension(std::function<void()> changed) override { m_watchers.push_back(std::move(changed)); }
    // Where the calls nothing waits for (panels, the clipboard) say that
    // they failed: once a method starts failing, and not again until it
    // has worked.
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

    // A Shell that takes longer than this to answer counts as gone.
    static constexpr int callTimeoutMs = 1000;

private Q_SLOTS:
    void onFocusChanged(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onModifiersChanged(const QDBusMessage &message);
    void onServing(const QDBusMessage &message);
    void onExtensionStateChanged(const QDBusMessage &message);
    void onShellLeft();

private:
    // The Shell's unique name, found and checked once; nothing while there
    // is no Shell we trust.
    std::optional<QString> shell();
    bool fromShell(const QDBusMessage &message) const;
    std::optional<QDBusMessage> method(const QString &name);
    // A method of the Shell's own at /org/gnome/Shell.
    std::optional<QDBusMessage> shellMethod(const QString &interface, const QString &name);
    std::optional<QDBusMessage> call(const QDBusMessage &message);
    void send(const QDBusMessage &message);
    std::optional<QDBusUnixFileDescriptor> sealedPixels(const QImage &image);
    void gone(bool forGood);
    void changed();
    void answerAlive(bool answer);

    QDBusConnection m_bus;
    CompositorPid m_compositor;
    QString m_shell;
    bool m_shellLeft = false;
    QDBusServiceWatcher *m_watcher = nullptr;
    QDBusVirtualObject *m_alive = nullptr; // while we lead
    Events m_events;
    bool m_leading = false;
    std::vector<std::function<void()>> m_watchers;
    QString m_error;
    std::function<void(const QString &)> m_log;
    QSet<QString> m_failing; // methods whose last call failed
};

} // namespace vexlo

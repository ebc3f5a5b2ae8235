// SPDX-License-Identifier: MIT
#pragma once

#include "GnomeShell.h"

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;
class QDBusServiceWatcher;

namespace vexlo {

// The extension on the session bus. Its signals are sent to the leader
// alone; the extension drops our grabs and panels by itself when this
// process leaves the bus, however it ends.
class DBusGnomeShell final : public QObject, public GnomeShell {
    Q_OBJECT
public:
    explicit DBusGnomeShell(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DBusGnomeShell() override;

    std::optional<QString> hello() override;
    bool lead(Events events, WindowId &window, pid_t &pid) override;
    void resign() override;
    std::optional<int> grab(pid_t pid, const std::vector<Shortcut> &shortcuts) override;
    std::optional<std::vector<Window>> windows() override;
    void showPanel(const QString &name, const QRect &geometry, const QImage &pixels) override;
    void hidePanel(const QString &name) override;
    void setClipboard(const QString &text) override;
    QString lastError() const override { return m_error; }

    // A Shell that takes longer than this to answer counts as gone.
    static constexpr int callTimeoutMs = 1000;

private Q_SLOTS:
    void onFocusChanged(uint window, uint pid);
    void onActivated(uint shortcut);
    void onModifiersChanged(uint modifiers);
    void onGone();

private:
    QDBusMessage method(const QString &name) const;
    std::optional<QDBusMessage> call(const QDBusMessage &message);
    void send(const QDBusMessage &message);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    Events m_events;
    bool m_leading = false;
    QString m_error;
};

} // namespace vexlo

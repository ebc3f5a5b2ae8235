// SPDX-License-Identifier: MIT
#include "DBusSetupInstanceBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vexlo {

void SetupActivator::Activate()
{
    if (onActivate)
        onActivate();
}

bool DBusSetupInstanceBus::claim(std::function<void()> onActivate)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nobody else can be found either: carry on alone.
    if (!bus.isConnected())
        return true;
    m_activator.onActivate = std::move(onActivate);
    bus.registerObject(QString::fromLatin1(kSetupObjectPath), &m_activator, QDBusConnection::ExportScriptableSlots);
    // DoNotQueue makes the request atomic: of two simultaneous launches exactly one gets it.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(kSetupServiceName),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // Only a bus that says the name is taken means another instance runs; a
    // failed request (time-out, policy) must not make the only one quit.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceNotRegistered)
        return true;
    bus.unregisterObject(QString::fromLatin1(kSetupObjectPath));
    return false;
}

void DBusSetupInstanceBus::activateOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kSetupServiceName),
                                                       QString::fromLatin1(kSetupObjectPath),
                                                       QStringLiteral("com.vexlo.Setup"), QStringLiteral("Activate"));
    call.setDelayedReply(false);
    // Wait briefly so the call has left before we exit; the answer itself does not matter.
    QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
}

void askSetupInstanceRuns(const QDBusConnection &connection, QObject *context, std::function<void(bool)> answer)
{
    if (!connection.isConnected()) {
        QMetaObject::invokeMethod(context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << QString::fromLatin1(kSetupServiceName);
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer] {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        answer(!reply.isError() && reply.value());
    });
}

} // namespace vexlo

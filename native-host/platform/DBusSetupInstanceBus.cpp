// SPDX-License-Identifier: MIT
#include "DBusSetupInstanceBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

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

} // namespace vexlo

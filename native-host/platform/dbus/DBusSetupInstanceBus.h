// SPDX-License-Identifier: MIT
#pragma once

#include "platform/SetupInstanceBus.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace vexlo {

inline constexpr char kSetupServiceName[] = "com.vexlo.Setup";
inline constexpr char kSetupObjectPath[] = "/com/vexlo/Setup";

class SetupActivator : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vexlo.Setup")
public:
    std::function<void()> onActivate;
public Q_SLOTS:
    Q_SCRIPTABLE void Activate();
};

class DBusSetupInstanceBus final : public SetupInstanceBus {
public:
    bool claim(std::function<void()> onActivate) override;
    void activateOwner() override;

private:
    SetupActivator m_activator;
};

// Whether a directly launched instance runs: the name has an owner. The
// answer comes later, on this thread, while `context` lives; no bus means no.
void askSetupInstanceRuns(const QDBusConnection &connection, QObject *context, std::function<void(bool)> answer);

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace vexlo {

// Whether the session's display server accepts a connection (the X server
// named by DISPLAY, or the Wayland compositor Vexlo has an adapter for). This
// stands in for the accessibility permission: with the display we can watch
// keys and read windows, without it nothing of the kind works.
class DisplayProbe {
public:
    virtual ~DisplayProbe() = default;
    virtual bool displayReachable() = 0;
    // Why the last probe failed, for the log.
    virtual QString failureReason() const = 0;
};

// Asks the running QGuiApplication: it was started with "offscreen" as the
// last platform to try, so it runs offscreen exactly when no display accepted
// the connection. This spares a second connection on the start-up path.
class QtDisplayProbe final : public DisplayProbe {
public:
    bool displayReachable() override;
    QString failureReason() const override;
};

} // namespace vexlo

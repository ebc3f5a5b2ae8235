// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace vexlo {

// Whether the X server named by DISPLAY accepts a connection. On X11 this
// stands in for the accessibility permission: with the server we can grab keys
// and read windows, without it nothing of the kind works.
class DisplayProbe {
public:
    virtual ~DisplayProbe() = default;
    virtual bool xServerReachable() = 0;
    // Why the last probe failed, for the log.
    virtual QString failureReason() const = 0;
};

// Asks the running QGuiApplication: it was started on "xcb;offscreen", so it
// runs offscreen exactly when no X server accepted the connection. This
// spares a second connection to the server on the start-up path.
class QtDisplayProbe final : public DisplayProbe {
public:
    bool xServerReachable() override;
    QString failureReason() const override;
};

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

namespace vexlo {

// What the setup window needs of the application updater: whether a check
// started by the user may begin now, and that check.
class UpdaterControl {
public:
    virtual ~UpdaterControl() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // `observer` gets the current value at once, then every change, for as
    // long as `context` lives.
    virtual void observeCanCheckForUpdates(QObject *context, std::function<void(bool)> observer) = 0;
};

// Stand-in while the process has no updater: nothing can be checked.
class NoUpdater final : public UpdaterControl {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    void observeCanCheckForUpdates(QObject *, std::function<void(bool)> observer) override { observer(false); }
};

} // namespace vexlo

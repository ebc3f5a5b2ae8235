// SPDX-License-Identifier: MIT
#pragma once

#include "UpdaterControl.h"
#include "VersionCheck.h"

#include <QObject>
#include <QUrl>

#include <optional>

namespace vexlo {

// What the updater's dialog says about one check.
struct UpdateDialogContent {
    enum class Kind { UpToDate, UpdateAvailable, CheckFailed };
    Kind kind = Kind::CheckFailed;
    QString headline;
    QString text;
    QString releaseNotes; // the vendor's, shown as they are
    // The button that opens the download page; only for https addresses.
    std::optional<QUrl> downloadUrl;
    bool operator==(const UpdateDialogContent &) const = default;
};

UpdateDialogContent updateDialogContent(const VersionCheckResult &result, const QString &currentVersion);
// Only https addresses leave the program for the browser.
bool isOpenableDownloadUrl(const QUrl &url);

// Shows the updater's dialog.
class UpdateDialogs {
public:
    virtual ~UpdateDialogs() = default;
    virtual void showUpdateResult(const UpdateDialogContent &content) = 0;
};

// Our updater: Linux software comes in packages, so an update means opening
// the download page. It reads the vendor's version document when the user
// asks and never downloads or runs anything itself.
class UpdaterViewModel final : public QObject, public UpdaterControl {
    Q_OBJECT
public:
    UpdaterViewModel(VersionSource &versions, UpdateDialogs &dialogs, QObject *parent = nullptr);

    // Starts the updater once; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

    bool canCheckForUpdates() const override { return m_canCheckForUpdates; }
    void observeCanCheckForUpdates(QObject *context, std::function<void(bool)> receiver) override;
    void checkForUpdates() override;

signals:
    void willChange();
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheckForUpdates(bool value);

    VersionSource &m_versions;
    UpdateDialogs &m_dialogs;
    bool m_started = false;
    bool m_canCheckForUpdates = false;
};

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include "VersionInfo.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vexlo {

class DesktopNotifications;
class NotificationCenter;
class OwnerBrowser;
class Scheduler;
class VersionSource;

inline constexpr char appUpdateCategory[] = "APP_UPDATE";
inline constexpr char extensionUpdateCategory[] = "EXTENSION_UPDATE";
inline constexpr char updateActionIdentifier[] = "UPDATE_ACTION";
inline constexpr char notifiedVersionsFile[] = "notified_versions.json";
// After a click turned this process into the setup instance.
inline constexpr double clickedUpdateCheckDelay = 1.0;

// The update checker's side that talks to the user: it compares the vendor's
// versions with ours and the connected extension's, announces each newer one
// once as a desktop notification, and follows the clicks on them. The setup
// instance announces application updates too: our updater checks only when
// asked, so a user who keeps its window open hears of a new version this way,
// and the click brings that instance's updater up.
class UpdateNotifier : public QObject {
    Q_OBJECT
public:
    struct Services {
        VersionSource &versions;
        DesktopNotifications &notifications;
        NotificationCenter &center;
        Scheduler &mainQueue;
        const OwnerBrowser &owner;
        QString vexloConfigFolder;
        // Answers later whether a directly launched instance runs (this one included).
        std::function<void(std::function<void(bool)>)> askSetupInstanceRuns = [](auto answer) { answer(false); };

        // What the setup side offers; an empty hook does nothing.
        std::function<void()> becomeRegularApplication;
        std::function<void()> showSetup;                     // showingSetup = true
        std::function<void()> showExtensionUpdateInstructions;
        std::function<void()> startUpdater;
        std::function<void()> activateApplication;
        std::function<void()> checkForAppUpdatesWithUI;
    };

    explicit UpdateNotifier(Services services, QObject *parent = nullptr);

    QString notifiedVersionsPath() const { return m_notifiedVersionsPath; }

    void setupNotifications();
    void checkForUpdates();
    void processVersionInfo(const VersionInfo &info);
    void sendAppUpdateNotification(const QString &newVersion, const QString &releaseNotes);
    void sendExtensionUpdateNotification(const QString &newVersion, const QString &currentVersion);
    // A click on a notification or on its action: both act alike.
    void didReceive(const QVariantMap &userInfo);
    void handleAppUpdateClick();
    void handleExtensionUpdateClick();

signals:
    // A check started by checkForUpdates() is over, whatever its outcome.
    void checkFinished();

private:
    Services m_services;
    QString m_notifiedVersionsPath;
    // What this process announced: when the file cannot be read or written,
    // a version is still announced only once per process.
    NotifiedVersions m_announced;
};

} // namespace vexlo

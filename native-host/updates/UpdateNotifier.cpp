// SPDX-License-Identifier: MIT
#include "UpdateNotifier.h"

#include "VersionCheck.h"
#include "coordination/NotificationListener.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/OwnerBrowser.h"
#include "platform/DesktopNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QPointer>

namespace vexlo {

namespace {

// Announces newer application and extension versions as desktop notifications and answers clicks
// on them. checkForUpdates() fetches the version information and processVersionInfo() compares it
// with what is in use, skipping a version already recorded on file or in memory.
// setupNotifications() installs the click handler, which goes through didReceive() to the handler
// for the notification's type. Those handlers post a message and open the setup window through
// hooks, and an unset hook is skipped here. Callbacks hold the notifier in a QPointer, as it may
// be destroyed before they run.
void run(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

// One match is enough. The copy in memory holds for this process even if the file does not carry
// the version; an empty optional matches no version, so with no record at all the answer is false.
bool alreadyAnnounced(const std::optional<QString> &onFile, const std::optional<QString> &inMemory, const QString &version)
{
    return onFile == version || inMemory == version;
}

// Hands the request over and logs the server's answer.
void addLogged(DesktopNotifications &notifications, const DesktopNotificationRequest &request, const QString &kind)
{
    const QString version = request.userInfo.value(QStringLiteral("version")).toString();
    notifications.add(request, [kind, version](const QString &error) {
        if (error.isEmpty())
            debugLog(QStringLiteral("Sent ") + kind + QStringLiteral(" notification for ") + version);
        else
            debugLog(QStringLiteral("Failed to send ") + kind + QStringLiteral(" notification: ") + error);
    });
}

} // namespace

UpdateNotifier::UpdateNotifier(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The record of announced versions lives in this folder, so the folder is created before
    // anything is saved there.
    QDir().mkpath(m_services.vexloConfigFolder);
    m_notifiedVersionsPath = m_services.vexloConfigFolder + QLatin1Char('/') + QLatin1String(notifiedVersionsFile);
}

void UpdateNotifier::setupNotifications()
{
    DesktopNotifications &notifications = m_services.notifications;
    notifications.setClickHandler([self = QPointer<UpdateNotifier>(this)](const QVariantMap &userInfo, const QString &) {
        if (self)
            self->didReceive(userInfo);
    });
    notifications.requestAuthorization([](bool granted, const QString &error) {
        debugLog(QStringLiteral("Notification permission: ") + (granted ? QStringLiteral("true") : QStringLiteral("false"))
                 + QStringLiteral(", error: ") + (error.isEmpty() ? QStringLiteral("none") : error));
    });
    // Both categories offer the same action. The click handler ignores its second argument and
    // goes by userInfo alone, so the type stored there selects the response.
    const QList<NotificationAction> actions{{QString::fromLatin1(updateActionIdentifier), QStringLiteral("View Update")}};
    notifications.setCategories({{QString::fromLatin1(appUpdateCategory), actions},
                                 {QString::fromLatin1(extensionUpdateCategory), actions}});
}

void UpdateNotifier::checkForUpdates()
{
    m_services.versions.fetch([self = QPointer<UpdateNotifier>(this)](const VersionCheckResult &result) {
        // The null test comes first because the last branch uses self. A notifier destroyed during
        // the fetch therefore ends up in this branch, with the error logged as unknown when the
        // result carries none.
        if (!self || (result.failure == VersionCheckResult::Failure::Transfer))
            debugLog(QStringLiteral("Version check failed: ")
                     + (result.error.isEmpty() ? QStringLiteral("unknown") : result.error));
        else if (!result.info)
            debugLog(QStringLiteral("Failed to decode version.json: ") + result.error);
        else
            self->processVersionInfo(*result.info);
        // Sent after failures as well as successes. The pointer is tested again because the first
        // branch also lets a null one through.
        if (self)
            Q_EMIT self->checkFinished();
    });
}

void UpdateNotifier::processVersionInfo(const VersionInfo &info)
{
    // Read afresh for each check, so a version recorded on file since the previous one counts.
    // Both blocks below change this same record, so saving the extension's version keeps the
    // application's.
    NotifiedVersions record = loadNotifiedVersions(m_notifiedVersionsPath);
    const QString appVersion = QString::fromLatin1(APP_VERSION);

    // For example, with 1.4.0 running and 1.5.0 published, the first check announces 1.5.0 and
    // records it; later checks find it recorded and stay silent until, say, 1.6.0 is published.
    if (isNewerVersion(info.app.version, appVersion)
        && !alreadyAnnounced(record.app, m_announced.app, info.app.version)) {
        sendAppUpdateNotification(info.app.version, info.app.releaseNotes);
        // Recorded as soon as the request is handed over; the server's answer reaches only the
        // log.
        record.app = m_announced.app = info.app.version;
        saveNotifiedVersions(m_notifiedVersionsPath, record);
    }

    // Without a connected extension there is no version to compare. Nothing is recorded then, so a
    // later check can still announce the update once an extension has connected.
    const std::optional<QString> connected = m_services.owner.snapshot().connectedExtensionVersion;
    if (connected && isNewerVersion(info.extension.version, *connected)
        && !alreadyAnnounced(record.ext, m_announced.ext, info.extension.version)) {
        sendExtensionUpdateNotification(info.extension.version, *connected);
        record.ext = m_announced.ext = info.extension.version;
        saveNotifiedVersions(m_notifiedVersionsPath, record);
    }
}

void UpdateNotifier::sendAppUpdateNotification(const QString &newVersion, const QString &releaseNotes)
{
    DesktopNotificationRequest request;
    request.identifier = QStringLiteral("app-update-") + newVersion;
    request.title = QStringLiteral("Vexlo Update Available");
    request.body = QStringLiteral("Version ") + newVersion + QStringLiteral(" is available (you have ")
                   + QLatin1String(APP_VERSION) + QStringLiteral("). ") + releaseNotes;
    request.category = QString::fromLatin1(appUpdateCategory);
    // The type selects the click handler in didReceive(); the version is read back by addLogged()
    // for its log line.
    request.userInfo = {{QStringLiteral("type"), QStringLiteral("app")}, {QStringLiteral("version"), newVersion}};
    addLogged(m_services.notifications, request, QStringLiteral("app update"));
}

void UpdateNotifier::sendExtensionUpdateNotification(const QString &newVersion, const QString &currentVersion)
{
    DesktopNotificationRequest request;
    request.identifier = QStringLiteral("ext-update-") + newVersion;
    request.title = QStringLiteral("Vexlo Extension Update");
    request.body = QStringLiteral("Extension v") + newVersion + QStringLiteral(" is available (you have v")
                   + currentVersion + QStringLiteral("). Click to see how to update.");
    request.category = QString::fromLatin1(extensionUpdateCategory);
    request.userInfo = {{QStringLiteral("type"), QStringLiteral("extension")}, {QStringLiteral("version"), newVersion}};
    addLogged(m_services.notifications, request, QStringLiteral("extension update"));
}

void UpdateNotifier::didReceive(const QVariantMap &userInfo)
{
    const QVariant type = userInfo.value(QStringLiteral("type"));
    // toString() would also convert numbers and other values, so anything not stored as a string,
    // a missing entry included, is turned away first.
    if (type.metaType().id() != QMetaType::QString)
        return;
    if (type.toString() == QLatin1String("app"))
        handleAppUpdateClick();
    else if (type.toString() == QLatin1String("extension"))
        handleExtensionUpdateClick();
}

void UpdateNotifier::handleAppUpdateClick()
{
    debugLog(QStringLiteral("User clicked app update notification"));
    // Posted before the question below is asked, so the message goes out whatever the answer is.
    m_services.center.post(QString::fromLatin1(triggerAppUpdateNotificationName));
    m_services.askSetupInstanceRuns([self = QPointer<UpdateNotifier>(this)](bool setupInstanceRuns) {
        // That instance, possibly this one, runs the update check itself.
        if (!self || setupInstanceRuns)
            return;
        // The answer only queues the work; the hooks run later from the main queue, and by then
        // the notifier may be gone, hence the second test.
        self->m_services.mainQueue.post([self] {
            if (!self)
                return;
            Services &s = self->m_services;
            run(s.becomeRegularApplication);
            allowConfigUI = true;
            run(s.showSetup);
            run(s.startUpdater);
            run(s.activateApplication);
            // This job reaches the services through self and not through the reference above,
            // which would dangle if the notifier were destroyed during the delay.
            s.mainQueue.after(clickedUpdateCheckDelay, [self] {
                if (self)
                    run(self->m_services.checkForAppUpdatesWithUI);
            });
        });
    });
}

// Unlike the application's handler, this one does not ask whether a setup instance runs: it posts
// the message and also queues opening the window here. The window is requested before the
// instructions.
void UpdateNotifier::handleExtensionUpdateClick()
{
    debugLog(QStringLiteral("User clicked extension update notification"));
    m_services.center.post(QString::fromLatin1(showExtensionUpdateNotificationName));
    m_services.mainQueue.post([self = QPointer<UpdateNotifier>(this)] {
        if (!self)
            return;
        allowConfigUI = true;
        run(self->m_services.showSetup);
        run(self->m_services.showExtensionUpdateInstructions);
    });
}

} // namespace vexlo

// SPDX-License-Identifier: MIT
#include "UpdaterViewModel.h"

#include "core/DebugLog.h"
#include "overlay/Observable.h"

#include <QPointer>

namespace vexlo {

// Turns one version check into the text of the updater's dialog and guards when a check may run.
// start() opens the gate by publishing canCheckForUpdates as true; checkForUpdates() closes it,
// fetches through the VersionSource, and its callback opens it again and hands
// updateDialogContent()'s result to the dialogs. Until start() has run, a check request does
// nothing.
bool isOpenableDownloadUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

UpdateDialogContent updateDialogContent(const VersionCheckResult &result, const QString &currentVersion)
{
    // A missing info means the check failed. With a Transfer failure and the error "HTTP status
    // 503" the text reads "The update server could not be reached (HTTP status 503). Please try
    // again later."; an empty error leaves out the parentheses.
    if (!result.info) {
        const QString reason = result.failure == VersionCheckResult::Failure::Decode
                                   ? QStringLiteral("The update server sent an answer Vexlo could not read")
                                   : QStringLiteral("The update server could not be reached");
        return {UpdateDialogContent::Kind::CheckFailed, QStringLiteral("Vexlo could not check for updates"),
                reason + (result.error.isEmpty() ? QString() : QStringLiteral(" (") + result.error + QLatin1Char(')'))
                    + QStringLiteral(". Please try again later."),
                {}, std::nullopt};
    }
    const AppVersion &newest = result.info->app;
    // An equal or older vendor version also counts as up to date: 1.2 against our 1.2.0 ends here,
    // since a missing position is 0.
    if (!isNewerVersion(newest.version, currentVersion))
        return {UpdateDialogContent::Kind::UpToDate, QStringLiteral("You're up to date"),
                QStringLiteral("Vexlo ") + currentVersion + QStringLiteral(" is the newest version available."),
                {}, std::nullopt};

    QString text = QStringLiteral("Vexlo ") + newest.version + QStringLiteral(" is available (you have ")
                   + currentVersion + QStringLiteral(").");
    // StrictMode makes a malformed address invalid instead of repairing it. An address that is not
    // openable still announces the version, but downloadUrl stays empty and the text says why.
    const QUrl download(newest.downloadUrl, QUrl::StrictMode);
    const bool openable = isOpenableDownloadUrl(download);
    if (!openable)
        text += QStringLiteral("\n\nThe download address is not a secure (https) address, so Vexlo does not open it.");
    return {UpdateDialogContent::Kind::UpdateAvailable, QStringLiteral("A new version of Vexlo is available"), text,
            newest.releaseNotes, openable ? std::optional<QUrl>(download) : std::nullopt};
}

UpdaterViewModel::UpdaterViewModel(VersionSource &versions, UpdateDialogs &dialogs, QObject *parent)
    : QObject(parent)
    , m_versions(versions)
    , m_dialogs(dialogs)
{
}

void UpdaterViewModel::start()
{
    if (m_started)
        return;
    m_started = true;
    setCanCheckForUpdates(true);
}

void UpdaterViewModel::observeCanCheckForUpdates(QObject *context, std::function<void(bool)> receiver)
{
    observe(this, &UpdaterViewModel::canCheckForUpdates, &UpdaterViewModel::canCheckForUpdatesChanged, context,
            std::move(receiver));
}

void UpdaterViewModel::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    // Closed before the fetch starts, so a second request returns early until this one has
    // answered.
    setCanCheckForUpdates(false);
    m_versions.fetch([self = QPointer<UpdaterViewModel>(this)](const VersionCheckResult &result) {
        // The view model may be destroyed while the fetch is pending; the QPointer is then null
        // and the answer is dropped.
        if (!self)
            return;
        if (!result.info)
            debugLog(QStringLiteral("Update check failed: ")
                     + (result.error.isEmpty() ? QStringLiteral("unknown") : result.error));
        // Reopened after failures too, and before the dialog, so a dialog that blocks does not
        // keep the button disabled.
        self->setCanCheckForUpdates(true);
        self->m_dialogs.showUpdateResult(updateDialogContent(result, QString::fromLatin1(APP_VERSION)));
    });
}

void UpdaterViewModel::setCanCheckForUpdates(bool value)
{
    publish(this, &UpdaterViewModel::willChange, m_canCheckForUpdates, value,
            &UpdaterViewModel::canCheckForUpdatesChanged);
}

} // namespace vexlo

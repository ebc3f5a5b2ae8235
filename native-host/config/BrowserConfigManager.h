// SPDX-License-Identifier: MIT
#pragma once

#include "BrowserInfo.h"
#include "Shortcuts.h"

#include "platform/system/BrowserIdentity.h"
#include "platform/system/ExecutablePath.h"
#include "platform/system/Folders.h"
#include "platform/system/SmallFiles.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

namespace vexlo {

class HttpClient;

// A settings file that exists but cannot be used: its lines name the file and
// the reason, and its bytes are moved beside it ("<name>.corrupt") before the
// first save over it, once per process. keepBeforeSave says why the file
// must not be saved over when it could not be moved aside.
class UnreadableSettings {
public:
    void note(const QString &path, bool unreadable, const QString &why);
    std::optional<QString> keepBeforeSave(const QString &path);

private:
    bool m_unreadable = false;
    bool m_keptAside = false;
};
class NotificationCenter;
class Scheduler;

// Enabled browsers that the browser list does not name are kept from the
// settings file up to this many, in file order.
inline constexpr qsizetype maxUnlistedBrowsers = 32;

// The catalogue of supported browsers with the user's settings laid over
// it, the two shortcuts, and the flags the setup window follows. Lives on
// the main thread; only enabledBundleIds() may be read from anywhere.
class BrowserConfigManager : public QObject {
    Q_OBJECT
public:
    struct Services {
        Folders folders;
        Scheduler &scheduler;
        NotificationCenter &notifications;
        HttpClient &http;
        QUrl vendorBaseUrl;
        ExecutablePath executablePath = runningExecutablePath;
        // Where desktop entries are looked for, in order; empty: the
        // system folder, then the user's.
        QStringList applicationFolders;
        // Where a sandbox's tool exports desktop entries; unset: the
        // system's and the user's folders of Snap and Flatpak.
        std::function<QStringList(Sandbox)> sandboxFolders;
    };

    // A supported browser installed in a sandbox, which cannot start Vexlo.
    struct SandboxedBrowser {
        QString id;
        QString name;
        Sandbox sandbox;
        bool operator==(const SandboxedBrowser &) const = default;
    };

    explicit BrowserConfigManager(Services services);

    // Production wiring: the first call builds the instance from the
    // factory installed with setSharedFactory().
    static BrowserConfigManager &shared();
    static void setSharedFactory(std::function<std::unique_ptr<BrowserConfigManager>()> factory);
    // The vendor's address in front of "/browsers.json", fixed at build time.
    static QUrl defaultVendorBaseUrl();

    QString configPath() const { return m_configPath; }
    QString cachedBrowserListPath() const { return m_cachePath; }
    QString shortcutsPath() const { return m_shortcutsPath; }

    const QList<BrowserInfo> &browsers() const { return m_browsers; }
    bool showingSetup() const { return m_showingSetup; }
    void setShowingSetup(bool value);
    const ShortcutsConfiguration &shortcuts() const { return m_shortcuts; }
    void setShortcuts(const ShortcutsConfiguration &value);
    bool showExtensionUpdateInstructions() const { return m_showExtensionUpdateInstructions; }
    void setShowExtensionUpdateInstructions(bool value);

    void loadConfig();
    QList<BrowserInfo> baseBrowserList() const;
    void fetchRemoteBrowserList();

    void enableBrowser(const QString &id) { setEnabled(id, true); }
    void disableBrowser(const QString &id) { setEnabled(id, false); }
    void setCombineWindows(const QString &id, bool combine);
    void updateManifests();
    // Rewrites the enabled browsers' manifests that name a program which is
    // gone; touches nothing else.
    void repairManifests();

    void loadShortcuts();
    void saveShortcuts();

    // Safe from any thread.
    QSet<QString> enabledBundleIds() const;
    ShortcutsConfiguration currentShortcuts() const;

    // Why settings cannot be saved now (their folder is read-only, the last
    // save failed), in words for the setup window; empty while they can.
    const QString &settingsProblem() const { return m_settingsProblem; }

    QList<BrowserInfo> installedBrowsers() const;
    bool isInstalled(const BrowserInfo &browser) const { return browser.isInstalled(m_applicationFolders); }
    std::optional<QString> appPath(const BrowserInfo &browser) const { return browser.appPath(m_applicationFolders); }
    // The browsers of the catalogue found in a Snap or Flatpak, in table order.
    QList<SandboxedBrowser> sandboxedBrowsers() const;

signals:
    // Every assignment publishes, also an unchanged value.
    void willChange();
    void browsersChanged(const QList<BrowserInfo> &browsers);
    void showingSetupChanged(bool showingSetup);
    void shortcutsChanged(const ShortcutsConfiguration &shortcuts);
    void showExtensionUpdateInstructionsChanged(bool show);
    void settingsProblemChanged(const QString &problem);

private:
    void setBrowsers(QList<BrowserInfo> browsers);
    void setEnabled(const QString &id, bool enabled);
    void changeBrowser(const QString &id, const std::function<void(BrowserInfo &)> &change);
    void saveConfig();
    void save(UnreadableSettings &file, const QString &path, const QByteArray &bytes);
    void setSettingsProblem(const QString &problem);

    Services m_services;
    QStringList m_applicationFolders;
    QString m_configPath;
    QString m_cachePath;
    QString m_shortcutsPath;
    UnreadableSettings m_configFile;
    UnreadableSettings m_shortcutsFile;

    QList<BrowserInfo> m_browsers;
    bool m_showingSetup = false;
    ShortcutsConfiguration m_shortcuts;
    bool m_showExtensionUpdateInstructions = false;
    QString m_settingsProblem;

    // Copies for readers on other threads (owner detection and the
    // registration reply run on the message-reader thread).
    mutable std::mutex m_snapshotMutex;
    QSet<QString> m_enabledIds;
    ShortcutsConfiguration m_shortcutsSnapshot;

    // Lets a late HTTP completion find out the manager is gone.
    std::shared_ptr<BrowserConfigManager *> m_self;
};

// Settings files and the cached browser list: capped, never blocking on a
// file that is not a regular one, replaced whole and durably.
SmallFile readSettingsFile(const QString &path);
// The error text when it failed; the file that was there is then unchanged.
std::optional<QString> saveSettingsFile(const QString &path, const QByteArray &bytes);

} // namespace vexlo

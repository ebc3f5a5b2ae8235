// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexlo {

// One supported browser and the user's settings for it.
struct BrowserInfo {
    QString id;
    QString name;
    QString nativeMessagingPath; // relative to the config folder
    std::optional<QString> extensionId;
    bool isEnabled = false;
    bool combineAllWindows = false;
    QString appName; // desktop-entry id

    bool operator==(const BrowserInfo &) const = default;

    // Where the browser's desktop entry is: appName, then the other entries
    // the identity table knows for the id, each tried in `applicationFolders`
    // in order; anything at the candidate path counts. Nothing when appName
    // is not a desktop-entry id.
    std::optional<QString> appPath(const QStringList &applicationFolders) const;
    bool isInstalled(const QStringList &applicationFolders) const { return appPath(applicationFolders).has_value(); }

    QJsonObject toJson() const;
};

// One entry of the vendor's browser list.
struct BrowserDefinition {
    QString id;
    QString name;
    QString appName;
    QString nativeMessagingPath;

    BrowserInfo toBrowserInfo() const { return BrowserInfo{id, name, nativeMessagingPath, std::nullopt, false, false, appName}; }
};

// The compiled-in catalogue, in display order.
const QList<BrowserInfo> &knownBrowsers();

// Whole-document decoders: a single invalid element rejects the document,
// and `why` (when given) says what was wrong. Every entry's
// nativeMessagingPath must stay inside the config folder, its name must be
// a display name and its appName (where given) a desktop-entry id.
std::optional<QList<BrowserInfo>> decodeBrowserInfoList(const QByteArray &json, QString *why = nullptr);
std::optional<QList<BrowserDefinition>> decodeBrowserDefinitionList(const QByteArray &json);
QByteArray encodeBrowserInfoList(const QList<BrowserInfo> &browsers);

inline constexpr qsizetype maxBrowserNameLength = 64;
// A browser list longer than this is not one.
inline constexpr qsizetype maxListedBrowsers = 256;
inline constexpr qsizetype maxDesktopEntryIdLength = 128;

// A desktop-entry id, the file name of a ".desktop" file without the
// suffix: letters, digits, ".", "_", "-" and "+", starting with a letter or
// digit. No path: it never reaches outside the applications folders.
bool isDesktopEntryId(const QString &appName);

// A relative path that stays inside the folder it is joined to: not empty,
// no leading "/", no "." or ".." component.
bool isContainedRelativePath(const QString &path);

} // namespace vexlo

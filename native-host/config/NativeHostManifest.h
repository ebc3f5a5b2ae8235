// SPDX-License-Identifier: MIT
#pragma once

#include "BrowserInfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vexlo {

inline constexpr char nativeHostName[] = "com.vexlo.native";
inline constexpr char nativeHostManifestFileName[] = "com.vexlo.native.json";
inline constexpr char nativeHostDescription[] = "Vexlo Native Helper";
inline constexpr char fallbackExecutablePath[] = "/usr/bin/vexlo";

QString manifestFolder(const QString &configFolder, const BrowserInfo &browser);
QString manifestPath(const QString &configFolder, const BrowserInfo &browser);
QJsonObject manifestObject(const BrowserInfo &browser, const QString &executablePath);

// Writes the manifest of every enabled browser and removes that of every
// disabled one; other files in those folders stay as they are.
void writeManifests(const QList<BrowserInfo> &browsers, const QString &configFolder,
                    const std::optional<QString> &executablePath);

} // namespace vexlo

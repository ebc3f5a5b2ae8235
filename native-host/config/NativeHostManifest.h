// SPDX-License-Identifier: MIT
#pragma once

#include "BrowserInfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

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

// Whether a manifest's bytes name a program a browser can start: an absolute
// path to an executable file.
bool manifestNamesProgram(const QByteArray &manifest);

// Rewrites the manifest of each enabled browser whose manifest names no
// program any more (an old build folder, a removed package); a missing
// manifest, a current one and every disabled browser's stay as they are.
// Returns the names of the browsers rewritten.
QStringList rewriteStaleManifests(const QList<BrowserInfo> &browsers, const QString &configFolder,
                                  const std::optional<QString> &executablePath);

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include "core/Globals.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexlo {


struct AppVersion {
    QString version;
    QString downloadUrl;
    QString releaseNotes;
};

struct ExtVersion {
    QString version;
    std::optional<QString> chromeWebStoreUrl;
    QString releaseNotes;
};

// The vendor's "/version.json".
struct VersionInfo {
    AppVersion app;
    ExtVersion extension;
};

struct VersionInfoDecoding {
    std::optional<VersionInfo> info;
    QString error; // why it did not decode
};

// Strict: a missing required key, a value of another type or a version that
// is not numbers joined by dots rejects the whole document; a null optional
// key counts as missing, and keys we do not know are ignored.
VersionInfoDecoding decodeVersionInfo(const QByteArray &json);

// The numbers of a version text: pieces between dots, each a decimal
// integer with an optional sign that fits 64 bits; empty pieces and pieces
// that are not such a number are dropped.
std::vector<std::int64_t> versionNumbers(const QString &version);

// Whether `a` is newer than `b`, comparing the numbers position by
// position, a missing position counting as 0.
bool isNewerVersion(const QString &a, const QString &b);

// Versions already announced, "notified_versions.json".
struct NotifiedVersions {
    std::optional<QString> app;
    std::optional<QString> ext;
    bool operator==(const NotifiedVersions &) const = default;
};

// Both absent when the file is missing, unreadable or not such a record.
NotifiedVersions loadNotifiedVersions(const QString &path);
// Compact JSON, replaced whole; false when it could not be written.
bool saveNotifiedVersions(const QString &path, const NotifiedVersions &record);

} // namespace vexlo

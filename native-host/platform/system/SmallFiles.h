// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace vexlo {

// Settings files and the vendor's documents share one cap.
inline constexpr qint64 kSettingsFileCap = 1024 * 1024;

// Whether a symbolic link at the path itself is followed. Files that others
// could plant a link for (lock files, the guard, the debug log) are never
// followed; the user's settings are, since dotfile managers link them.
enum class FollowLinks { No, Yes };

// Opens `path` without ever blocking (a FIFO at the path would otherwise
// hang the open or the first read) and hands back the descriptor only when
// it is a regular file. `flags` are the access flags (O_RDONLY, O_WRONLY |
// O_APPEND | O_CREAT, ...); O_NONBLOCK, O_CLOEXEC and O_NOCTTY are always
// added, O_NOFOLLOW unless links are followed. Returns -1 with `error` set
// (errno text, or "not a regular file") otherwise.
// `info` receives the file's fstat.
int openRegularFile(const QString &path, int flags, mode_t mode, FollowLinks links, QString *error = nullptr,
                    struct stat *info = nullptr);

struct SmallFile {
    enum class Status {
        Missing,    // nothing at the path
        Unreadable, // not a regular file, a link where none is followed, too large, or a read error
        Read,
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString error; // why it is unreadable
};

// Reads a whole regular file of at most `maxBytes` bytes.
SmallFile readSmallFile(const QString &path, qint64 maxBytes, FollowLinks links);

// Replaces the file in one step: the bytes go to a temporary file beside it
// ("<name>.tmp-<pid>-XXXXXX"), which is renamed over it. Temporaries left by
// writers that died before their rename are removed first. With `durable`
// the data reaches the disk before the rename. With FollowLinks::Yes a link
// at `path` keeps pointing at the file, which is replaced where it lies.
// Returns the error text on failure.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode,
                                           FollowLinks links, bool durable);

} // namespace vexlo

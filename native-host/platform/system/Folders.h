// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace vexlo {

// Where the user's files live. Lock files and the debug log sit in `home`;
// browser manifests and Vexlo's own settings under `config`.
struct Folders {
    QString home;
    QString config;

    // HOME, and XDG_CONFIG_HOME or ~/.config (a relative XDG_CONFIG_HOME is
    // invalid by the basedir rules and ignored).
    static Folders fromEnvironment();

    QString inHome(const QString &name) const { return home + QLatin1Char('/') + name; }
    QString vexloConfig() const { return config + QStringLiteral("/Vexlo"); }
};

// Where files that last one session go: $XDG_RUNTIME_DIR when it names a
// folder we can write to, else the home folder, with the line that says why.
struct RuntimeFolder {
    QString path;
    std::optional<QString> problem;
};
RuntimeFolder runtimeFolder(const QString &xdgRuntimeDir, const QString &home);

} // namespace vexlo

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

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

} // namespace vexlo

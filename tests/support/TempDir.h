// SPDX-License-Identifier: MIT
#pragma once

#include <QTemporaryDir>

namespace vexlo::test {

// A HOME for one test, with its config folder inside.
struct TempHome {
    QTemporaryDir dir;
    QString home() const { return dir.path(); }
    QString config() const { return dir.path() + QStringLiteral("/.config"); }
    QString file(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

} // namespace vexlo::test

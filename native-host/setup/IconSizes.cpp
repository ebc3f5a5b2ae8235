// SPDX-License-Identifier: MIT
// Writes the application icon as <folder>/<size>/vexlo.png for each size given.
#include "AppIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

// Draws the sizes in the order given and stops at the first failure with status 1, leaving earlier
// pictures in place; too few arguments give status 2. Text that is no number becomes 0 and is
// refused before a folder is made.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString path = folder + QStringLiteral("/%1/vexlo.png").arg(size);
        if (size <= 0 || !QDir().mkpath(QFileInfo(path).path()) || !vexlo::appIconImage(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

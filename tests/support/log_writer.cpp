// SPDX-License-Identifier: MIT
// Writes lines through the debug log, as many instances do at once.
// Usage: log_writer FILE WRITER_ID COUNT [ROTATE_AT_BYTES]
#include "core/DebugLog.h"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    vexlo::configureDebugLog({true, QString::fromLocal8Bit(argv[1]), STDERR_FILENO, {},
                              argc == 5 ? std::atoll(argv[4]) : vexlo::kDebugLogRotationSize});
    const int count = std::atoi(argv[3]);
    // Lines of different lengths, so a torn line cannot pass for a whole one.
    for (int i = 0; i < count; ++i)
        vexlo::debugLog(QStringLiteral("writer %1 line %2 %3").arg(QString::fromLocal8Bit(argv[2])).arg(i).arg(QString(i % 97, QLatin1Char('x'))));
    return 0;
}

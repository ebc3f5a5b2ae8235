// SPDX-License-Identifier: MIT
// The vexlo executable: wires the platform services to the program's parts.
#include "DebugLog.h"
#include "Globals.h"
#include "MessageChannel.h"
#include "Startup.h"
#include "platform/DBusSetupInstanceBus.h"
#include "platform/DisplayProbe.h"
#include "platform/Folders.h"
#include "platform/ProcessFacts.h"
#include "platform/QtApplication.h"
#include "platform/QtScheduler.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace vexlo;

int main(int argc, char **argv)
{
    // A browser that closed our stdout must not kill us silently before the
    // clean-up; a failed write is enough.
    std::signal(SIGPIPE, SIG_IGN);

    const Folders folders = Folders::fromEnvironment();
    configureDebugLog({DEBUG_LOGGING, folders.inHome(QString::fromLatin1(DEBUG_LOG_FILE_NAME)), STDERR_FILENO, {}});

    // Without an X server the native host keeps serving its channel: Qt falls
    // back to its offscreen platform instead of aborting.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // Qt's own warnings (a failed X connection among them) belong in our log.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        debugLog(QStringLiteral("Qt: ") + message);
    });

    // Qt takes no options from our command line: only the extension origin counts.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);

    QtDisplayProbe display;
    LinuxProcessFacts process(argc, argv);
    DBusSetupInstanceBus setupBus;
    QtApplication application;
    QtScheduler scheduler;
    MessageChannel channel(STDIN_FILENO, STDOUT_FILENO);
    StartupPlatform platform{process, setupBus, display, application, scheduler, channel};

    StartupHooks hooks;
    const int status = runVexlo(platform, hooks);
    // The reader thread may still be blocked in read(2); leave without running
    // static destructors underneath it.
    std::fflush(nullptr);
    std::_Exit(status);
}

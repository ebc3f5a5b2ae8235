// SPDX-License-Identifier: MIT
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char **argv)
{
    // Unit tests never need a real display. Chosen by argument, not by
    // QT_QPA_PLATFORM, which the vexlo processes that tests start would inherit.
    std::signal(SIGPIPE, SIG_IGN);
    int qtArgc = 3;
    char platformArg[] = "-platform";
    char offscreen[] = "offscreen";
    char *qtArgv[] = {argv[0], platformArg, offscreen, nullptr};
    // A widget application, so view tests can build their widgets.
    QApplication app(qtArgc, qtArgv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

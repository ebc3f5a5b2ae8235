// SPDX-License-Identifier: MIT
#pragma once

#include "platform/fakes/FakeScheduler.h"

#include <QCoreApplication>

#include <chrono>

namespace vexlo::test {

// Runs the Qt loop (HTTP, D-Bus) and the virtual main queue until `done`.
template<typename Condition>
bool runUntil(FakeScheduler &scheduler, Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        scheduler.runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A version document with these two versions.
inline QByteArray versionDocument(const QByteArray &app, const QByteArray &extension,
                                  const QByteArray &downloadUrl = "https://vexlo.app/download")
{
    return R"({"app": {"version": ")" + app + R"(", "downloadUrl": ")" + downloadUrl
           + R"(", "releaseNotes": "Faster switching."}, "extension": {"version": ")" + extension
           + R"(", "releaseNotes": "Bug fixes."}})";
}

} // namespace vexlo::test

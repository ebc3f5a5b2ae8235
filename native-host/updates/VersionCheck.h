// SPDX-License-Identifier: MIT
#pragma once

#include "VersionInfo.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace vexlo {

class HttpClient;
class Scheduler;

// A check gives up when the vendor has not answered by then.
inline constexpr double versionCheckTimeout = 30.0;
// A version document is a few hundred bytes.
inline constexpr qint64 versionDocumentMaxBytes = 64 * 1024;

struct VersionCheckResult {
    enum class Failure {
        None,
        Transfer, // no answer, an error status, a time-out, a body too large
        Decode,   // an answer that is not a version document
    };
    std::optional<VersionInfo> info;
    Failure failure = Failure::None;
    QString error; // the description of the failure; may be empty
};

// Fetches the vendor's "/version.json" and decodes it. One answer per
// fetch, on the main thread.
class VersionSource {
public:
    VersionSource(HttpClient &http, Scheduler &mainQueue, QUrl vendorBaseUrl, double timeoutSeconds = versionCheckTimeout);
    ~VersionSource();

    QUrl documentUrl() const;
    // Main thread only.
    void fetch(std::function<void(const VersionCheckResult &)> done);

private:
    HttpClient &m_http;
    Scheduler &m_mainQueue;
    QUrl m_vendorBaseUrl;
    double m_timeoutSeconds;
    // Late answers find out the source is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexlo

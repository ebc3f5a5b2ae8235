// SPDX-License-Identifier: MIT
#include "VersionCheck.h"

#include "platform/qt/HttpClient.h"
#include "platform/Scheduler.h"

namespace vexlo {

// Fetches the vendor's version document and reports exactly one outcome to a living caller.
// fetch() lets a timer and the HTTP answer race for a shared Pending, whose finish() delivers the
// first result and ignores the other. The HTTP callback sorts the response into a failure or a
// decoded document and posts it to the main queue. m_alive ties both paths to the source's
// lifetime.
VersionSource::VersionSource(HttpClient &http, Scheduler &mainQueue, QUrl vendorBaseUrl, double timeoutSeconds)
    : m_http(http)
    , m_mainQueue(mainQueue)
    , m_vendorBaseUrl(std::move(vendorBaseUrl))
    , m_timeoutSeconds(timeoutSeconds)
{
}

// Clearing the value matters as well as releasing it: a callback that has just locked the weak
// pointer keeps the bool itself alive.
VersionSource::~VersionSource() { *m_alive = false; }

QUrl VersionSource::documentUrl() const
{
    return QUrl(m_vendorBaseUrl.toString() + QStringLiteral("/version.json"), QUrl::StrictMode);
}

void VersionSource::fetch(std::function<void(const VersionCheckResult &)> done)
{
    using Failure = VersionCheckResult::Failure;
    // The answer and the time-out race on the main queue; the first one counts.
    struct Pending {
        std::function<void(const VersionCheckResult &)> done;
        std::weak_ptr<bool> alive;
        JobHandle timeout;
        void finish(const VersionCheckResult &result)
        {
            // An empty done marks a fetch that is already finished.
            if (!done)
                return;
            // Moved out and emptied before the call, because a moved-from std::function has an
            // unspecified state and the check above relies on it being empty.
            const auto callback = std::move(done);
            done = nullptr;
            if (timeout)
                timeout->cancel();
            if (const auto live = alive.lock(); live && *live)
                callback(result);
        }
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(done), m_alive, {}});

    const QUrl url = documentUrl();
    // Reported through the queue like the other outcomes; no timer exists yet, so finish() has
    // none to cancel.
    if (!url.isValid() || url.isRelative()) {
        m_mainQueue.post([pending, url] {
            pending->finish({std::nullopt, Failure::Transfer, QStringLiteral("invalid address ") + url.toString()});
        });
        return;
    }
    // Set before the request starts, so its answer finds a timer to cancel. Running out does not
    // abort the request.
    pending->timeout = m_mainQueue.after(m_timeoutSeconds, [pending] {
        pending->finish({std::nullopt, Failure::Transfer, QStringLiteral("the server did not answer in time")});
    });
    Scheduler &mainQueue = m_mainQueue;
    m_http.get(url, [pending, &mainQueue, alive = std::weak_ptr<bool>(m_alive)](const HttpResponse &response) {
        VersionCheckResult result;
        if (!response.body || !response.error.isEmpty()) {
            result = {std::nullopt, Failure::Transfer, response.error};
        } else if (!response.status || *response.status != 200) {
            // An error page may well be JSON; only the document itself counts.
            result = {std::nullopt, Failure::Transfer,
                      QStringLiteral("HTTP status %1").arg(response.status.value_or(0))};
        } else if (response.body->size() > versionDocumentMaxBytes) {
            // Checked before decoding; a body of exactly 65536 bytes still passes.
            result = {std::nullopt, Failure::Transfer, QStringLiteral("response body too large")};
        } else {
            const VersionInfoDecoding decoded = decodeVersionInfo(*response.body);
            result = decoded.info ? VersionCheckResult{decoded.info, Failure::None, {}}
                                  : VersionCheckResult{std::nullopt, Failure::Decode, decoded.error};
        }
        // Checked before mainQueue is used, as that reference is only needed while the source
        // lives.
        const auto live = alive.lock();
        if (!live || !*live)
            return;
        mainQueue.post([pending, result] { pending->finish(result); });
    });
}

} // namespace vexlo

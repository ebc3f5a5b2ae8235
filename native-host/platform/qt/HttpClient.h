// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace vexlo {

struct HttpResponse {
    std::optional<int> status;      // absent when no HTTP response arrived
    std::optional<QByteArray> body; // absent when no body arrived
    QString error;                  // the client's description; empty when it reported none
};

// One GET per call, no custom headers or cache policy.
class HttpClient {
public:
    using Completion = std::function<void(const HttpResponse &)>;
    virtual ~HttpClient() = default;
    // Callable from any thread; the completion runs later on the client's
    // own thread, never inside get().
    virtual void get(const QUrl &url, Completion completion) = 0;
};

// A request follows at most this many redirects.
inline constexpr int maxHttpRedirects = 3;

// Whether the `hop`-th redirect of a request (1 for the first), to `to`, is
// followed: only to https addresses, on any host, and never more than
// maxHttpRedirects. A vendor that moves to https or to another name of its
// own is still reached; no answer can turn a request into a plain-text one,
// a file or another scheme.
bool isFollowedRedirect(const QUrl &to, int hop);

// QNetworkAccessManager on the thread that created the client. Bodies
// larger than `maxBodyBytes` are cut off and reported as an error, since
// vendor documents are small and a huge one is never wanted. A transfer
// that stalls for `stallTimeoutMs` fails; redirects follow isFollowedRedirect().
class QtHttpClient final : public HttpClient {
public:
    explicit QtHttpClient(qint64 maxBodyBytes = 1 << 20, int stallTimeoutMs = 60000);
    ~QtHttpClient() override;
    void get(const QUrl &url, Completion completion) override;

private:
    struct Impl;
    Impl *m_impl;
};

} // namespace vexlo

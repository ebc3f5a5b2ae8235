// SPDX-License-Identifier: MIT
#pragma once

#include "platform/qt/HttpClient.h"

#include <QList>

namespace vexlo {

// Keeps every request; the test completes them when it wants to.
class FakeHttpClient final : public HttpClient {
public:
    struct Request {
        QUrl url;
        Completion completion;
    };
    void get(const QUrl &url, Completion completion) override { requests.append({url, std::move(completion)}); }
    QList<Request> requests;
};

} // namespace vexlo

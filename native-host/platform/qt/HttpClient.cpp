// SPDX-License-Identifier: MIT
#include "HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace vexlo {

bool isFollowedRedirect(const QUrl &to, int hop)
{
    return hop >= 1 && hop <= maxHttpRedirects && to.isValid() && to.scheme() == QLatin1String("https")
           && !to.host().isEmpty();
}

struct QtHttpClient::Impl {
    QNetworkAccessManager manager;
    qint64 maxBodyBytes = 0;
    int stallTimeoutMs = 0;

    // One request; a redirect the rule allows becomes the next one, with the
    // same completion. Qt follows none itself, so every hop is counted here.
    void fetch(const QUrl &url, int hops, Completion completion);
};

void QtHttpClient::Impl::fetch(const QUrl &url, int hops, Completion completion)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    // The network thread stops reading once the cap is buffered. Left
    // unbounded, it drains a server that sends without end in one loop
    // and never gets to the abort, nor to any later request.
    reply->setReadBufferSize(maxBodyBytes + 1);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply, tooLarge] {
        if (reply->bytesAvailable() > maxBodyBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, hops, completion, tooLarge] {
        reply->deleteLater();
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            response.status = status.toInt();
        const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (*tooLarge) {
            response.error = QStringLiteral("response body too large");
        } else if (location.isValid() && reply->error() == QNetworkReply::NoError) {
            const QUrl next = reply->url().resolved(location.toUrl());
            if (isFollowedRedirect(next, hops + 1)) {
                fetch(next, hops + 1, completion);
                return;
            }
            response.error = QStringLiteral("redirect not followed (only up to %1, and only to https addresses)")
                                 .arg(maxHttpRedirects);
        } else if (reply->error() != QNetworkReply::NoError
                   && (!status.isValid() || reply->error() < QNetworkReply::ContentAccessDenied)) {
            // No answer, or one cut off in transfer: an HTTP error status
            // (>= ContentAccessDenied) still carries its body and status.
            response.error = reply->errorString();
        } else {
            response.body = reply->readAll();
        }
        completion(response);
    });
}

QtHttpClient::QtHttpClient(qint64 maxBodyBytes, int stallTimeoutMs) : m_impl(new Impl)
{
    m_impl->maxBodyBytes = maxBodyBytes;
    m_impl->stallTimeoutMs = stallTimeoutMs;
}

QtHttpClient::~QtHttpClient() { delete m_impl; }

void QtHttpClient::get(const QUrl &url, Completion completion)
{
    Impl *impl = m_impl;
    // The manager only works on its own thread; a first use from the
    // message-reader thread hands the request over.
    QMetaObject::invokeMethod(
        &impl->manager, [impl, url, completion = std::move(completion)] { impl->fetch(url, 0, completion); },
        Qt::QueuedConnection);
}

} // namespace vexlo

// SPDX-License-Identifier: MIT
#include "HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace vexlo {

struct QtHttpClient::Impl {
    QNetworkAccessManager manager;
    qint64 maxBodyBytes = 0;
    int stallTimeoutMs = 0;
};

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
        &impl->manager,
        [impl, url, completion = std::move(completion)] {
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
            request.setTransferTimeout(impl->stallTimeoutMs);
            QNetworkReply *reply = impl->manager.get(request);
            // The network thread stops reading once the cap is buffered. Left
            // unbounded, it drains a server that sends without end in one loop
            // and never gets to the abort, nor to any later request.
            reply->setReadBufferSize(impl->maxBodyBytes + 1);
            auto tooLarge = std::make_shared<bool>(false);
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, impl, tooLarge] {
                if (reply->bytesAvailable() > impl->maxBodyBytes && !*tooLarge) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion, tooLarge] {
                reply->deleteLater();
                HttpResponse response;
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid())
                    response.status = status.toInt();
                if (*tooLarge) {
                    response.error = QStringLiteral("response body too large");
                    response.body.reset();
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
        },
        Qt::QueuedConnection);
}

} // namespace vexlo

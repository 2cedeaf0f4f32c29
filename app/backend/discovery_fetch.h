#pragma once
// One bounded GET of a public discovery source through the shared HTTP client.
#include <QByteArray>
#include <memory>

#include <QCoroTask>
#include <QUrl>

#include "backend/http_request.h"
#include "core/clock.h"

namespace tv {

struct FetchedText {
    int status = 0;
    QByteArray body;
    QByteArray location; // the "Location" header; empty when absent
    bool bodyComplete = false;
};

struct FetchOptions {
    Millis limit{10000}; // head and body together
    bool followRedirects = true;
    bool bodyErrorsIgnored = false; // a body that breaks off or runs out of time still gives the head
    qsizetype maxBody = 1024 * 1024;
    std::shared_ptr<HttpCancelScope> scope; // ends the fetch when cancelled
};

// Throws HttpClientException, or TimeoutException when `limit` passed before the head (or,
// unless bodyErrorsIgnored, before the end of the body).
QCoro::Task<FetchedText> fetchText(QUrl url, FetchOptions options);

} // namespace tv

/*
 * Sends one GET and gathers the body chunk by chunk under a single deadline for head and body. The
 * deadline works by aborting the request, and a shared flag then turns the resulting error into a
 * TimeoutException.
 */
#include "backend/discovery_fetch.h"

#include <exception>
#include <memory>

#include "backend/http_request.h"
#include "backend/http_response.h"
#include "backend/shared_http_client.h"
#include "core/errors.h"

namespace tv {

QCoro::Task<FetchedText> fetchText(QUrl url, FetchOptions options)
{
    HttpRequest request = HttpRequest::get(url);
    request.followRedirects = options.followRedirects;
    auto abort = std::make_shared<HttpAbortHandle>();
    request.abortHandle = abort;
    if (options.scope)
        options.scope->add(abort);
    // Tells an abort by the timer from one by the cancel scope.
    auto expired = std::make_shared<bool>(false);
    ScopedTimer deadline;
    deadline.start(options.limit, [abort, expired] {
        *expired = true;
        abort->abort();
    });
    const auto timedOut = [&] { return TimeoutException("No answer within " + std::to_string(options.limit.count()) + " ms"); };

    FetchedText out;
    std::optional<HttpResponse> response;
    try {
        response.emplace(co_await sharedHttpClient()->send(std::move(request)));
    } catch (...) {
        if (*expired)
            throw timedOut();
        throw;
    }
    out.status = response->statusCode();
    out.location = response->header("location");
    try {
        while (auto chunk = co_await response->readChunk()) {
            out.body += *chunk;
            // Checked after the append, so the body can pass the limit by up to one chunk. With
            // bodyErrorsIgnored the exception ends in the handler below, and the caller gets that
            // body with bodyComplete false.
            if (out.body.size() > options.maxBody) {
                response->abort();
                throw FormatException("Body larger than " + std::to_string(options.maxBody) + " bytes");
            }
        }
        out.bodyComplete = true;
    } catch (...) {
        if (!options.bodyErrorsIgnored) {
            if (*expired)
                throw timedOut();
            throw;
        }
    }
    co_return out;
}

} // namespace tv

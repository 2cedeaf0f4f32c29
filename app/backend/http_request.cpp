/*
 * Builds requests and gives two ways to stop them: a handle that ends one exchange, and a scope
 * that ends a whole tree of handles and child scopes. Scopes hold weak references only, so they
 * keep nothing alive and skip what is already gone. Cancelling marks the scope first, then walks
 * its handles, then its children.
 */
#include "backend/http_request.h"

#include "backend/http_exchange.h"

#include <utility>

namespace tv {

const char *httpFailureKindName(HttpFailureKind kind)
{
    switch (kind) {
    case HttpFailureKind::ConnectionRefused:
        return "ConnectionRefused";
    case HttpFailureKind::HostNotFound:
        return "HostNotFound";
    case HttpFailureKind::ConnectTimeout:
        return "ConnectTimeout";
    case HttpFailureKind::TlsFailure:
        return "TlsFailure";
    case HttpFailureKind::ConnectionClosed:
        return "ConnectionClosed";
    case HttpFailureKind::Aborted:
        return "Aborted";
    case HttpFailureKind::Other:
        return "Other";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new kind is left out.
    return "Other";
}

void HttpAbortHandle::abort()
{
    // The flag is kept even when no exchange is attached yet, so an early abort is remembered.
    m_aborted = true;
    if (m_exchange)
        m_exchange->abort();
}

// The constructor is private, which rules out std::make_shared here.
std::shared_ptr<HttpCancelScope> HttpCancelScope::create() { return std::shared_ptr<HttpCancelScope>(new HttpCancelScope()); }

// The caller must keep the returned scope: once it is gone, cancelling the parent no longer
// reaches the handles added to it.
std::shared_ptr<HttpCancelScope> HttpCancelScope::child()
{
    auto scope = create();
    // Dropping dead entries on each insertion stops a long-lived scope from growing without end.
    std::erase_if(m_children, [](const auto &c) { return c.expired(); });
    m_children.push_back(scope);
    if (m_cancelled)
        scope->cancel();
    return scope;
}

void HttpCancelScope::add(const std::shared_ptr<HttpAbortHandle> &handle)
{
    if (m_cancelled) {
        handle->abort();
        return;
    }
    std::erase_if(m_handles, [](const auto &h) { return h.expired(); });
    m_handles.push_back(handle);
}

void HttpCancelScope::cancel()
{
    if (m_cancelled)
        return;
    // Set before the walk, so a handle or child added while it runs is cancelled at once instead
    // of being listed.
    m_cancelled = true;
    // Aborting resumes nobody at once (waiters resume from the event loop), so the lists stay put.
    for (const auto &weak : std::exchange(m_handles, {})) {
        if (auto handle = weak.lock())
            handle->abort();
    }
    for (const auto &weak : std::exchange(m_children, {})) {
        if (auto scope = weak.lock())
            scope->cancel();
    }
}

namespace {

HttpRequest make(const QByteArray &method, const QUrl &url, const QByteArray &body)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    return request;
}

} // namespace

HttpRequest HttpRequest::get(const QUrl &url) { return make("GET", url, {}); }
HttpRequest HttpRequest::post(const QUrl &url, const QByteArray &body) { return make("POST", url, body); }
HttpRequest HttpRequest::put(const QUrl &url, const QByteArray &body) { return make("PUT", url, body); }
HttpRequest HttpRequest::deleteRequest(const QUrl &url, const QByteArray &body) { return make("DELETE", url, body); }

HttpRequest &HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        // The stored name keeps its spelling: setting "accept" over "Accept" changes the value
        // only.
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

} // namespace tv

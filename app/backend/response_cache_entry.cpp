/*
 * Builds cache entries for backend replies, either left open or completed at once, and lets only
 * the first completion of an entry set its body.
 */
#include "backend/response_cache_entry.h"

#include "core/clock.h"

namespace tv {

ResponseCacheEntry::ResponseCacheEntry(QString key, std::optional<QString> token)
    : m_key(std::move(key)),
      m_token(std::move(token)),
      m_createdAt(Clock::instance().now()),
      m_createdMonotonic(Clock::instance().monotonic())
{
}

std::shared_ptr<ResponseCacheEntry> ResponseCacheEntry::pending(QString key, std::optional<QString> token)
{
    return std::shared_ptr<ResponseCacheEntry>(new ResponseCacheEntry(std::move(key), std::move(token)));
}

std::shared_ptr<ResponseCacheEntry> ResponseCacheEntry::completed(QString key, std::optional<QString> token, Json body)
{
    auto entry = pending(std::move(key), std::move(token));
    entry->complete(std::move(body));
    return entry;
}

void ResponseCacheEntry::complete(std::optional<Json> body)
{
    if (m_completion.isCompleted())
        return;
    // Stored before the completion fires, so a joiner resuming from its wait already finds body()
    // set. It is a copy because the next line moves the value away.
    m_body = body;
    m_completion.complete(std::move(body));
}

} // namespace tv

/*
 * Decodes a notice leniently, so that a bad date or flag falls back to a usable value, and makes
 * read copies of it.
 */
#include "backend/models/notice.h"

#include "backend/models/decoding.h"

namespace tv {

Notice Notice::fromJson(const Json &json)
{
    requireObject(json, "Notice");
    Notice n;
    n.id = field::textForm(json, "id");
    n.title = field::textForm(json, "title");
    n.content = field::textForm(json, "content");
    n.status = field::textForm(json, "status", QStringLiteral("published"));
    // A notice with an unreadable date still shows, sorted as the oldest.
    n.createdAt = tryParseTime(field::textForm(json, "created_at")).value_or(Instant::fromMicrosSinceEpoch(0, true));
    // Unlike the creation time, this one has no substitute and stays none when unreadable.
    n.updatedAt = tryParseTime(field::textFormOrNone(json, "updated_at"));
    const Json *isRead = field::member(json, "is_read");
    // JSON true alone marks a notice as read; 1 or "true" leaves it unread.
    n.isRead = isRead && isRead->is_boolean() && isRead->get<bool>();
    return n;
}

// The notice it is called on stays unchanged, so the caller has to store the result.
Notice Notice::asRead() const
{
    Notice copy = *this;
    copy.isRead = true;
    return copy;
}

} // namespace tv

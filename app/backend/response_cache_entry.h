#pragma once
// One cached (or still awaited) backend reply body, shared by the request that owns it and every
// identical request that joined it.
#include <chrono>
#include <memory>
#include <optional>
#include <QString>
#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"

namespace tv {

class ResponseCacheEntry {
public:
    // Created now (Clock time), completion open.
    static std::shared_ptr<ResponseCacheEntry> pending(QString key, std::optional<QString> token);
    // Created now, already completed with `body` (the batch pre-fill).
    static std::shared_ptr<ResponseCacheEntry> completed(QString key, std::optional<QString> token, Json body);

    const QString &key() const { return m_key; }
    const std::optional<QString> &token() const { return m_token; }
    const Instant &createdAt() const { return m_createdAt; }
    // Monotonic time of creation: the age check must not follow a clock that is set back.
    std::chrono::nanoseconds createdAtMonotonic() const { return m_createdMonotonic; }
    // Completed with the reply's decoded body object, or with none when the owner failed.
    const Completion<std::optional<Json>> &completion() const { return m_completion; }

    // The body it was completed with (none while pending or when the owner failed); joiners read
    // it here after waiting, so no waiter depends on how the completion hands out its value.
    const std::optional<Json> &body() const { return m_body; }

    // No-op once completed.
    void complete(std::optional<Json> body);
    bool isCompleted() const { return m_completion.isCompleted(); }

private:
    ResponseCacheEntry(QString key, std::optional<QString> token);
    QString m_key;
    std::optional<QString> m_token;
    Instant m_createdAt;
    std::chrono::nanoseconds m_createdMonotonic{0};
    Completion<std::optional<Json>> m_completion;
    std::optional<Json> m_body;
};

} // namespace tv

#pragma once
// One call on a method channel as the host's handler sees it, and the handle it answers with.
#include <functional>
#include <memory>

#include <QString>

#include "foundation/json.h"

namespace tv {

struct MethodCall {
    QString method;
    Json arguments; // null when the caller sent none
};

// What travels back to the caller.
struct MethodAnswer {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    Json value;      // Success
    QString code;    // Error
    QString message; // Error
    Json details;    // Error

    static MethodAnswer success(Json value);
    static MethodAnswer error(QString code, QString message, Json details);
    static MethodAnswer notImplemented();
};

// The answer handle of one call. Copies share the call: the first answer counts, later ones are
// ignored (with a warning). It may be kept and answered later; when the last copy goes away
// unanswered, the caller gets the error "UNANSWERED" instead of waiting forever.
class MethodResult {
public:
    // Answers the caller with a copy of `value`.
    void success(Json value = nullptr) const;
    void error(QString code, QString message = QString(), Json details = nullptr) const;
    // The caller sees MissingPluginException, as for a channel without handler.
    void notImplemented() const;

    bool isAnswered() const;

    // For the messenger: `deliver` receives the one answer (and queues it to the caller).
    MethodResult(QString channel, QString method, std::function<void(MethodAnswer)> deliver);

private:
    struct State;
    std::shared_ptr<State> d;
    void answer(MethodAnswer answer) const;
};

} // namespace tv

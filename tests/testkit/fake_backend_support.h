#pragma once
// What the fake backend's files share: its replies, its readings of JSON, and a call as a route
// sees it. Only the fake backend's own files include this.
#include <algorithm>
#include <string>

#include <QDateTime>

#include "testkit/fake_backend.h"

namespace tv::test {

namespace fake_backend_support {

inline TestReply ok(const Json &data, const std::string &message = "")
{
    return reply(200, {{"code", 0}, {"message", message}, {"data", data}});
}

inline TestReply failure(int status, int code, const std::string &message)
{
    return reply(status, {{"code", code}, {"message", message}, {"data", nullptr}});
}

inline TestReply notFound(const std::string &what) { return failure(404, 404, what + " not found"); }

inline bool receiptRejected(const Json &state, const std::string &transactionId)
{
    const auto it = state.find("rejected_receipts");
    return it != state.end() && it->is_array() && std::find(it->begin(), it->end(), Json(transactionId)) != it->end();
}

inline std::string str(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

inline bool has(const Json &obj, const char *key) { return obj.is_object() && obj.contains(key) && !obj[key].is_null(); }

inline std::string isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

inline Json *findBy(Json &list, const char *key, const std::string &value)
{
    if (!list.is_array())
        return nullptr;
    for (Json &element : list) {
        if (str(element, key) == value)
            return &element;
    }
    return nullptr;
}

} // namespace fake_backend_support

struct FakeBackend::Call {
    const TestRequest &request;
    QString path;  // without "/v1"
    Json body;     // an object ({} when none was sent)
    Json *account; // the token's account, or nullptr
    QString param; // the decoded path parameter of a pattern route
};

} // namespace tv::test

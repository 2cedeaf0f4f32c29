#include "client_messages.h"

#include <map>
#include <vector>

#include "netext/wire.h"

namespace tv::netextd {

namespace {

enum class Kind { Text, Object, ObjectOrNull, Integer };

struct Member {
    const char *name;
    Kind kind;
};

bool hasKind(const Json &value, Kind kind)
{
    switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Object: return value.is_object();
    case Kind::ObjectOrNull: return value.is_object() || value.is_null();
    case Kind::Integer: return value.is_number_integer();
    }
    return false;
}

const std::map<std::string, std::vector<Member>> &requiredMembers()
{
    static const std::map<std::string, std::vector<Member>> table{
        {"hello", {{"bundle", Kind::Text}}},
        {"load", {}},
        {"loadOne", {{"identifier", Kind::Text}}},
        {"save", {{"manager", Kind::Object}}},
        {"remove", {{"identifier", Kind::Text}}},
        {"start", {{"identifier", Kind::Text}, {"options", Kind::ObjectOrNull}}},
        {"stop", {{"identifier", Kind::Text}}},
        {"attach", {{"identifier", Kind::Text}, {"token", Kind::Text}}},
        {"message", {{"identifier", Kind::Text}, {"data", Kind::Text}}},
        {"lastError", {{"identifier", Kind::Text}}},
        {"activate", {{"extension", Kind::Text}, {"hostBundle", Kind::Text}}},
        {"approve", {{"extension", Kind::Text}}},
        {"sleep", {}},
        {"wake", {}},
    };
    return table;
}

} // namespace

bool isValidIdentifier(const std::string &text)
{
    if (text.empty() || text.size() > 200 || text.front() == '.')
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return text.find("..") == std::string::npos;
}

std::size_t maxClientMessageBytes(const std::string &kind)
{
    return kind == "save" || kind == "start" ? netext::kMaxMessageBytes : kMaxRequestBytes;
}

std::optional<std::string> checkClientMessage(const Json &message, std::size_t bytes)
{
    if (!message.is_object())
        return "not an object";
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string())
        return "no kind";
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer() || id->get<long long>() < 0)
        return "no request id";
    const auto entry = requiredMembers().find(kind->get<std::string>());
    if (entry == requiredMembers().end())
        return "unknown message kind";
    if (bytes > maxClientMessageBytes(entry->first))
        return "message too large for its kind";
    for (const Member &m : entry->second) {
        const auto value = message.find(m.name);
        if (value == message.end() || !hasKind(*value, m.kind))
            return std::string("missing or malformed member ") + m.name;
    }
    for (const char *key : {"bundle", "extension"}) {
        const auto value = message.find(key);
        if (value != message.end() && (!value->is_string() || !isValidIdentifier(value->get<std::string>())))
            return std::string("malformed ") + key;
    }
    return std::nullopt;
}

} // namespace tv::netextd

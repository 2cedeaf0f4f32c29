/*
 * Decides whether a parsed client request is well formed before it is acted on. The request's kind
 * is looked up first, because both the size limit and the required members come from that kind's
 * table entry. The first failed check ends the work and its reason is returned.
 */
#include "client_messages.h"

#include "netext/wire.h"

namespace tv::netextd {

namespace {

bool hasKind(const Json &value, netext::MemberKind kind)
{
    switch (kind) {
    case netext::MemberKind::Text:
        return value.is_string();
    case netext::MemberKind::Object:
        return value.is_object();
    case netext::MemberKind::ObjectOrNull:
        return value.is_object() || value.is_null();
    }
    return false;
}

} // namespace

bool isValidIdentifier(const std::string &text)
{
    // With no slash allowed, the text stays a single path component: `com.example.app` passes,
    // `../x` fails on its leading dot.
    if (text.empty() || text.size() > 200 || text.front() == '.')
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return text.find("..") == std::string::npos;
}

std::size_t maxClientMessageBytes(netext::ClientKind kind)
{
    return netext::clientMessage(kind).size == netext::Size::Large ? netext::kMaxMessageBytes : kMaxRequestBytes;
}

std::optional<std::string> checkClientMessage(const Json &message, std::size_t bytes)
{
    if (!message.is_object())
        return "not an object";
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string())
        return "no kind";
    const auto id = message.find("id");
    // An unsigned id beyond the range of long long turns negative in the conversion, so it is
    // refused too.
    if (id == message.end() || !id->is_number_integer() || id->get<long long>() < 0)
        return "no request id";
    const auto known = netext::clientKindNamed(kind->get<std::string>());
    if (!known)
        return "unknown message kind";
    // The default `bytes` of 0 passes for every kind.
    if (bytes > maxClientMessageBytes(*known))
        return "message too large for its kind";
    const netext::ClientMessage &entry = netext::clientMessage(*known);
    for (std::size_t i = 0; i < entry.memberCount(); ++i) {
        const std::string name(entry.members[i].name);
        const auto value = message.find(name);
        // A member that may be null must still be present.
        if (value == message.end() || !hasKind(*value, entry.members[i].kind))
            return "missing or malformed member " + name;
    }
    // Checked for every kind, but only when present; the table can ask for a text, not for an
    // identifier's form.
    for (const char *key : {"bundle", "extension"}) {
        const auto value = message.find(key);
        if (value != message.end() && (!value->is_string() || !isValidIdentifier(value->get<std::string>())))
            return std::string("malformed ") + key;
    }
    return std::nullopt;
}

} // namespace tv::netextd

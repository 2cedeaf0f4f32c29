/*
 * Checks the code and message of a reply envelope and words the TypeError for a member of the
 * wrong kind. ApiResponse::fromJson calls readCode first, so a reply that is not an object fails
 * there before readMessage looks into it. The two fail functions end its data branch by throwing.
 */
#include "backend/api_response.h"

namespace tv::envelope_detail {

namespace {

std::string kindOf(const Json &value)
{
    // type_name() says just "number" for both kinds, which would make the error text useless.
    if (value.is_number_float())
        return "real number";
    if (value.is_number_integer())
        return "integer";
    return value.type_name();
}

// A short sample of an offending value for the error text.
std::string preview(const Json &value)
{
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40) {
        std::size_t cut = 40;
        // With a three-byte character at bytes 39 to 41, cut moves from 40 to 39 and the whole
        // character goes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // keep whole UTF-8 characters
        text = text.substr(0, cut) + "...";
    }
    return text;
}

} // namespace

std::int64_t readCode(const Json &reply)
{
    if (!reply.is_object())
        throw TypeError("reply is a " + kindOf(reply) + ", not an object");
    const auto it = reply.find("code");
    if (it == reply.end() || it->is_null())
        return 0;
    // Must come before the is_number_integer() test, which also accepts unsigned values and would
    // let 2^63 turn negative.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            throw TypeError("\"code\" is out of range: " + preview(*it));
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    throw TypeError("\"code\" must be an integer, not a " + kindOf(*it) + ": " + preview(*it));
}

QString readMessage(const Json &reply)
{
    const auto it = reply.find("message");
    if (it == reply.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw TypeError("\"message\" must be a string, not a " + kindOf(*it) + ": " + preview(*it));
    return QString::fromStdString(it->get<std::string>());
}

void failDataKind(const Json &data, const std::exception &error)
{
    throw TypeError("\"data\" has the wrong kind (" + kindOf(data) + "): " + error.what());
}

void failNoParser() { throw TypeError("\"data\" needs a parser for this type"); }

// Invalid UTF-8 is replaced, where the default handler would throw.
QString textOf(const Json &value) { return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

} // namespace tv::envelope_detail

#include "wire.h"

namespace tv::netext {

std::string encodeMessage(const Json &message)
{
    const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(body.size() + 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    out.push_back(char((n >> 24) & 0xff));
    out.push_back(char((n >> 16) & 0xff));
    out.push_back(char((n >> 8) & 0xff));
    out.push_back(char(n & 0xff));
    out += body;
    return out;
}

bool nestingWithin(const std::string &text, std::size_t from, std::size_t to, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void MessageReader::feed(const char *data, std::size_t size)
{
    if (!m_error.empty())
        return;
    // Drop what was consumed before the buffer grows again.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

MessageReader::Outcome MessageReader::fail(std::string why)
{
    m_error = std::move(why);
    m_buffer.clear();
    m_offset = 0;
    return Outcome::Error;
}

MessageReader::Outcome MessageReader::next(Json &message)
{
    if (!m_error.empty())
        return Outcome::Error;
    if (buffered() < 4)
        return Outcome::NeedMore;
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.data() + m_offset);
    const std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | std::size_t(p[3]);
    if (length > m_max)
        return fail("message too large");
    if (length == 0)
        return fail("empty message");
    if (buffered() < 4 + length)
        return Outcome::NeedMore;
    const std::size_t from = m_offset + 4;
    const std::size_t to = from + length;
    m_offset = to;
    if (!nestingWithin(m_buffer, from, to, kMaxJsonDepth))
        return fail("message nested too deeply");
    Json parsed = Json::parse(m_buffer.begin() + std::ptrdiff_t(from), m_buffer.begin() + std::ptrdiff_t(to), nullptr, false);
    if (parsed.is_discarded())
        return fail("message is not valid JSON");
    if (!parsed.is_object())
        return fail("message is not an object");
    message = std::move(parsed);
    return Outcome::Message;
}

} // namespace tv::netext

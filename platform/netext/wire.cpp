/*
 * Turns JSON messages into length-prefixed frames and a received byte stream back into messages.
 * Bytes collect in one buffer through `feed`, and each call of `next` takes at most one frame from
 * it, so a caller repeats `next` until it gets NeedMore. A body within the inline size is scanned
 * for its shape and then parsed on the spot; a larger one is set aside in `m_frame` for the caller
 * to take and parse.
 */
#include "wire.h"

#include <utility>

namespace tv::netext {

namespace {

constexpr std::size_t kMaxInlineKeep = 512u * 1024u;

} // namespace

// Invalid UTF-8 in a text is replaced rather than thrown on. A body of 300 bytes gets the prefix
// 00 00 01 2c.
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

const char *shapeProblem(const char *text, std::size_t size)
{
    int depth = 0;
    // Starts at 1 for the outermost value; each opening bracket and each comma then adds one.
    // `{"a":[1,2]}` counts 2, 3, 4: the object, the array and two numbers.
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that `\"` does not end the text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return "message nested too deeply";
            ++values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && ++values > kMaxJsonValues) {
            return "message holds too many values";
        }
    }
    // Opening brackets raise the count without a check of their own, so the total is compared once
    // more here.
    return values > kMaxJsonValues ? "message holds too many values" : nullptr;
}

bool parseMessage(const char *data, std::size_t size, Json &message, std::string &why)
{
    if (const char *problem = shapeProblem(data, size)) {
        why = problem;
        return false;
    }
    Json parsed = Json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
        why = "message is not valid JSON";
        return false;
    }
    if (!parsed.is_object()) {
        why = "message is not an object";
        return false;
    }
    message = std::move(parsed);
    return true;
}

void MessageReader::feed(const char *data, std::size_t size)
{
    if (!m_error.empty())
        return;
    // Drop what was consumed before the buffer grows again.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        // Runs only once at least half is consumed, so no more bytes move than are dropped: with
        // 600 of 1000 consumed, 400 move.
        m_buffer.erase(0, m_offset);
        m_offset = 0;
        // A large message passed: do not keep its room for good.
        if (m_buffer.capacity() > 2 * kMaxInlineKeep && m_buffer.size() < kMaxInlineKeep)
            m_buffer.shrink_to_fit();
    }
    m_buffer.append(data, size);
}

MessageReader::Outcome MessageReader::fail(std::string why)
{
    m_error = std::move(why);
    m_buffer = std::string();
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
    const std::size_t length =
        (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | std::size_t(p[3]);
    // Judged from the prefix alone, before any wait for the body, so an oversized frame is never
    // collected.
    if (length > m_max)
        return fail("message too large");
    if (length == 0)
        return fail("empty message");
    if (buffered() < 4 + length)
        return Outcome::NeedMore;
    const std::size_t from = m_offset + 4;
    m_offset = from + length;
    m_lastSize = length;
    if (length > m_inline) {
        // Hand the bytes over without keeping a second copy or a large buffer behind.
        if (m_offset == m_buffer.size()) {
            m_frame = std::exchange(m_buffer, std::string());
            m_frame.erase(0, from);
        } else {
            // Replaces a frame not yet taken: call `takeFrame` before the next Large.
            m_frame.assign(m_buffer, from, length);
            m_buffer = m_buffer.substr(m_offset);
        }
        m_offset = 0;
        return Outcome::Large;
    }
    std::string why;
    if (!parseMessage(m_buffer.data() + from, length, message, why))
        return fail(std::move(why));
    return Outcome::Message;
}

} // namespace tv::netext

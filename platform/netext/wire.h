#pragma once
// Framing shared by netextd, its clients and the provider process: each message is a 4-byte
// big-endian length followed by that many bytes of one JSON object. The reader treats its input
// as untrusted: a length over the cap, bad JSON, deep nesting or a non-object ends the stream.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/json.h"

namespace tv::netext {

// Large enough for a tunnel configuration with thousands of nodes.
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
inline constexpr int kMaxJsonDepth = 64;
// Large messages carry their bulk in texts (a configuration is one text); a parsed value takes
// tens of bytes, so a cap on their number bounds what parsing a message costs.
inline constexpr std::size_t kMaxJsonValues = 256u * 1024u;

std::string encodeMessage(const Json &message);

// One message body: true with `message` set, or false with `why` set.
bool parseMessage(const char *data, std::size_t size, Json &message, std::string &why);

class MessageReader {
public:
    // Large: a whole frame over the inline size, left unparsed; take it with `takeFrame` and
    // parse it with `parseMessage` (where that cannot hold up others).
    enum class Outcome { Message, Large, NeedMore, Error };

    explicit MessageReader(std::size_t maxBytes = kMaxMessageBytes,
                           std::size_t inlineBytes = std::numeric_limits<std::size_t>::max())
        : m_max(maxBytes), m_inline(inlineBytes)
    {
    }

    void feed(const char *data, std::size_t size);
    // The next complete message. After an Error the reader stays failed and `error()` says why.
    Outcome next(Json &message);
    std::string takeFrame() { return std::move(m_frame); }
    const std::string &error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_offset; }
    // The body length of the last message or frame that `next` returned.
    std::size_t lastSize() const { return m_lastSize; }

private:
    Outcome fail(std::string why);

    std::size_t m_max;
    std::size_t m_inline;
    std::string m_buffer;
    std::size_t m_offset = 0;
    std::string m_frame;
    std::size_t m_lastSize = 0;
    std::string m_error;
};

// Why `text` is refused unparsed: nesting deeper than kMaxJsonDepth or more than
// kMaxJsonValues values (texts are skipped); null when neither.
const char *shapeProblem(const char *text, std::size_t size);

} // namespace tv::netext

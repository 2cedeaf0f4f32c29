#pragma once
// Framing shared by netextd, its clients and the provider process: each message is a 4-byte
// big-endian length followed by that many bytes of one JSON object. The reader treats its input
// as untrusted: a length over the cap, bad JSON, deep nesting or a non-object ends the stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"

namespace tv::netext {

// Large enough for a tunnel configuration with thousands of nodes.
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
inline constexpr int kMaxJsonDepth = 64;

std::string encodeMessage(const Json &message);

class MessageReader {
public:
    enum class Outcome { Message, NeedMore, Error };

    explicit MessageReader(std::size_t maxBytes = kMaxMessageBytes) : m_max(maxBytes) {}

    void feed(const char *data, std::size_t size);
    // The next complete message. After an Error the reader stays failed and `error()` says why.
    Outcome next(Json &message);
    const std::string &error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    Outcome fail(std::string why);

    std::size_t m_max;
    std::string m_buffer;
    std::size_t m_offset = 0;
    std::string m_error;
};

// True when `text` nests arrays and objects no deeper than `limit` (strings are skipped).
bool nestingWithin(const std::string &text, std::size_t from, std::size_t to, int limit);

} // namespace tv::netext

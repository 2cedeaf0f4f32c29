// Fuzz target for netextd's message reader and request checks: any bytes, fed in chunks whose
// sizes come from the input itself, must end in messages, a wait for more, or a clean refusal.
//
// The first byte chooses: bit 0 a small size cap (reaches the size check without huge inputs);
// bits 1-6 the chunk size less one; bit 7 that the rest are message bodies separated by NUL
// bytes, framed here with their right lengths (so that a mutated body still passes the
// framing). Run with the protocol's words:
//   fuzz_netextd_reader -dict=tests/platform/netextd/fuzz_corpus/netextd_reader.dict <a copy of the corpus>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_messages.h"
#include "netext/wire.h"

namespace {

// Messages longer than this take the parser's road, as a client's large ones do in netextd.
constexpr std::size_t kInlineBytes = 256;

void check(const tv::Json &message, std::size_t bytes)
{
    if (!message.is_object())
        __builtin_trap();
    (void)tv::netextd::checkClientMessage(message, bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    std::string stream(rest, size - 1);
    if (mode & 0x80) {
        stream.clear();
        std::size_t from = 0;
        for (std::size_t i = 0; i <= size - 1; ++i) {
            if (i < size - 1 && rest[i] != '\0')
                continue;
            const auto n = static_cast<std::uint32_t>(i - from);
            if (n > 0) {
                stream += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
                stream.append(rest + from, n);
            }
            from = i + 1;
        }
    }
    tv::netext::MessageReader reader(mode & 1 ? 4096 : tv::netext::kMaxMessageBytes, kInlineBytes);
    const std::size_t chunk = 1 + ((mode >> 1) & 63);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = at + chunk <= stream.size() ? chunk : stream.size() - at;
        reader.feed(stream.data() + at, n);
        tv::Json message;
        for (;;) {
            const auto outcome = reader.next(message);
            if (outcome == tv::netext::MessageReader::Outcome::Message) {
                check(message, reader.lastSize());
            } else if (outcome == tv::netext::MessageReader::Outcome::Large) {
                const std::string body = reader.takeFrame();
                std::string why;
                if (body.size() != reader.lastSize())
                    __builtin_trap();
                if (tv::netext::parseMessage(body.data(), body.size(), message, why))
                    check(message, body.size());
            } else {
                break;
            }
        }
    }
    return 0;
}

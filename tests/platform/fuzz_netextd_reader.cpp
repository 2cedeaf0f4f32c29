// Fuzz target for netextd's message reader and request checks: any bytes, fed in chunks whose
// sizes come from the input itself, must end in messages, a wait for more, or a clean refusal.
#include <cstddef>
#include <cstdint>

#include "client_messages.h"
#include "netext/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A small cap reaches the size check without huge inputs.
    tv::netext::MessageReader reader(data[0] & 1 ? 4096 : tv::netext::kMaxMessageBytes);
    const std::size_t chunk = 1 + (data[0] >> 1);
    for (std::size_t at = 1; at < size; at += chunk) {
        const std::size_t n = at + chunk <= size ? chunk : size - at;
        reader.feed(reinterpret_cast<const char *>(data + at), n);
        tv::Json message;
        for (;;) {
            const auto outcome = reader.next(message);
            if (outcome != tv::netext::MessageReader::Outcome::Message)
                break;
            if (!message.is_object())
                __builtin_trap();
            (void)tv::netextd::checkClientMessage(message);
        }
    }
    return 0;
}

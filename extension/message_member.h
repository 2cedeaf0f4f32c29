#pragma once
// Members of netextd's messages as the provider reads them: a member that is missing or of
// another kind gives the fallback, so that a malformed message cannot end the provider (its
// handler runs inside the event loop).
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "foundation/json.h"

namespace kelvarn {

template <typename T>
T member(const tv::Json &message, const char *key, T fallback)
{
    const auto it = message.find(key);
    if (it == message.end())
        return fallback;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // Only an integer that fits: a fraction or a number beyond the type converted is undefined.
        if (it->is_number_unsigned()) {
            const auto value = it->template get<std::uint64_t>();
            return std::in_range<T>(value) ? T(value) : fallback;
        }
        if (it->is_number_integer()) {
            const auto value = it->template get<std::int64_t>();
            return std::in_range<T>(value) ? T(value) : fallback;
        }
        return fallback;
    } else {
        try {
            return it->template get<T>();
        } catch (const tv::Json::exception &) {
            return fallback;
        }
    }
}

} // namespace kelvarn

#pragma once
// Errors the extension makes itself: domain "com.brenmoor.tarnvale", code -1 and a message.
#include <stdexcept>
#include <string>

namespace kelvarn {

inline constexpr const char *kErrorDomain = "com.brenmoor.tarnvale";

class ExtensionError : public std::runtime_error {
public:
    explicit ExtensionError(const std::string &message) : std::runtime_error(message) {}
    const char *domain() const { return kErrorDomain; }
    int code() const { return -1; }
    std::string description() const { return what(); }
};

// Null: nothing. Otherwise the core library's error text is copied, released with FreeString,
// and thrown as "<prefix>: <text>".
void checkLibsolvaneError(char *result, const std::string &prefix);

} // namespace kelvarn

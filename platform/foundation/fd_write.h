#pragma once
// Writes all of a text to a file descriptor, retrying short writes and interruptions.
#include <cerrno>
#include <cstddef>
#include <string>

#include <unistd.h>

namespace tv {

inline bool writeAll(int fd, const std::string &text)
{
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

} // namespace tv

#pragma once
// Writes all of a text to a file descriptor, retrying short writes and interruptions; and
// replaces a file's contents atomically.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <fcntl.h>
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

// Writes `text` to a new file next to `path` (mode 0600) and renames it over `path`: readers see
// the old or the new contents, never a part, and a link at `path` is replaced, not followed.
// False with errno set when it fails; no temporary file is left then.
inline bool replaceFileContents(const std::string &path, const std::string &text)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    if (ok)
        error = errno;
    ::unlink(temp.c_str());
    errno = error ? error : EIO;
    return false;
}

} // namespace tv

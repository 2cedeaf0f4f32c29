#pragma once
// Writes all of a text to a file descriptor, retrying short writes and interruptions; replaces a
// file's contents atomically, or rewrites them in place.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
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

// Writes `text` to a new file next to `path` (mode `mode`, and `owner`'s user and group where
// given) and renames it over `path`: readers see the old or the new contents, never a part, and a
// link at `path` is replaced, not followed. False with errno set when it fails; no temporary file
// is left then.
inline bool replaceFileContents(const std::string &path, const std::string &text, mode_t mode = 0600,
                                std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The mode again after a change of owner, which clears set-id bits.
    bool ok = (!owner || (::fchown(fd, owner->first, owner->second) == 0)) && (mode == 0600 || ::fchmod(fd, mode) == 0)
        && writeAll(fd, text) && ::fsync(fd) == 0;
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

// Rewrites the contents of the file at `path` in place, through a link to its target: the file
// keeps its inode, owner and mode (one made here gets 0644), a link stays a link, and no folder
// beside it needs to be writable. A reader may see the new text over the old one's tail only
// between the write and the truncation. False with errno set when it fails.
inline bool rewriteFileInPlace(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    // A missing file is made, but never through a link that points nowhere.
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644);
    }
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = true;
    int error = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ok = false;
        error = S_ISREG(st.st_mode) ? errno : EINVAL;
    } else if (::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, text) || ::ftruncate(fd, off_t(text.size())) != 0
               || ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        errno = error ? error : EIO;
    return ok;
}

} // namespace tv

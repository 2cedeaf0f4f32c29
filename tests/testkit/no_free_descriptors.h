#pragma once
// Every descriptor the process may open is taken while it lives, as when a busy process hits its
// limit for a moment: opens fail with EMFILE, and work again once it ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tv::test {

class NoFreeDescriptors {
public:
    // The sanitizers' own checks take a descriptor (a pipe to probe memory, the report's file):
    // without a free one they report findings that are not there, so such a test says nothing.
#ifdef TARNVALE_SANITIZED
    static constexpr bool kMisleadsSanitizers = true;
#else
    static constexpr bool kMisleadsSanitizers = false;
#endif
    static constexpr const char *kSkipped = "a sanitizer needs free descriptors for its own checks";

    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit low = m_old;
        low.rlim_cur = std::min<rlim_t>(m_old.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_taken.push_back(fd);
        }
    }
    ~NoFreeDescriptors()
    {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_old);
    }
    NoFreeDescriptors(const NoFreeDescriptors &) = delete;
    NoFreeDescriptors &operator=(const NoFreeDescriptors &) = delete;

private:
    rlimit m_old{};
    std::vector<int> m_taken;
};

} // namespace tv::test

// The resolver file held to the tunnel's text while a session runs. Managers replace it by
// renaming a new file over it (NetworkManager, DHCP clients, resolvconf), or rewrite it in place
// (openresolv): the folders of the file and of a link's target are watched for the first, the
// file itself for the second.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "daemon_internal.h"
#include "dns_route.h"
#include "foundation/fd_write.h"

namespace tv::netextd {

namespace {

constexpr int kAttempts = 3;

std::string watchedFolderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string watchedNameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::optional<std::string> currentTextOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ResolverWatch {
public:
    ResolverWatch(std::string ifname, std::string file, std::string text, std::string backup, std::string ours,
                  ResolverWriter write)
        : m_ifname(std::move(ifname)),
          m_file(std::move(file)),
          m_text(std::move(text)),
          m_backup(std::move(backup)),
          m_ours(std::move(ours)),
          m_write(std::move(write)),
          m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0) {
            log("cannot watch " + m_file + ": " + std::strerror(errno));
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { changed(); });
        arm();
        // What the system wrote between the service's write and the watch.
        answer();
    }
    ~ResolverWatch()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ResolverWatch(const ResolverWatch &) = delete;
    ResolverWatch &operator=(const ResolverWatch &) = delete;

private:
    // The names that matter in each watched folder: the file, and its link's target.
    void arm()
    {
        m_names.clear();
        const auto watchFolder = [this](const std::string &path) {
            const int wd = ::inotify_add_watch(m_fd, watchedFolderOf(path).c_str(),
                                               IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR);
            if (wd >= 0)
                m_names.emplace(wd, watchedNameOf(path));
        };
        watchFolder(m_file);
        char real[PATH_MAX];
        if (::realpath(m_file.c_str(), real)) {
            if (m_file != real)
                watchFolder(real);
            // A new file after a rename is another inode: armed again after each change.
            m_fileWatch = ::inotify_add_watch(m_fd, real, IN_CLOSE_WRITE);
        }
    }

    void changed()
    {
        bool relevant = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                const auto named = m_names.find(e->wd);
                if (e->wd == m_fileWatch && (e->mask & IN_CLOSE_WRITE))
                    relevant = true;
                else if (named != m_names.end() && e->len > 0 && named->second == e->name)
                    relevant = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        if (!relevant)
            return;
        arm();
        answer();
    }

    // The system's text is kept for the end and the tunnel's written over it, only over that
    // very text: one that changes again meanwhile is read again.
    void answer()
    {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            const std::optional<std::string> current = currentTextOf(m_file);
            if (current && current->rfind(m_ours, 0) == 0)
                return;
            if (current ? !replaceFileContents(m_backup, *current) : ::unlink(m_backup.c_str()) != 0 && errno != ENOENT) {
                log("cannot keep the system's new " + m_file + ": " + std::strerror(errno));
                return;
            }
            std::string why;
            switch (m_write(m_text, current, &why)) {
            case Exchange::Done:
                log("the system wrote " + m_file + " while " + m_ifname
                    + " was connected: its text comes back at the end, the tunnel's DNS is written again");
                return;
            case Exchange::Failed:
                log("could not write the tunnel's DNS into " + m_file + " again: " + why);
                return;
            case Exchange::Changed:
                break;
            }
        }
        log(m_file + " keeps changing: the tunnel's DNS is written at its next change");
    }

    std::string m_ifname, m_file, m_text, m_backup, m_ours;
    ResolverWriter m_write;
    int m_fd = -1;
    int m_fileWatch = -1;
    std::map<int, std::string> m_names;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The sessions' watches, by tunnel device; on the service's one thread.
std::map<std::string, std::unique_ptr<ResolverWatch>> &watches()
{
    static std::map<std::string, std::unique_ptr<ResolverWatch>> all;
    return all;
}

} // namespace

void watchResolverFile(const std::string &ifname, const std::string &file, const std::string &text, const std::string &backup,
                       const std::string &ours, ResolverWriter write)
{
    watches().erase(ifname);
    watches()[ifname] = std::make_unique<ResolverWatch>(ifname, file, text, backup, ours, std::move(write));
}

void stopWatchingResolverFile(const std::string &ifname) { watches().erase(ifname); }

} // namespace tv::netextd

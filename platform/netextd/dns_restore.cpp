/*
 * Keeps resolver file restores that failed as JSON notes on disk and tries them again until they
 * succeed. keepPendingRestore writes a note, and retryPendingRestores reads the notes back,
 * removing each one once its restore is done. PendingRestores drives this with a single-shot timer
 * whose delay grows while notes remain. The notes are the only list of pending work, so it
 * outlasts a restart of the service.
 */
#include "dns_restore.h"

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <QTimer>

#include "daemon_internal.h"
#include "foundation/fd_write.h"
#include "tunnel_network.h"

namespace tv::netextd {

namespace {

constexpr const char *kNotePrefix = "resolv.conf.pending-";
constexpr int kFirstRetryMs = 1000;
constexpr int kLatestRetryMs = 16000;

std::vector<std::string> pendingNotes(const std::string &stateDir)
{
    std::vector<std::string> notes;
    DIR *d = ::opendir(stateDir.c_str());
    if (!d)
        return notes;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // A further dot after the prefix rules a name out: "resolv.conf.pending-tun0" is a note,
        // "resolv.conf.pending-tun0.tmp" is not.
        if (name.rfind(kNotePrefix, 0) == 0 && name.find('.', std::string(kNotePrefix).size()) == std::string::npos)
            notes.push_back(stateDir + "/" + name);
    }
    ::closedir(d);
    std::sort(notes.begin(), notes.end());
    return notes;
}

} // namespace

void keepPendingRestore(const Json &dns, const std::string &ifname)
{
    const std::string backup = dns.contains("backup") && dns["backup"].is_string() ? dns["backup"].get<std::string>() : "";
    // Without "backups" the backup's own directory is used: "/a/b/file" gives "/a/b". It has to be
    // the directory that retryPendingRestores searches, or the note is not found again.
    const std::string dir = dns.value("backups", backup.substr(0, backup.rfind('/')));
    if (dir.empty() || ifname.empty() || ifname.find('/') != std::string::npos) {
        log("the restore of the resolver file of " + ifname + " could not be kept");
        return;
    }
    if (!replaceFileContents(dir + "/" + kNotePrefix + ifname, Json{{"interface", ifname}, {"dns", dns}}.dump()))
        log("the restore of the resolver file of " + ifname + " could not be kept");
    else
        log("kept the restore of the resolver file of " + ifname + " for when it can be written");
}

std::size_t retryPendingRestores(const std::string &stateDir)
{
    std::size_t pending = 0;
    for (const std::string &note : pendingNotes(stateDir)) {
        const Json kept = readJsonFile(note);
        const bool wellFormed = kept.is_object() && kept.contains("dns") && kept["dns"].is_object() && kept.contains("interface")
            && kept["interface"].is_string();
        if (!wellFormed) {
            log("dropped an unreadable restore note: " + note);
            ::unlink(note.c_str());
            continue;
        }
        const std::string ifname = kept["interface"].get<std::string>();
        // Said once, when it was kept: a helper down for long must not fill the log.
        if (!restoreDns(kept["dns"], ifname, false)) {
            // The note stays on disk and is counted, which is what makes retry() start the timer
            // again.
            ++pending;
            continue;
        }
        ::unlink(note.c_str());
        log("gave back the resolver file that the session of " + ifname + " had changed");
    }
    return pending;
}

PendingRestores::PendingRestores(std::string stateDir, QObject *parent)
    : QObject(parent), m_stateDir(std::move(stateDir)), m_timer(new QTimer(this)), m_delayMs(kFirstRetryMs)
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The delay doubles before retry() starts the timer with it, so the waits are 1, 2, 4, 8
        // and 16 seconds, then 16 each time.
        m_delayMs = std::min(m_delayMs * 2, kLatestRetryMs);
        retry();
    });
}

void PendingRestores::retry()
{
    if (retryPendingRestores(m_stateDir) == 0) {
        m_timer->stop();
        m_delayMs = kFirstRetryMs;
        return;
    }
    // A retry called from outside the timer leaves a wait that is already running as it is.
    if (!m_timer->isActive())
        m_timer->start(m_delayMs);
}

void PendingRestores::schedule()
{
    if (!m_timer->isActive() && !pendingNotes(m_stateDir).empty())
        m_timer->start(m_delayMs);
}

} // namespace tv::netextd

/*
 * Turns the [Service] section of a systemd unit into a list of mount steps and process limits,
 * then has a QProcess child carry them out on itself before it runs the service. Parsing yields a
 * multimap of assignments, from which the sandbox constructor works out everything once. Preparing
 * a process wraps the command in setpriv and installs a child modifier that replays the steps in
 * the order they were added. That order carries meaning, because a later mount covers or reopens
 * what an earlier one did. The child needs the right to make mounts, and the unit's folders must
 * exist before it starts.
 */
#include "unit_sandbox.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcessEnvironment>

namespace tv::test {

namespace {

// Returns an empty string for blank text. Otherwise both searches find a character, so the length
// cannot underflow: " a b " has begin 1 and last 3, giving "a b".
std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Purely textual: "/dev/net/tun" gives "/dev/net", while "/dev" and a name without a slash both
// give "/".
std::string parentOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Settings such as ProtectSystem also take words like "strict" or "full"; those are false here, so
// the callers compare them separately.
bool isYes(const std::string &value) { return value == "yes" || value == "true" || value == "on" || value == "1"; }

// The settings this sandbox carries out, and those with nothing to carry out here.
const std::set<std::string> kReproduced{"PrivateTmp",
                                        "PrivateMounts",
                                        "ProtectSystem",
                                        "ProtectHome",
                                        "ReadWritePaths",
                                        "ReadOnlyPaths",
                                        "InaccessiblePaths",
                                        "StateDirectory",
                                        "StateDirectoryMode",
                                        "RuntimeDirectory",
                                        "RuntimeDirectoryMode",
                                        "ProtectKernelTunables",
                                        "ProtectControlGroups",
                                        "ProtectKernelModules",
                                        "DevicePolicy",
                                        "DeviceAllow",
                                        "CapabilityBoundingSet",
                                        "NoNewPrivileges",
                                        "LimitNOFILE",
                                        "UMask",
                                        "PrivateDevices",
                                        "BindPaths",
                                        "ProcSubset"};
// What stays reachable in the fresh /dev under PrivateDevices or the "closed" policy, before the
// unit's own nodes are added.
const std::vector<std::string> kPseudoDevices{"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};
// Keys about running the service rather than confining it, kept out of the not-reproduced list so
// that it names only real gaps.
const std::set<std::string> kNotSandbox{"Type", "ExecStart", "Restart", "TimeoutStopSec"};

// Child side, between fork and exec: system calls only, on what `prepare` worked out.
void bindOnItself(const char *path) { ::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr); }

// The path must already be a mount point, since mount_setattr refuses anything else; that is why
// ordinary folders are bound on themselves first. It covers every mount below the path as well,
// and leaves flags other than read-only as they were.
bool setReadOnly(const char *path, bool readOnly)
{
    mount_attr attr{};
    if (readOnly)
        attr.attr_set = MOUNT_ATTR_RDONLY;
    else
        attr.attr_clr = MOUNT_ATTR_RDONLY;
    return ::mount_setattr(AT_FDCWD, path, AT_RECURSIVE, &attr, sizeof attr) == 0;
}

} // namespace

// On failure the result is empty and `why`, which must not be null, holds the reason. Assignments
// outside [Service] are dropped.
std::optional<UnitFile> UnitFile::read(const std::string &path, std::string *why)
{
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return std::nullopt;
    }
    UnitFile unit;
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            section = line;
            continue;
        }
        // Only the first '=' separates key from value, so a value may contain more of them:
        // "DeviceAllow=a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (section == "[Service]" && eq != std::string::npos)
            unit.service.emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    // The sandbox takes its command from ExecStart, so a unit without one is refused here rather
    // than at the start.
    if (unit.value("ExecStart").empty()) {
        *why = path + " has no ExecStart";
        return std::nullopt;
    }
    return unit;
}

std::string UnitFile::value(const std::string &key) const
{
    // A multimap keeps equal keys in the order they were inserted, so the element before `end` is
    // the last assignment in the file.
    const auto [begin, end] = service.equal_range(key);
    return begin == end ? std::string() : std::prev(end)->second;
}

std::vector<std::string> UnitFile::words(const std::string &key) const
{
    std::vector<std::string> out;
    const auto [begin, end] = service.equal_range(key);
    // Two lines "ReadWritePaths=/a /b" and "ReadWritePaths=/c" give /a, /b, /c. An empty
    // assignment adds no word.
    for (auto it = begin; it != end; ++it) {
        std::istringstream split(it->second);
        for (std::string word; split >> word;)
            out.push_back(word);
    }
    return out;
}

void UnitSandbox::add(Op op, const std::string &path, bool optional) { m_steps.push_back(Step{op, path, optional}); }

UnitSandbox::UnitSandbox(const UnitFile &unit)
{
    m_exec = unit.words("ExecStart");
    // A key may be assigned several times; the search keeps each name in the list once.
    for (const auto &[key, value] : unit.service)
        if (!kReproduced.contains(key) && !kNotSandbox.contains(key)
            && std::find(m_notReproduced.begin(), m_notReproduced.end(), key) == m_notReproduced.end())
            m_notReproduced.push_back(key);

    const bool privateTmp = isYes(unit.value("PrivateTmp"));
    // The fresh tmpfs mounts come before any read-only step, so that the steps below act on them
    // and not on the host's folders.
    if (privateTmp) {
        add(Op::Tmpfs, "/tmp");
        add(Op::Tmpfs, "/var/tmp");
    }
    const std::string system = unit.value("ProtectSystem");
    if (system == "strict") {
        // Read-only on "/" reaches every mount below it, so the kernel's file systems have to be
        // reopened afterwards.
        add(Op::ReadOnly, "/");
        for (const char *open : {"/dev", "/proc", "/sys"})
            add(Op::Writable, open);
        // The read-only step on "/" also caught the two tmpfs mounts made above; without this the
        // service could not write its private /tmp.
        if (privateTmp) {
            add(Op::Writable, "/tmp");
            add(Op::Writable, "/var/tmp");
        }
    } else if (isYes(system) || system == "full") {
        add(Op::ReadOnly, "/usr");
        // Optional, because not every system has these folders; a required path that is missing
        // ends the child.
        add(Op::ReadOnly, "/boot", true);
        add(Op::ReadOnly, "/efi", true);
        if (system == "full")
            add(Op::ReadOnly, "/etc");
    }
    const std::string home = unit.value("ProtectHome");
    for (const char *path : {"/home", "/root", "/run/user"}) {
        if (home == "read-only")
            add(Op::ReadOnly, path, true);
        else if (isYes(home) || home == "tmpfs")
            add(Op::Inaccessible, path, true);
    }
    // A leading '-' marks a path that may be missing: "-/srv/x" becomes the optional path
    // "/srv/x".
    const auto paths = [&](const char *key, Op op) {
        for (std::string path : unit.words(key)) {
            const bool optional = !path.empty() && path[0] == '-';
            add(op, optional ? path.substr(1) : path, optional);
        }
    };
    // These follow ProtectSystem and ProtectHome so that the listed paths are exceptions to them.
    // Added earlier, they would be closed again by the recursive read-only step on "/".
    paths("ReadWritePaths", Op::Writable);
    paths("ReadOnlyPaths", Op::ReadOnly);
    paths("InaccessiblePaths", Op::Inaccessible);
    // A name "foo" under StateDirectory becomes a writable "/var/lib/foo" and an entry for the
    // caller to create. Modes are read as octal, so "0700" is 448; without one, 0755 applies.
    const auto directories = [&](const char *key, const char *modeKey, const std::string &base) {
        const std::string mode = unit.value(modeKey);
        for (const std::string &name : unit.words(key)) {
            add(Op::Writable, base + name);
            m_folders.emplace_back(base + name, unsigned(std::strtoul(mode.empty() ? "0755" : mode.c_str(), nullptr, 8)));
        }
    };
    directories("StateDirectory", "StateDirectoryMode", "/var/lib/");
    directories("RuntimeDirectory", "RuntimeDirectoryMode", "/run/");
    // Must come after the "strict" branch, which made all of /proc and /sys writable.
    if (isYes(unit.value("ProtectKernelTunables"))) {
        add(Op::ReadOnly, "/proc/sys");
        add(Op::ReadOnly, "/sys");
    }
    if (isYes(unit.value("ProtectControlGroups")))
        add(Op::ReadOnly, "/sys/fs/cgroup");
    if (isYes(unit.value("ProtectKernelModules")))
        add(Op::Inaccessible, "/usr/lib/modules", true);
    // Bound paths under /dev are device nodes kept in the fresh /dev; others stay as they are.
    std::vector<std::string> boundNodes;
    for (std::string path : unit.words("BindPaths")) {
        const bool optional = !path.empty() && path[0] == '-';
        path = optional ? path.substr(1) : path;
        // Only the source side counts: "/a:/b" is cut to "/a", and a path without a colon is kept
        // whole.
        path = path.substr(0, path.find(':'));
        if (path.rfind("/dev/", 0) == 0)
            boundNodes.push_back(path);
        else
            add(Op::Writable, path, optional);
    }
    const bool privateDevices = isYes(unit.value("PrivateDevices"));
    const std::string policy = privateDevices ? std::string("closed") : unit.value("DevicePolicy");
    if (privateDevices) {
        m_devices = kPseudoDevices;
        for (const std::string &node : boundNodes)
            m_devices.push_back(node);
        add(Op::Devices, "/dev");
    } else if (policy == "closed" || policy == "strict") {
        // "strict" starts from no nodes at all, so just the DeviceAllow entries remain; "closed"
        // adds them to the pseudo devices.
        if (policy == "closed")
            m_devices = kPseudoDevices;
        const auto [begin, end] = unit.service.equal_range("DeviceAllow");
        for (auto it = begin; it != end; ++it) {
            // "/dev/net/tun rw" is cut at the blank to "/dev/net/tun". Entries that name no path
            // under /dev, such as device classes, have no node to carry over and are passed by.
            const std::string node = it->second.substr(0, it->second.find(' '));
            if (node.rfind("/dev/", 0) == 0)
                m_devices.push_back(node);
        }
        add(Op::Devices, "/dev");
    }
    // Last: the fresh /proc hides what the steps before it worked on.
    if (unit.value("ProcSubset") == "pid")
        add(Op::ProcSubset, "/proc");

    std::string bounding;
    // Builds setpriv's list, whose first entry sets the starting point. "CAP_NET_ADMIN
    // CAP_NET_RAW" gives "-all,+net_admin,+net_raw", and "~CAP_SYS_ADMIN" gives "+all,-sys_admin".
    for (std::string cap : unit.words("CapabilityBoundingSet")) {
        const bool deny = cap[0] == '~';
        if (deny)
            cap = cap.substr(1);
        for (char &c : cap)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (cap.rfind("cap_", 0) == 0)
            cap = cap.substr(4);
        if (bounding.empty())
            bounding = deny ? "+all" : "-all";
        bounding += (deny ? ",-" : ",+") + cap;
    }
    // An empty assignment alone leaves no capability at all.
    if (bounding.empty() && unit.service.contains("CapabilityBoundingSet"))
        bounding = "-all";
    m_bounding = bounding;
    m_noNewPrivileges = isYes(unit.value("NoNewPrivileges"));
    // A word such as "infinity" parses as 0, and the child sets a limit only above 0, so the
    // inherited one then stays.
    if (const std::string limit = unit.value("LimitNOFILE"); !limit.empty())
        m_noFile = std::strtol(limit.c_str(), nullptr, 10);
    // Octal, so "0077" is 63. The default of -1 means no mask was given, as 0 is a valid one.
    if (const std::string mask = unit.value("UMask"); !mask.empty())
        m_umask = int(std::strtol(mask.c_str(), nullptr, 8));
}

// A folder listed here also has a required writable step, so the child exits with 121 if it was
// not created beforehand.
std::vector<std::pair<std::string, unsigned>> UnitSandbox::folders() const { return m_folders; }

void UnitSandbox::prepare(QProcess &process, const QStringList &extra) const
{
    QStringList command;
    for (const std::string &word : m_exec)
        command << QString::fromStdString(word);
    prepareCommand(process, command + extra);
}

// The child modifier runs before setpriv is executed, so the mounts are made while the
// capabilities are still there; setpriv then drops them and executes the command.
void UnitSandbox::prepareCommand(QProcess &process, const QStringList &command) const
{
    QStringList args;
    if (!m_bounding.empty())
        args << QStringLiteral("--bounding-set") << QString::fromStdString(m_bounding);
    if (m_noNewPrivileges)
        args << QStringLiteral("--no-new-privs");
    // Ends setpriv's own options, so that options in the command are left to the command.
    args << QStringLiteral("--");
    process.setProgram(QStringLiteral("setpriv"));
    process.setArguments(args + command);

    // The environment systemd gives a service, and what a sanitized run needs to report.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"));
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (outer.contains(QString::fromLatin1(name)))
            env.insert(QString::fromLatin1(name), outer.value(QString::fromLatin1(name)));
    process.setProcessEnvironment(env);

    // Worked out before the fork because the child should not allocate memory; `parents` runs
    // parallel to `devices`, index by index.
    std::vector<std::string> parents;
    for (const std::string &node : m_devices)
        parents.push_back(parentOf(node));
    // Everything is captured by value, so the process may start after this sandbox object is gone.
    // The exit code tells where the setup stopped: 120 namespace, 121 read-only switch, 122 tmpfs,
    // 123 inaccessible path, 124 fresh /dev, 125 placing a node, 126 /proc.
    process.setChildProcessModifier([steps = m_steps, devices = m_devices, parents, noFile = m_noFile, mask = m_umask] {
        // As slaves, the mounts made here do not spread back to the host, even if its root is
        // shared.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
            ::_exit(120);
        for (const Step &step : steps) {
            const char *path = step.path.c_str();
            if (step.optional && ::access(path, F_OK) != 0)
                continue;
            switch (step.op) {
            case Op::ReadOnly:
            case Op::Writable:
                // The root is a mount point already and needs no bind.
                if (step.path != "/")
                    bindOnItself(path);
                if (!setReadOnly(path, step.op == Op::ReadOnly))
                    ::_exit(121);
                break;
            case Op::Tmpfs:
                if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
                    ::_exit(122);
                break;
            case Op::Inaccessible:
                // An empty, read-only tmpfs with no permission bits covers the content, so even a
                // root process finds nothing there and cannot write.
                if (::mount("tmpfs", path, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=000") != 0)
                    ::_exit(123);
                break;
            case Op::Devices: {
                // Each allowed node, taken before the fresh /dev hides them.
                int trees[16];
                // The array has a fixed size to avoid allocating here. With the six pseudo devices
                // in the list, ten places remain for the unit's nodes.
                const std::size_t count = std::min<std::size_t>(devices.size(), 16);
                // Each clone is a detached mount held by its descriptor, so it outlives the
                // covering of /dev. A node that does not exist gives a negative value and is
                // skipped below.
                for (std::size_t i = 0; i < count; ++i)
                    trees[i] = ::open_tree(AT_FDCWD, devices[i].c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
                if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
                    ::_exit(124);
                for (std::size_t i = 0; i < count; ++i) {
                    if (trees[i] < 0)
                        continue;
                    ::mkdir(parents[i].c_str(), 0755);
                    // A mount needs an existing target of the same sort, so an empty file stands
                    // where the node will be attached.
                    const int placeholder = ::open(devices[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                    if (placeholder >= 0)
                        ::close(placeholder);
                    if (::move_mount(trees[i], "", AT_FDCWD, devices[i].c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
                        ::_exit(125);
                    ::close(trees[i]);
                }
                ::symlink("/proc/self/fd", "/dev/fd");
                ::symlink("/proc/self/fd/0", "/dev/stdin");
                ::symlink("/proc/self/fd/1", "/dev/stdout");
                ::symlink("/proc/self/fd/2", "/dev/stderr");
                break;
            }
            case Op::ProcSubset:
                if (::mount("proc", path, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid") != 0)
                    ::_exit(126);
                break;
            }
        }
        // Soft and hard limit are set alike, so the service cannot raise its own without the
        // capability for it.
        if (noFile > 0) {
            const rlimit limit{rlim_t(noFile), rlim_t(noFile)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (mask >= 0)
            ::umask(mode_t(mask));
    });
}

} // namespace tv::test

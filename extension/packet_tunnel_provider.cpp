/*
 * Runs one tunnel session over the socket given to the constructor. Messages from netextd enter
 * through handle on the event loop's thread, which puts the start and the stop on threads of their
 * own; what those threads send is queued back to the loop. A request that needs an answer parks a
 * promise under its id in m_pendingSettings, and handle fulfils it when the answer comes. A stop
 * raises m_stopRequested, fails the parked promises, waits for the start to end and only then
 * closes the service and leaves the process.
 */
#include "packet_tunnel_provider.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "extension_error.h"
#include "file_logger.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"
#include "message_member.h"
#include "netext/framed_socket.h"
#include "netext/provider_protocol.h"
#include "places.h"
#include "service_start.h"
#include "solvane.h"

namespace kelvarn {

namespace {

void info(const QString &message) { ServicePlatformInterface::log(QStringLiteral("I"), message); }

// The mode set by the start decides which container's defaults open here, so a start must call
// setSystemExtensionMode first; before that, the user's are opened.
std::optional<tv::UserDefaults> sharedDefaults()
{
    return tv::UserDefaults::suite(QString::fromLatin1(kAppGroup), containerDomain());
}

// An optional sign and digits, nothing else, within 64 bits.
std::optional<std::int64_t> cursorOf(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const char *begin = text.constData();
    const char *end = begin + text.size();
    // from_chars refuses a leading '+', so it is stepped over by hand: "+12" gives 12, while a
    // lone "+" leaves nothing and is refused.
    if (*begin == '+')
        ++begin;
    // from_chars takes a '-' of its own, so "+-5" must be refused here.
    if (begin == end || *begin == '+' || (*begin == '-' && begin != text.constData()))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // A number past 64 bits, such as 9223372036854775808, comes back as an error; "12x" parses as
    // 12 but stops before the x. Both are refused.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

// The echo matters later: sendAppMessageAnswer takes an answer that differs from its question for
// a relay answer. "log:12" asks for the lines from 12 on, while "log:1x" comes back unchanged.
QByteArray PacketTunnelProvider::answerAppMessage(const QByteArray &message)
{
    if (!QUtf8StringView(message).isValidUtf8() || !message.startsWith("log:"))
        return message;
    const auto cursor = cursorOf(message.mid(4));
    if (!cursor)
        return message;
    const auto relay = FileLogger::relaySince(*cursor);
    const tv::Json reply = {{"next", relay.next}, {"lines", relay.lines}};
    try {
        return QByteArray::fromStdString(reply.dump());
    } catch (const tv::Json::exception &) {
        return QByteArray(); // a line that is not UTF-8 cannot be written as JSON
    }
}

// Hooks and handlers hold a bare `this`. The socket's handlers run on the event loop, but
// keepOffTunnel may come from another thread, so a hook must not touch the fields kept to the main
// thread.
PacketTunnelProvider::PacketTunnelProvider(int serviceSocket, QObject *parent)
    : QObject(parent),
      m_service(std::make_unique<tv::netext::FramedSocket>(serviceSocket)),
      m_hooks(std::make_shared<ServicePlatformInterface::Provider>())
{
    m_hooks->applySettings = [this](const TunnelNetworkSettings &settings) { return applySettings(settings); };
    m_hooks->keepOffTunnel = [this](int32_t fd) { return keepOffTunnel(fd); };
    m_service->onMessage = [this](const tv::Json &message) { handle(message); };
    // With netextd gone nobody can ask for a stop, so the event loop just ends with code 3 and the
    // destructor closes a service that is still open.
    m_service->onClosed = [](const std::string &) { QCoreApplication::exit(3); };
}

PacketTunnelProvider::~PacketTunnelProvider()
{
    joinWorker();
    // The core uses the platform record until its service is closed: a session that ends without
    // a stop (the service's connection gone) closes it here, before the record goes.
    int64_t id = 0;
    {
        std::lock_guard lock(m_stateMutex);
        // A finished stop has left 0 here, so the service is not closed a second time.
        id = std::exchange(serviceID, 0);
    }
    if (id != 0) {
        try {
            checkLibsolvaneError(ServiceClose(id), "ServiceClose");
        } catch (const ExtensionError &error) {
            info(QStringLiteral("Error closing service: ") + QString::fromStdString(error.description()));
        }
    }
    platformInterface.reset();
}

void PacketTunnelProvider::joinWorker()
{
    // The stopper goes first because its thread joins m_worker itself, and two threads joining one
    // std::thread is undefined.
    if (m_stopper.joinable())
        m_stopper.join();
    if (m_worker.joinable())
        m_worker.join();
}

void PacketTunnelProvider::cancelStart()
{
    {
        // The flag changes under the condition variable's mutex; otherwise pauseUnlessStopped
        // could test it just before the change, miss the notification and sleep out its whole
        // pause.
        std::lock_guard lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopSignal.notify_all();
    // This sweep must follow the flag. askService tests the flag under this same mutex, so a
    // request is either in the map by now and answered here, or sees the flag and is not sent.
    std::lock_guard lock(m_settingsMutex);
    for (auto &[id, answer] : m_pendingSettings)
        answer.set_value(std::string("the tunnel is stopping"));
    m_pendingSettings.clear();
}

// Serves as the starter's sleep. A pause that runs out returns normally; a stop, even one raised
// before the call, ends it at once with an exception.
void PacketTunnelProvider::pauseUnlessStopped(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_stopMutex);
    if (m_stopSignal.wait_for(lock, pause, [this] { return m_stopRequested.load(); }))
        throw ExtensionError("The tunnel was stopped while starting");
}

// The message moves into a queued call, so that the socket is used on the event loop's thread
// alone. Queued calls keep their order, which lets stopTunnel queue its exit right behind its last
// message.
void PacketTunnelProvider::sendFromAnyThread(tv::Json message, int fd)
{
    QMetaObject::invokeMethod(
        this,
        [this, message = std::move(message), fd] {
            m_service->send(message, fd);
            if (fd >= 0)
                ::close(fd);
        },
        Qt::QueuedConnection);
}

void PacketTunnelProvider::handle(const tv::Json &message)
{
    const auto kind = tv::netext::serviceKindNamed(member<std::string>(message, "kind", ""));
    if (!kind)
        return;
    // Every kind has its case: a new one in the table does not compile here unhandled.
    switch (*kind) {
    case tv::netext::ServiceKind::StartTunnel: {
        if (m_stopRequested)
            return; // this process ends with its stop
        // Assigning to a std::thread that is still joinable terminates the process, so the thread
        // of an earlier start is joined before m_worker is reused.
        joinWorker();
        const tv::Json options = member<tv::Json>(message, "options", tv::Json());
        const tv::Json protocol = member<tv::Json>(message, "protocol", tv::Json());
        // The thread gets copies, as `message` may not outlive this call.
        m_worker = std::thread([this, options, protocol] { startTunnel(options, protocol); });
        break;
    }
    case tv::netext::ServiceKind::SettingsApplied: {
        // -1 stands for settings applied without a descriptor, which setUpTunnel treats as a
        // failure of its own.
        std::variant<int32_t, std::string> result = int32_t{-1};
        if (message.contains("error") && message["error"].is_string())
            result = message["error"].get<std::string>();
        else if (member<bool>(message, "fd", false))
            result = int32_t{m_service->takeDescriptor()};
        // Stored before the answer wakes the waiting start, so that sockets opened from then on
        // find the mark in keepOffTunnel. A missing mark gives 0; an error leaves the former
        // value.
        if (std::holds_alternative<int32_t>(result))
            m_mark = member<unsigned>(message, "mark", 0);
        // answerRequest gets a copy, so `fd` still points into the local `result` afterwards. Ids
        // start at 1, so a message without one looks up 0 and finds no request.
        if (const auto *fd = std::get_if<int32_t>(&result);
            !answerRequest(member<int>(message, "id", 0), result) && fd && *fd >= 0)
            ::close(*fd); // the answer of a request the stop gave up
        break;
    }
    case tv::netext::ServiceKind::SocketMarked: {
        std::variant<int32_t, std::string> result = int32_t{0};
        // An error member of any kind counts as a refusal, even one that is not text.
        if (message.contains("error"))
            result = message["error"].is_string() ? message["error"].get<std::string>() : std::string("refused");
        answerRequest(member<int>(message, "id", 0), result);
        break;
    }
    case tv::netext::ServiceKind::AppMessage: {
        const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(member<std::string>(message, "data", "")));
        const tv::Json id = member<tv::Json>(message, "id", tv::Json());
        // A stopping system extension answers a log pull once its exit line is written, so the
        // host's pull that the stop brings carries the session's last lines and ends it.
        if (m_stopRequested && !m_exitAfterRelay && !m_heldPull && inSystemExtensionMode() && data.startsWith("log:")) {
            // One pull is held at a time, until exitAfterLastRelay answers it; a further one is
            // answered at once with the lines so far.
            m_heldPull = HeldPull{id, data};
            break;
        }
        sendAppMessageAnswer(id, data);
        break;
    }
    case tv::netext::ServiceKind::StopTunnel: {
        // The first stop wins: its thread stays joinable until the destructor, so a repeated
        // message changes nothing.
        if (m_stopper.joinable())
            return;
        const int reason = member<int>(message, "reason", 0);
        // Taken as true when missing: the exit then waits for a pull that may not come, rather
        // than lose the last lines.
        m_lastPullComes = member<bool>(message, "lastPull", true);
        cancelStart();
        // The start may wait for an answer that this thread delivers: never join it here.
        m_stopper = std::thread([this, reason] {
            if (m_worker.joinable())
                m_worker.join();
            stopTunnel(reason);
        });
        break;
    }
    case tv::netext::ServiceKind::Sleep: {
        {
            std::lock_guard lock(m_stateMutex);
            if (serviceID != 0)
                ServicePause(serviceID);
        }
        // The reply goes out even when there was no service to pause.
        m_service->send(
            tv::netext::messageOf(tv::netext::ProviderKind::SleepDone, {{"id", member<tv::Json>(message, "id", tv::Json())}}));
        break;
    }
    case tv::netext::ServiceKind::Wake: {
        std::lock_guard lock(m_stateMutex);
        if (serviceID != 0)
            ServiceWake(serviceID);
        break;
    }
    }
}

// The entry goes with its first answer, since a promise can be set only once. A late or repeated
// answer gets false, which tells the caller that a descriptor in it is still the caller's to
// close.
bool PacketTunnelProvider::answerRequest(int id, std::variant<int32_t, std::string> result)
{
    std::lock_guard lock(m_settingsMutex);
    const auto it = m_pendingSettings.find(id);
    if (it == m_pendingSettings.end())
        return false;
    it->second.set_value(std::move(result));
    m_pendingSettings.erase(it);
    return true;
}

std::variant<int32_t, std::string> PacketTunnelProvider::askService(tv::Json message, int fd)
{
    std::future<std::variant<int32_t, std::string>> answer;
    int copy = -1;
    {
        std::lock_guard lock(m_settingsMutex);
        if (m_stopRequested)
            return std::string("the tunnel is stopping");
        // The caller's descriptor may be gone by the time the loop sends: a copy goes.
        if (fd >= 0 && (copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
            return std::string("cannot pass the descriptor: ") + std::strerror(errno);
        // Parked before the message is queued, so even the quickest answer finds its promise. The
        // future stays valid after the map entry is erased.
        message["id"] = m_nextSettingsId;
        answer = m_pendingSettings[m_nextSettingsId++].get_future();
    }
    if (copy >= 0)
        message["fd"] = true;
    sendFromAnyThread(std::move(message), copy);
    return answer.get(); // blocks this worker until netextd has answered
}

std::variant<int32_t, std::string> PacketTunnelProvider::applySettings(const TunnelNetworkSettings &settings)
{
    return askService(tv::netext::messageOf(tv::netext::ProviderKind::SetTunnelSettings, {{"settings", settings.toWire()}}));
}

// Tries to set the mark itself and asks netextd only after EPERM, a lack of rights; another error,
// such as EBADF for a closed descriptor, would not be cured by more rights.
int32_t PacketTunnelProvider::keepOffTunnel(int32_t fd)
{
    const unsigned mark = m_mark;
    if (mark == 0)
        return 0; // no tunnel to keep it off
    if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0)
        return 0;
    // Copied at once, because later calls may overwrite errno.
    const int error = errno;
    // The loop that would carry the request is this thread: it cannot wait for the answer.
    if (error != EPERM || QThread::currentThread() == thread()) {
        info(QStringLiteral("Error: cannot keep socket %1 off the tunnel: %2")
                 .arg(fd)
                 .arg(QString::fromUtf8(std::strerror(error))));
        return -1;
    }
    std::lock_guard oneAtATime(m_markMutex);
    const auto marked = askService(tv::netext::messageOf(tv::netext::ProviderKind::MarkSocket), fd);
    if (const auto *refused = std::get_if<std::string>(&marked)) {
        info(QStringLiteral("Error: cannot keep socket %1 off the tunnel: %2").arg(fd).arg(QString::fromStdString(*refused)));
        return -1;
    }
    return 0;
}

// Runs on m_worker. An ExtensionError from any step ends in the catch at the bottom, which reports
// it and leaves the process running, so another StartTunnel can follow.
void PacketTunnelProvider::startTunnel(tv::Json options, tv::Json protocol)
{
    systemLog(QStringLiteral("[PacketTunnelProvider] startTunnel called"));
    try {
        ClearServiceError();
        const tv::Json *saved =
            protocol.is_object() && protocol.contains("providerConfiguration") ? &protocol["providerConfiguration"] : nullptr;
        std::optional<SystemExtensionHandoff> found;
        try {
            found = SystemExtensionHandoff::resolve(&options, saved);
        } catch (const ExtensionError &error) {
            systemLog(QStringLiteral("[PacketTunnelProvider] rejected system extension handoff: ")
                      + QString::fromStdString(error.description()));
            throw;
        }
        {
            std::lock_guard lock(m_stateMutex);
            handoff = found;
        }
        // The order counts: the mode picks the container that appGroupContainer and sharedDefaults
        // look in, and the relay must be on before the first line the host is to see. Earlier
        // lines go to the system log alone.
        setSystemExtensionMode(found.has_value());
        if (found)
            FileLogger::setRelayEnabled(true);
        info(QStringLiteral("Starting tunnel"));

        const auto container = appGroupContainer();
        if (!container) {
            info(QStringLiteral("Error: Failed to get App Group container"));
            throw ExtensionError("Failed to get App Group container");
        }
        const QString base = *container;
        const QString working = QDir(base).filePath(QStringLiteral("working"));
        const QString temporary = QDir::tempPath();
        if (found) {
            info(QStringLiteral("System extension mode: working dir ") + working);
            const int seeded = SystemExtensionHandoff::seedBundledRuleSets(working);
            info(QStringLiteral("System extension mode: %1 bundled rule-set(s) in place").arg(seeded));
        }
        checkLibsolvaneError(
            ::Setup(base.toUtf8().constData(), working.toUtf8().constData(), temporary.toUtf8().constData(), 0, 0),
            "libsolvane Setup");
        checkLibsolvaneError(::RedirectStderr(QDir(base).filePath(QStringLiteral("stderr.log")).toUtf8().constData()),
                             "libsolvane RedirectStderr");
        if (!found)
            SetMemoryLimit(1);
        // A failed start leaves its platform object in place, and the next start reuses it.
        if (!platformInterface)
            platformInterface = std::make_unique<ServicePlatformInterface>(m_hooks);

        // The configuration: the hand-over's, else the shared defaults'.
        std::string config;
        if (found) {
            config = found->config;
        } else {
            const auto defaults = sharedDefaults();
            const auto stored = defaults ? defaults->stringForKey(QString::fromLatin1(kConfigKey)) : std::nullopt;
            if (!stored) {
                info(QStringLiteral("Error: No configuration found"));
                throw ExtensionError("No configuration found");
            }
            config = stored->toStdString();
        }
        ServiceStarter starter;
        starter.record = platformInterface->record();
        starter.setUpTunnel = [this](const std::string &json) { return platformInterface->setUpTunnel(json); };
        starter.sleep = [this](std::chrono::milliseconds pause) { pauseUnlessStopped(pause); };
        starter.log = info;
        const int64_t id = starter.start(config);
        {
            // From here on sleep, wake and the stop can reach the service.
            std::lock_guard lock(m_stateMutex);
            serviceID = id;
        }
        if (ServiceNeedWIFIState(id))
            info(QStringLiteral("WiFi state requested but not available"));
        if (m_stopRequested)
            return; // the stop, waiting for this start, closes the service
        if (auto defaults = sharedDefaults())
            defaults->setString(QString::fromLatin1(kStatusKey), QStringLiteral("STARTED"));
        sendFromAnyThread(tv::netext::messageOf(tv::netext::ProviderKind::Started));
    } catch (const ExtensionError &error) {
        // During a stop the failure may be the stop's own doing, an aborted pause or settings
        // request, so it is not reported.
        if (!m_stopRequested)
            sendFromAnyThread(tv::netext::messageOf(tv::netext::ProviderKind::Failed, {{"error", error.description()}}));
    }
}

// Runs on m_stopper once the start's thread is joined, so nothing else writes serviceID or
// platformInterface meanwhile. The service closes first, while the platform record it uses still
// exists.
void PacketTunnelProvider::stopTunnel(int reason)
{
    info(QStringLiteral("Stopping tunnel, reason: %1").arg(reason));
    int64_t id = 0;
    {
        std::lock_guard lock(m_stateMutex);
        // Only the read is locked: inSystemExtensionMode takes the same mutex on the event loop
        // and should not wait for the whole close.
        id = serviceID;
    }
    if (id != 0) {
        try {
            checkLibsolvaneError(ServiceClose(id), "ServiceClose");
        } catch (const ExtensionError &error) {
            info(QStringLiteral("Error closing service: ") + QString::fromStdString(error.description()));
        }
        std::lock_guard lock(m_stateMutex);
        serviceID = 0;
    }
    platformInterface.reset();
    if (auto defaults = sharedDefaults())
        defaults->setString(QString::fromLatin1(kStatusKey), QStringLiteral("STOPPED"));
    bool systemExtension = false;
    {
        std::lock_guard lock(m_stateMutex);
        systemExtension = handoff.has_value();
    }
    if (systemExtension) {
        info(QStringLiteral("System extension mode: exiting the extension process with the session"));
        // The line above is logged before this call is queued, so a held pull answered there
        // includes it. The exit's fields belong to the event loop's thread.
        QMetaObject::invokeMethod(
            this, [this] { exitAfterLastRelay(); }, Qt::QueuedConnection);
        return;
    }
    sendFromAnyThread(tv::netext::messageOf(tv::netext::ProviderKind::Stopped));
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool PacketTunnelProvider::inSystemExtensionMode()
{
    std::lock_guard lock(m_stateMutex);
    return handoff.has_value();
}

// Once the exit line is written, "log:12" gets JSON, which differs from the question, and the
// process ends; an echoed "ping" does not end it, so other messages cannot cut off the last pull.
void PacketTunnelProvider::sendAppMessageAnswer(const tv::Json &id, const QByteArray &data)
{
    const QByteArray answer = answerAppMessage(data);
    tv::Json reply = tv::netext::messageOf(tv::netext::ProviderKind::AppMessageReply, {{"id", id}});
    // A null answer, from lines that cannot be written as JSON, goes out as null and not as an
    // empty string.
    reply["data"] = answer.isNull() ? tv::Json() : tv::Json(answer.toBase64().toStdString());
    m_service->send(reply);
    // A relay answer given after the exit line carries the session's last lines.
    if (m_exitAfterRelay && answer != data)
        exitOnceSent();
}

void PacketTunnelProvider::exitAfterLastRelay()
{
    // Set first, because sendAppMessageAnswer reads it to decide on the exit and handle stops
    // holding pulls once it is true.
    m_exitAfterRelay = true;
    if (!m_lastPullComes)
        return exitOnceSent();
    if (auto held = std::exchange(m_heldPull, std::nullopt))
        return sendAppMessageAnswer(held->id, held->data);
    // The 3000 ms begin only when the stop's work is done, which leaves that work about 2 s of
    // netextd's 5.
    QTimer::singleShot(kLastRelayWaitMs, this, [] { ::_exit(0); });
}

void PacketTunnelProvider::exitOnceSent()
{
    // Ends without exit handlers or flushing, as a stopped system extension does.
    if (!m_service->hasPendingOutput() || !m_service->isOpen())
        ::_exit(0);
    // A timer and not a loop, so that the event loop stays free to get the output sent; the check
    // comes round every 5 ms. A closed connection ends the wait too, as its output can no longer
    // leave.
    QTimer::singleShot(5, this, [this] { exitOnceSent(); });
}

} // namespace kelvarn

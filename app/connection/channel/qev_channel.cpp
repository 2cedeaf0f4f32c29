/*
 * Talks to the host over two channels: calls go out on the core method channel, and status events
 * come in on a broadcast stream and leave as statusChanged. Most calls pass through callCore(),
 * which turns a failure or an answer of the wrong kind into a fixed fallback, so callers get a
 * plain value instead of an exception. A start goes its own way to keep the host's reason. The
 * status stream subscribes itself again while the host has no listener, up to a limit, until
 * closeStatusStream() ends it.
 */
#include "connection/channel/qev_channel.h"

#include <QByteArray>
#include <QPointer>
#include <QStringDecoder>

#include "channels/app_host_protocol.h"
#include "channels/channel_errors.h"
#include "channels/event_channel.h"
#include "channels/event_stream.h"
#include "core/json.h"

namespace tv {

namespace {

using apphost::CoreMethod;

// What a call gives when the host answers null, fails, or answers another kind of value: a
// boolean call false, a text call its text or null.
Json fallbackOf(CoreMethod method)
{
    switch (method) {
    case CoreMethod::CheckQevPermission:
    case CoreMethod::RequestQevPermission:
    case CoreMethod::StartQev:
    case CoreMethod::StopQev:
    case CoreMethod::SelectOutbound:
        return false;
    case CoreMethod::GetQevStatus:
        // A status that cannot be learned reads as stopped, in the spelling the host itself would
        // use.
        return apphost::wireName(apphost::TunnelStatus::Stopped);
    case CoreMethod::GetDistributionChannel:
        return "appstore";
    case CoreMethod::GetLastDisconnectError:
    case CoreMethod::GetLogFilePath:
    case CoreMethod::GetRuleSetDir:
        return nullptr;
    }
    return nullptr;
}

// The host's answer when it is of the call's kind (that of its fallback, text for a null one),
// else the fallback. Never throws.
QCoro::Task<Json> callCore(MethodChannel channel, CoreMethod method, Json arguments = nullptr)
{
    // The fallback also tells which kind of answer is accepted. For StartQev it is false, so the
    // text "true" gives false; for GetLogFilePath it is null, so a number gives null.
    Json fallback = fallbackOf(method);
    // The task is made outside the try: temporaries of a throwing co_await expression are not
    // safe with this compiler.
    QCoro::Task<Json> call = channel.invokeMethod(apphost::wireText(method), std::move(arguments));
    try {
        Json answer = co_await call;
        const bool ofItsKind = fallback.is_boolean() ? answer.is_boolean() : answer.is_string();
        co_return ofItsKind ? answer : fallback;
    } catch (...) {
        co_return fallback;
    }
}

QCoro::Task<bool> callBool(MethodChannel channel, CoreMethod method, Json arguments = nullptr)
{
    const Json answer = co_await callCore(std::move(channel), method, std::move(arguments));
    // Cannot throw as long as the method has a boolean fallback. A method added for this helper
    // must be listed with the boolean ones in fallbackOf().
    co_return answer.get<bool>();
}

QCoro::Task<std::optional<QString>> callText(MethodChannel channel, CoreMethod method)
{
    const Json answer = co_await callCore(std::move(channel), method);
    if (!answer.is_string())
        co_return std::nullopt;
    co_return toQString(answer.get_ref<const std::string &>());
}

// Strict: base64 with no stray characters, then well-formed UTF-8.
std::optional<std::string> decodeConfig(const QString &encoded)
{
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Decoding happens only when the result is turned into a QString, so one is made and dropped
    // just to set the error state. Stateless makes a sequence cut off at the end count as an error
    // instead of being held for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(*decoded));
    if (utf8.hasError())
        return std::nullopt;
    // Returns the decoded bytes themselves, not text converted to UTF-16 and back.
    return decoded.decoded.toStdString();
}

std::unique_ptr<QevChannel> &instanceSlot()
{
    static std::unique_ptr<QevChannel> slot;
    return slot;
}

} // namespace

// Shared with the asking task, which may outlive the client.
struct QevChannel::RuleSetDirAnswer {
    Completion<void> done;
    std::optional<QString> path;
};

namespace {

QCoro::Task<void> askRuleSetDir(MethodChannel channel, std::shared_ptr<QevChannel::RuleSetDirAnswer> answer)
{
    // callCore() turns failures into the fallback, so a failing host still leads to complete() and
    // the waiting callers are released. The path is written first, because they read it as soon as
    // they wake.
    answer->path = co_await callText(std::move(channel), CoreMethod::GetRuleSetDir);
    answer->done.complete();
}

QCoro::Task<std::optional<QString>> keptRuleSetDir(std::shared_ptr<QevChannel::RuleSetDirAnswer> answer)
{
    co_await answer->done.wait();
    std::optional<QString> path = answer->path; // a copy for each caller
    co_return path;
}

} // namespace

QevChannel &QevChannel::instance()
{
    // Made on first use, and again on the first use after resetInstance(). A reference kept across
    // that reset no longer points to a live object.
    auto &slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<QevChannel>();
    return *slot;
}

void QevChannel::resetInstance() { instanceSlot().reset(); }

QevChannel::QevChannel(Messenger &messenger) : QevChannel(messenger, Timings{}) {}

QevChannel::QevChannel(Messenger &messenger, Timings timings)
    : m_messenger(messenger), m_timings(timings), m_core(coreChannelName, messenger)
{
    subscribe(0);
}

QevChannel::~QevChannel() = default;

void QevChannel::subscribe(int retry)
{
    if (m_streamClosed)
        return;
    // Remembers which try this is, for the limit in onStatusError(); the constructor begins with
    // 0.
    m_retry = retry;
    m_status = EventChannel(statusChannelName, m_messenger).receiveBroadcastStream();
    connect(m_status.get(), &EventStream::eventReceived, this, &QevChannel::onStatusEvent);
    connect(m_status.get(), &EventStream::errorReceived, this, &QevChannel::onStatusError);
}

void QevChannel::onStatusEvent(const Json &event)
{
    if (m_streamClosed || !event.is_object())
        return;
    const auto type = event.find("type");
    const auto data = event.find("data");
    // Only an object such as {"type": "status", "data": "text"} goes further; other shapes are
    // dropped without a signal.
    if (type == event.end() || *type != "status" || data == event.end() || !data->is_string())
        return;
    emit statusChanged(toQString(data->get_ref<const std::string &>()));
}

void QevChannel::onStatusError(const ChannelError &error)
{
    // Only a host that has not set up its listener yet is worth another try; every other error
    // leaves the subscription as it is.
    if (m_streamClosed || !error.isMissingPlugin() || m_retry >= m_timings.maxResubscribes)
        return;
    // We are inside the stream's signal: stop it now, delete it later.
    EventStream *old = m_status.release();
    // release() has already emptied m_status without deleting the sender. A closeStatusStream()
    // during the delay therefore finds no stream and only has the timer to cancel.
    old->cancel();
    old->deleteLater();
    // With a limit of 2, errors at tries 0 and 1 subscribe again and one at try 2 does not, which
    // makes three subscriptions in all. An event received in between does not set the count back.
    const int next = m_retry + 1;
    const QPointer<QevChannel> self(this);
    m_retryTimer.start(m_timings.resubscribeDelay, [self, next] {
        if (self)
            self->subscribe(next);
    });
}

void QevChannel::closeStatusStream()
{
    // Set before the cancelling, and never cleared by the methods here, so closing is final:
    // subscribe() and both stream handlers return at once from then on.
    m_streamClosed = true;
    m_retryTimer.cancel();
    if (m_status)
        m_status->cancel();
}

QCoro::Task<QString> QevChannel::getDistributionChannel()
{
    // This method's fallback is a text, so a failed call gives that text and not the empty string
    // below.
    const std::optional<QString> answer = co_await callText(m_core, CoreMethod::GetDistributionChannel);
    co_return answer.value_or(QString());
}

QCoro::Task<QString> QevChannel::getQevStatus()
{
    const std::optional<QString> answer = co_await callText(m_core, CoreMethod::GetQevStatus);
    co_return answer.value_or(QString());
}

QCoro::Task<bool> QevChannel::startQev(QString encodedConfig)
{
    auto start = startQevWithReason(std::move(encodedConfig));
    const StartAnswer answer = co_await start;
    co_return answer.accepted;
}

QCoro::Task<QevChannel::StartAnswer> QevChannel::startQevWithReason(QString encodedConfig)
{
    // Does not use callCore(), which would swallow the exception that carries the reason.
    StartAnswer out;
    const std::optional<std::string> config = decodeConfig(encodedConfig);
    // A configuration that does not decode is answered as not accepted, without a reason and
    // without asking the host.
    if (!config)
        co_return out;
    Json arguments = Json::object();
    arguments["config"] = *config;
    // Made outside the try for the same reason as in callCore().
    QCoro::Task<Json> call = m_core.invokeMethod(apphost::wireText(CoreMethod::StartQev), std::move(arguments));
    try {
        const Json answer = co_await call;
        out.accepted = answer.is_boolean() && answer.get<bool>();
    } catch (const PlatformException &e) {
        // A message of blanks only gives way to the error code. Other kinds of exception leave the
        // reason unset and the start not accepted.
        out.reason = e.message().trimmed().isEmpty() ? e.code() : e.message().trimmed();
    } catch (...) {
    }
    co_return out;
}

// False covers a refusal and a failed call alike; the same holds for the other boolean calls
// below.
QCoro::Task<bool> QevChannel::stopQev() { return callBool(m_core, CoreMethod::StopQev); }

QCoro::Task<bool> QevChannel::checkQevPermission() { return callBool(m_core, CoreMethod::CheckQevPermission); }

QCoro::Task<bool> QevChannel::requestQevPermission() { return callBool(m_core, CoreMethod::RequestQevPermission); }

QCoro::Task<bool> QevChannel::selectOutbound(QString outboundTag)
{
    return callBool(m_core, CoreMethod::SelectOutbound,
                    Json{{"groupTag", "DomesticSplit"}, {"outboundTag", outboundTag.toStdString()}});
}

// Asks the host on every call, unlike ruleSetDirectory(), which asks once and keeps the answer.
QCoro::Task<std::optional<QString>> QevChannel::getRuleSetDir() { return callText(m_core, CoreMethod::GetRuleSetDir); }

QCoro::Task<std::optional<QString>> QevChannel::getLogFilePath() { return callText(m_core, CoreMethod::GetLogFilePath); }

QCoro::Task<std::optional<QString>> QevChannel::getLastDisconnectError()
{
    return callText(m_core, CoreMethod::GetLastDisconnectError);
}

QCoro::Task<std::optional<QString>> QevChannel::ruleSetDirectory()
{
    // The first caller stores the shared answer before the asking starts, so callers arriving
    // meanwhile wait for the same one. A null answer is kept as well: after a failed call this
    // client does not ask again.
    if (!m_ruleSetDir) {
        m_ruleSetDir = std::make_shared<RuleSetDirAnswer>();
        fireAndForget(askRuleSetDir(m_core, m_ruleSetDir), QStringLiteral("[QevChannel] "));
    }
    return keptRuleSetDir(m_ruleSetDir);
}

} // namespace tv

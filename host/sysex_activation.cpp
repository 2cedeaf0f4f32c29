/*
 * Gets the VPN's system extension activated and holds callers back until it is. They await
 * ensureSystemExtensionActivated, which adds a waiter and submits a request unless one is in
 * flight; the request's outcome then reaches finishSysexWaiters, which settles the waiters
 * together. When the user must approve, a notice is shown and a timer may fail the waiters while
 * the request itself stays open. A ticket from m_sysexRequests marks the current request, so late
 * approval, finish and failure callbacks are ignored. A completed activation is noted in the
 * defaults, which lets startAtLaunch repeat it on the next run.
 */
#include "sysex_activation.h"

#include <QDir>
#include <QFileInfo>

#include "bridge_support.h"
#include "foundation/bundle.h"
#include "netext/tunnel_provider_manager.h"

namespace tv {

namespace {

// Errors raised here share one domain and the code -1, so the message is what tells them apart.
// Failures reported by the system keep their own domain and code, see sysexFailed.
netext::NetextError sysexError(const QString &message)
{
    return netext::NetextError(QString::fromLatin1(sysext::kErrorDomain), -1, message);
}

} // namespace

// The title names the host app, while the text names the extension, as that is the entry the user
// has to find in the settings. Both hold the English wording first and the Chinese after it.
SysexNotice approvalNotice(const QString &hostName, const QString &extensionName)
{
    return {QString::fromUtf8("Allow the ") + hostName + QString::fromUtf8(" network extension / 请允许 ") + hostName
                + QString::fromUtf8(" 网络扩展"),
            QString::fromUtf8("macOS needs your permission once before the VPN can start. In System Settings, allow \"")
                + extensionName
                + QString::fromUtf8("\" (macOS 15+: General \u203a Login Items & Extensions \u203a Network Extensions; earlier: "
                                    "Privacy & Security), then the connection continues by itself.")
                + QString::fromUtf8("\n\n") + QString::fromUtf8("macOS 需要你允许一次才能启动 VPN。请在「系统设置」里允许「")
                + extensionName
                + QString::fromUtf8(
                    "」(macOS 15 以上:通用 \u203a 登录项与扩展 \u203a 网络扩展;更早版本:隐私与安全性),之后连接会自动继续。")};
}

// Starts with a blank line because it is appended to the message of approvalNotice. The identifier
// is the provider's bundle id, not the display name: for a.b the command reads "netextd --approve
// a.b".
QString adminApprovalNote(const QString &extensionIdentifier)
{
    const QString command = QString::fromUtf8("netextd --approve ") + extensionIdentifier;
    return QString::fromUtf8(
               "\n\nThis system has no settings pane for it: an administrator allows the extension with the command\n    ")
        + command + QString::fromUtf8("\n\n此系统没有相应的设置面板:请管理员用以下命令允许该扩展:\n    ") + command;
}

SysexNotice restartNotice(const QString &hostName)
{
    return {QString::fromUtf8("Restart required / 需要重启"),
            QString::fromUtf8("macOS will finish installing the ") + hostName
                + QString::fromUtf8(" network extension after the next restart.") + QString::fromUtf8("\n\n")
                + QString::fromUtf8("macOS 会在下次重启后完成 ") + hostName + QString::fromUtf8(" 网络扩展的安装。")};
}

// Takes two names: hostName is the display name for the title, appFileName the bundle's name on
// disk, such as Host.app, which is what the user drags.
SysexNotice moveNotice(const QString &hostName, const QString &appFileName)
{
    return {
        QString::fromUtf8("Move ") + hostName + QString::fromUtf8(" to Applications / 请把 ") + hostName
            + QString::fromUtf8(" 移到「应用程序」"),
        QString::fromUtf8("macOS only installs network extensions from apps inside the Applications folder. Drag ") + appFileName
            + QString::fromUtf8(" from the disk image (or Downloads) into Applications, open it from there, and connect again.")
            + QString::fromUtf8("\n\n") + QString::fromUtf8("macOS 只允许安装位于「应用程序」文件夹内的 App 的网络扩展。请把 ")
            + appFileName + QString::fromUtf8(" 从磁盘映像(或「下载」)拖进「应用程序」,从那里打开后再连接。")};
}

SysexActivation::SysexActivation(Environment environment) : m_env(std::move(environment)) {}

// Without the stored flag nothing happens at launch, so a user who has not yet had the extension
// activated meets the approval request when a connection needs it and not at start. A missing
// value counts as false.
void SysexActivation::startAtLaunch()
{
    if (m_env.packaging.systemExtension && m_env.standardDefaults
        && m_env.standardDefaults->boolForKey(QString::fromLatin1(kSysexActivatedOnceKey)).value_or(false))
        fireAndForget(activateOnLaunch(), bridgeTag());
}

QString SysexActivation::sysexDisplayName() const
{
    const Bundle extension(m_env.packaging.sysexBundlePath);
    const Json &info = extension.info();
    // A missing or non-text display_name moves on to name. An empty text ends the search at once,
    // and the fallback below is used.
    for (const char *key : {"display_name", "name"}) {
        const auto it = info.find(key);
        if (it != info.end() && it->is_string()) {
            const QString name = QString::fromStdString(it->get<std::string>());
            if (!name.isEmpty())
                return name;
            break;
        }
    }
    return m_env.packaging.vpnDisplayName + QString::fromUtf8(" Tunnel");
}

// Nobody awaits this run, so a failure ends here as a log line. The weak pointer is taken before
// the await because the object may be destroyed by the time it resumes.
QCoro::Task<void> SysexActivation::activateOnLaunch()
{
    const QPointer<SysexActivation> self(this);
    try {
        auto activation = ensureSystemExtensionActivated();
        co_await activation;
    } catch (...) {
        if (self)
            bridgeLog(QString::fromUtf8("launch-time system extension activation failed: ")
                      + describeFailure(std::current_exception()));
    }
}

QCoro::Task<void> SysexActivation::ensureSystemExtensionActivated()
{
    // Returns at once when there is no extension to activate or this run has already activated it.
    // The flag in the defaults is not consulted: an earlier run's success does not replace a
    // request in this one.
    if (!m_env.packaging.systemExtension || m_sysexActivated)
        co_return;
    Completion<void> waiter;
    // The waiter must be in the list before the request goes out: submitSysexRequest can settle
    // the list immediately, and a waiter added after that would be left waiting.
    m_sysexWaiters.push_back(waiter);
    if (m_sysexRequest) { // in flight
        // The timer has stopped if it already failed the earlier waiters while approval was still
        // pending. A new caller then gets a full wait of its own; while the timer runs, the caller
        // shares what is left of it.
        if (m_sysexAwaitingApproval && !m_sysexApprovalTimer.isActive())
            armSysexApprovalTimer();
    } else {
        submitSysexRequest();
    }
    auto wait = waiter.wait();
    // Throws here if the waiter was failed. No member is used after this point.
    co_await wait;
}

void SysexActivation::submitSysexRequest()
{
    // No ticket is taken on this path, so nothing counts as in flight and the next caller tries
    // again.
    if (!m_env.extensions) {
        finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("System extensions are not available"))));
        return;
    }
    // The callbacks below carry this ticket along with a weak pointer: the pointer covers a
    // destroyed object, the ticket a request that has already ended.
    const Epoch::Ticket request = m_sysexRequests.advance();
    m_sysexRequest = request;
    const QPointer<SysexActivation> self(this);
    sysext::ActivationDelegate delegate;
    delegate.replacing = [self](const sysext::ExtensionVersion &installed, const sysext::ExtensionVersion &replacement) {
        if (self)
            bridgeLog(QString::fromUtf8("replacing system extension %1 (%2) with %3 (%4)")
                          .arg(installed.shortVersion, installed.build, replacement.shortVersion, replacement.build));
    };
    delegate.needsUserApproval = [self, request] {
        if (self)
            self->sysexNeedsApproval(request);
    };
    delegate.finished = [self, request](int result) {
        if (self)
            self->sysexFinished(request, result);
    };
    delegate.failed = [self, request](const QString &domain, int code, const QString &description) {
        if (self)
            self->sysexFailed(request, domain, code, description);
    };
    bridgeLog(QString::fromUtf8("submitting system extension activation request"));
    m_env.extensions->submitRequest(m_env.packaging.sysexProviderBundleId, std::move(delegate));
}

// A null error means success. The request is left as it is, since the approval timer also comes
// through here while the system still works on it.
void SysexActivation::finishSysexWaiters(std::exception_ptr error)
{
    m_sysexApprovalTimer.cancel();
    // The list is emptied before a waiter is settled, so a caller that reacts by asking again
    // joins a fresh list and not the one being walked.
    std::vector<Completion<void>> waiters = std::exchange(m_sysexWaiters, {});
    for (auto &waiter : waiters) {
        if (error)
            waiter.fail(error);
        else
            waiter.complete();
    }
}

// Limits how long callers wait for the user, not the request. When it fires, the ticket and
// m_sysexAwaitingApproval stay as they are, so an approval given later still reaches sysexFinished
// and marks the extension active.
void SysexActivation::armSysexApprovalTimer()
{
    const QPointer<SysexActivation> self(this);
    m_sysexApprovalTimer.start(BridgeTimings::approvalWait, [self] {
        if (!self)
            return;
        bridgeLog(QString::fromUtf8("system extension approval still pending after %1s; failing the waiting start")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(BridgeTimings::approvalWait).count()));
        self->finishSysexWaiters(std::make_exception_ptr(
            sysexError(QString::fromUtf8("Waiting for the network extension to be allowed in System Settings"))));
    });
}

// With a way to open the settings, the pane opens first and the notice explains it. Without one,
// the approval command goes to the log and into the notice.
void SysexActivation::guideUserToApproveSystemExtension()
{
    const QString address =
        QString::fromUtf8("x-apple.systempreferences:com.apple.ExtensionsPreferences?extensionPointIdentifier=com.apple.system_"
                          "extension.network_extension.extension-point");
    SysexNotice notice = approvalNotice(m_env.packaging.vpnDisplayName, sysexDisplayName());
    if (m_env.openSettings) {
        m_env.openSettings(address);
    } else {
        // No settings pane to open here: the notice says what the approval takes instead.
        bridgeLog(QString::fromUtf8("approve the extension with: netextd --approve ") + m_env.packaging.sysexProviderBundleId);
        notice.message += adminApprovalNote(m_env.packaging.sysexProviderBundleId);
    }
    presentSysexNotice(notice.title, notice.message);
}

void SysexActivation::presentSysexNotice(const QString &title, const QString &message)
{
    if (m_env.presentNotice)
        m_env.presentNotice(title, message);
    else
        bridgeLog(title + QString::fromUtf8(": ") + message);
}

// The wait is limited from here on: until the system asks for approval no timer runs, and a
// request that needs none has no time limit in this class.
void SysexActivation::sysexNeedsApproval(const Epoch::Ticket &request)
{
    if (!request)
        return;
    bridgeLog(QString::fromUtf8("system extension needs user approval in System Settings"));
    m_sysexAwaitingApproval = true;
    guideUserToApproveSystemExtension();
    armSysexApprovalTimer();
}

void SysexActivation::sysexFinished(const Epoch::Ticket &request, int result)
{
    if (!request)
        return;
    // Ends the request before the waiters are settled: its ticket goes stale, so a caller asking
    // again submits a new request instead of joining one that will report nothing more.
    m_sysexRequests.advance();
    m_sysexAwaitingApproval = false;
    if (result == sysext::kResultCompleted) {
        bridgeLog(QString::fromUtf8("system extension activated"));
        // Set before the waiters are completed, so one that asks again returns at once. The
        // restart and unknown results leave it false, and a later call submits a new request.
        m_sysexActivated = true;
        if (m_env.standardDefaults)
            m_env.standardDefaults->setBool(QString::fromLatin1(kSysexActivatedOnceKey), true);
        finishSysexWaiters(nullptr);
    } else if (result == sysext::kResultWillCompleteAfterReboot) {
        bridgeLog(QString::fromUtf8("system extension activation completes after reboot"));
        const SysexNotice notice = restartNotice(m_env.packaging.vpnDisplayName);
        presentSysexNotice(notice.title, notice.message);
        finishSysexWaiters(std::make_exception_ptr(
            sysexError(QString::fromUtf8("Restart required to finish installing the network extension"))));
    } else {
        bridgeLog(QString::fromUtf8("system extension activation finished with unknown result %1").arg(result));
        finishSysexWaiters(std::make_exception_ptr(sysexError(QString::fromUtf8("Unknown system extension activation result"))));
    }
}

void SysexActivation::sysexFailed(const Epoch::Ticket &request, const QString &domain, int code, const QString &description)
{
    if (!request)
        return;
    m_sysexRequests.advance();
    m_sysexAwaitingApproval = false;
    bridgeLog(QString::fromUtf8("system extension activation failed: %1 %2 %3").arg(domain).arg(code).arg(description));
    if (domain == QLatin1String(sysext::kSystemErrorDomain) && code == sysext::kErrorUnsupportedParentBundleLocation) {
        // The host bundle is four levels above the extension bundle.
        QDir host(m_env.packaging.sysexBundlePath);
        // For /Applications/Host.app/Contents/Library/SystemExtensions/x the steps lead to
        // SystemExtensions, Library, Contents and then Host.app, whose file name goes into the
        // notice.
        for (int i = 0; i < 4; ++i)
            host.cdUp();
        const SysexNotice notice = moveNotice(m_env.packaging.vpnDisplayName, QFileInfo(host.absolutePath()).fileName());
        presentSysexNotice(notice.title, notice.message);
    }
    // The system's domain and code are passed on unchanged, so the waiting caller can tell the
    // failures apart, also in the case where a notice was shown.
    finishSysexWaiters(std::make_exception_ptr(netext::NetextError(domain, code, description)));
}

} // namespace tv

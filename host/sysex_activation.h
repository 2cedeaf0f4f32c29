#pragma once
// Activation of the system extension that carries the tunnel in the direct packaging: one request
// at a time, shared by every start that waits for it, the wait for the user's approval, and the
// notices that tell the user what the activation needs.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "core/async.h"
#include "core/clock.h"
#include "foundation/epoch.h"
#include "foundation/user_defaults.h"
#include "packaging.h"
#include "sysext/extension_manager.h"

namespace tv {

inline constexpr const char *kSysexActivatedOnceKey = "com.brenmoor.tarnvale.sysex.activatedOnce";

// The system-extension notices (English, then simplified Chinese after a blank line).
struct SysexNotice {
    QString title;
    QString message;
};
SysexNotice approvalNotice(const QString &hostName, const QString &extensionName);
SysexNotice restartNotice(const QString &hostName);
SysexNotice moveNotice(const QString &hostName, const QString &appFileName);
// Added to the approval notice where no settings pane can be opened: the administrator's command.
QString adminApprovalNote(const QString &extensionIdentifier);

class SysexActivation : public QObject {
    Q_OBJECT
public:
    struct Environment {
        Packaging packaging;
        std::shared_ptr<sysext::ExtensionManager> extensions; // none: activation fails
        // Remembers that an activation succeeded once, so the next launch activates again.
        std::optional<UserDefaults> standardDefaults;
        // Shows a notice on the app's window; none: the notice is only logged.
        std::function<void(const QString &title, const QString &message)> presentNotice;
        // Opens a settings address; none: the approval notice gives the administrator's command.
        std::function<void(const QString &address)> openSettings;
    };

    explicit SysexActivation(Environment environment);

    // At launch, once an earlier run activated: activates again; a failure is only logged.
    void startAtLaunch();
    // Returns once the extension is ready; throws the activation's error when it is not.
    QCoro::Task<void> ensureSystemExtensionActivated();

    bool isActivated() const { return m_sysexActivated; }
    bool isAwaitingApproval() const { return m_sysexAwaitingApproval; }
    QString sysexDisplayName() const;

private:
    QCoro::Task<void> activateOnLaunch();
    void submitSysexRequest();
    void finishSysexWaiters(std::exception_ptr error);
    void armSysexApprovalTimer();
    void guideUserToApproveSystemExtension();
    void presentSysexNotice(const QString &title, const QString &message);
    void sysexNeedsApproval(const Epoch::Ticket &request);
    void sysexFinished(const Epoch::Ticket &request, int result);
    void sysexFailed(const Epoch::Ticket &request, const QString &domain, int code, const QString &description);

    Environment m_env;
    // A world per activation request: its ticket is current while it is in flight, and the
    // delegate's calls act only for the current one.
    Epoch m_sysexRequests;
    Epoch::Ticket m_sysexRequest;
    std::vector<Completion<void>> m_sysexWaiters;
    bool m_sysexActivated = false;
    bool m_sysexAwaitingApproval = false;
    ScopedTimer m_sysexApprovalTimer;
};

} // namespace tv

#pragma once
// The connect-wait dialog: after five seconds of a pending connect attempt it explains that a
// first connection takes longer. One dialog across every dashboard: the connect attempt owns the
// timer that may open it while a dashboard is shown, and the dialog lives on the root navigator.
#include <functional>

#include <QString>

#include "channels/app_host_protocol.h"
#include "core/clock.h"

class QObject;

namespace tv {

class ConnectWaitDialog {
public:
    static constexpr Millis kDelay{5000};
    static constexpr Millis kRetry{1000};

    struct Hooks {
        std::function<bool()> inWindow;
        // In the window with a connection holder, and its attempt still pending.
        std::function<bool()> stillPending;
        std::function<bool()> inForeground;
    };

    // Whether the connection holder's state means a connect attempt is under way.
    static bool isAttemptPending(apphost::TunnelStatus status, bool busy, bool connectRequested);
    static bool isOpen();
    static QObject *context();
    static void close();
    // Deletes an open dialog and forgets it.
    static void resetForTests();

    explicit ConnectWaitDialog(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // The attempt's state as it is now: a new pending attempt arms the timer, its end closes
    // the dialog.
    void update(bool pending);
    // A dashboard is shown again: a dialog that came due while none was shown opens now.
    void resume();
    void cancel() { m_timer.cancel(); }
    bool shown() const { return m_shown; }
    bool timerArmed() const { return m_timer.isActive(); }

private:
    void onTimer();
    void retry();
    void show();

    Hooks m_hooks;
    ScopedTimer m_timer;
    bool m_shown = false;
    bool m_lastPending = false;
};

} // namespace tv

#include "core/log_categories.h"

namespace tv {

// No threshold: every level is on unless rules say otherwise, as the developer log always was.
Q_LOGGING_CATEGORY(lcCore, "tarnvale.core")
Q_LOGGING_CATEGORY(lcStorage, "tarnvale.storage")
Q_LOGGING_CATEGORY(lcBackend, "tarnvale.backend")
Q_LOGGING_CATEGORY(lcSession, "tarnvale.session")
Q_LOGGING_CATEGORY(lcPlans, "tarnvale.plans")
Q_LOGGING_CATEGORY(lcShell, "tarnvale.shell")
Q_LOGGING_CATEGORY(lcAccount, "tarnvale.account")
Q_LOGGING_CATEGORY(lcCheckout, "tarnvale.checkout")
Q_LOGGING_CATEGORY(lcNotices, "tarnvale.notices")
Q_LOGGING_CATEGORY(lcPurchases, "tarnvale.purchases")
Q_LOGGING_CATEGORY(lcSupport, "tarnvale.support")
Q_LOGGING_CATEGORY(lcSupportDebug, "tarnvale.support.debug", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWallet, "tarnvale.wallet")
Q_LOGGING_CATEGORY(lcConnection, "tarnvale.connection")

} // namespace tv

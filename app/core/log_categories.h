#pragma once
// The App's logging categories, one per area, named "tarnvale.<area>" so that QT_LOGGING_RULES
// (or QLoggingCategory::setFilterRules) can silence an area. The log writes at the info level:
// "tarnvale.checkout.info=false".
// All of them live here because the App is one library and core is the layer every area includes.
#include <QLoggingCategory>

namespace tv {

Q_DECLARE_LOGGING_CATEGORY(lcCore)    // async, clock, start-up trace
Q_DECLARE_LOGGING_CATEGORY(lcStorage) // preferences
Q_DECLARE_LOGGING_CATEGORY(lcBackend) // HTTP, endpoints, discovery
Q_DECLARE_LOGGING_CATEGORY(lcSession) // account holder, API service, local store, tokens
Q_DECLARE_LOGGING_CATEGORY(lcPlans)   // plan texts, the store purchase client
Q_DECLARE_LOGGING_CATEGORY(lcShell)   // kit, navigation and the composition root
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
Q_DECLARE_LOGGING_CATEGORY(lcCheckout)
Q_DECLARE_LOGGING_CATEGORY(lcNotices)
Q_DECLARE_LOGGING_CATEGORY(lcPurchases)
Q_DECLARE_LOGGING_CATEGORY(lcSupport)
// The support thread's parse trace: off unless "tarnvale.support.debug.info=true" asks for it.
Q_DECLARE_LOGGING_CATEGORY(lcSupportDebug)
Q_DECLARE_LOGGING_CATEGORY(lcWallet)
Q_DECLARE_LOGGING_CATEGORY(lcConnection) // dashboard, tunnel provider, node selection

} // namespace tv

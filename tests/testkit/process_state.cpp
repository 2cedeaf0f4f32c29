#include "testkit/process_state.h"

#include "backend/api_client.h"
#include "connection/config/config_helper.h"
// The dashboard's header uses both providers without including them.
#include "connection/channel/qev_provider.h"
#include "session/api_provider.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/nodes/latency_probe.h"
#include "connection/channel/qev_channel.h"
#include "connection/config/rule_set_helper.h"
#include "l10n/localization_scope.h"
#include "notices/notice_bell.h"
#include "notices/notice_popup_service.h"
#include "plans/store_purchase_client.h"
#include "referral/referral_links.h"
#include "session/api_service.h"
#include "session/token_store.h"
#include "shell/kit/haptics.h"
#include "shell/kit/screen_scale.h"
#include "shell/kit/system_share.h"
#include "shell/kit/tap_throttle.h"
#include "shell/nav/app_router.h"
#include "root/window_title_keeper.h"
#include "storage/shared_preferences.h"
#include "wallet/withdrawal_mark.h"

namespace tv::test {

void resetProcessState()
{
    // What screens share across instances (the connect-wait dialog, the withdrawal's retry).
    DashboardScreenState::resetForTests();
    NoticePopupSchedulerState::resetForTests();
    NoticePopupService::resetForTests();
    WithdrawalMark::resetForTests();
    TapThrottle::resetForTests();
    AppRouter::resetForTests();

    // Each before what it uses: the session service uses the client, the configuration helper
    // the rule sets, and those the channel's folder.
    AppleIAP::resetInstance();
    ApiService::resetInstance();
    ApiClient::resetInstance();
    ConfigHelper::resetInstance();
    RuleSetHelper::setInstance(nullptr);
    QevChannel::resetInstance();
    TokenStore::resetInstance();
    resetSharedPreferences();

    Localization::resetForTests();
    ScreenScale::resetForTests();
    HapticRecord::clear();

    SystemShare::setHandlerForTests({});
    PhotoLibrary::setAccessForTests(std::nullopt);
    UrlLauncher::setForTests({}, {});
    WindowTitleKeeper::setMessengerForTests(nullptr);
    setLatencyProbeDomainForTests(std::nullopt);
    setLatencyLookupForTests({});
    setReferralWebsiteBaseForTests({});
}

} // namespace tv::test

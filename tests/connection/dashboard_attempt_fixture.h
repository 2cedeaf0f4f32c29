#pragma once
// The dashboard's connect attempt on the virtual clock: a configuration that shows which zone each
// start carries, starts held until the test answers them, the banners recorded in order.
#include "connection/dashboard_fixture.h"

#include <string_view>

#include "connection/config/config_helper.h"
#include "connection/attempt/connect_flow.h"
#include "connection/config/node_ordering.h"
#include "connection/attempt/route_change.h"
#include "connection/config/tunnel_config_codec.h"
#include "shell/kit/haptics.h"
#include "session/membership_holder.h"

namespace tv::test {

// Node ordering that takes its time, as the probes do: each preparation waits on the clock.
class SlowOrdering : public NodeOrdering {
public:
    QCoro::Task<std::optional<Json>> orderNodes(std::shared_ptr<const Json>, std::optional<QString> zone) override
    {
        zones.push_back(zone.value_or(QStringLiteral("auto")));
        auto pause = Clock::instance().sleepFor(kTime);
        co_await pause;
        co_return std::nullopt;
    }
    static constexpr Millis kTime{2000};
    QStringList zones;
};

class DashboardAttemptTest : public DashboardTest {
protected:
    void SetUp() override
    {
        DashboardTest::SetUp();
        useVirtualTime();
        // A configuration with the zone selector, so a start shows which zone it carries.
        const Json config = {
            {"inbounds", {{{"type", "tun"}}}},
            {"outbounds",
             {{{"type", "selector"}, {"tag", "Proxy"}, {"outbounds", {"auto", "JP", "US"}}, {"default", "auto"}},
              {{"type", "direct"}, {"tag", "direct-out"}}}},
        };
        (*member())["config"] = encodeTunnelConfig(config).toStdString();
    }
    void TearDown() override
    {
        ConfigHelper::instance().setNodeOrdering(nullptr);
        DashboardTest::TearDown();
    }
    void open()
    {
        ASSERT_TRUE(openDashboard());
        pastTheStartupWindow();
        ASSERT_TRUE(state->buttonEnabled());
    }
    int starts() const { return host.callCount(kCore, "startQev"); }
    int stops() const { return host.callCount(kCore, "stopQev"); }
    // The zone the i-th start carries.
    std::string zoneOfStart(int i) const
    {
        const Json sent = Json::parse(host.calls(kCore, "startQev").at(i).arguments["config"].get<std::string>());
        for (const Json &outbound : sent["outbounds"])
            if (outbound["tag"] == "Proxy")
                return outbound["default"].get<std::string>();
        return {};
    }
    // Starts are held until the test answers them; stops end in "STOPPED".
    void holdStarts()
    {
        host.handle(kCore, "startQev",
                    [this](const MethodCall &, MethodResult result) { heldStarts.push_back(std::move(result)); });
        host.handle(kCore, "stopQev", [this](const MethodCall &, MethodResult result) {
            result.success(true);
            host.pushEvent(kStatus, Json{{"type", "status"}, {"data", "STOPPED"}});
        });
    }
    void answerStart(const char *word)
    {
        ASSERT_FALSE(heldStarts.empty());
        MethodResult result = std::move(heldStarts.front());
        heldStarts.erase(heldStarts.begin());
        result.success(true);
        settle(20);
        push("STARTING");
        if (std::string_view(word) != "STARTING")
            push(word);
    }
    void go(const char *path)
    {
        appRouter().go(QString::fromLatin1(path));
        settle(400);
        state = findIn<DashboardScreenState>(window->contentItem(), "dashboard-state");
    }
    // Every banner shown from now on, in order.
    void recordBanners()
    {
        BannerHost *bh = BannerHost::forWindow(window.get());
        QObject::connect(bh, &BannerHost::changed, bh, [this, bh] {
            for (const auto *b : {&bh->pending(), &bh->current()})
                if (*b && (bannerIds.empty() || bannerIds.back() < (*b)->id)) {
                    bannerIds.push_back((*b)->id);
                    banners.push_back((*b)->message);
                }
        });
    }
    bool bannerShown() const { return BannerHost::forWindow(window.get())->shown(); }
    void pickZone(const char *zone)
    {
        fireAndForget(state->applyConfigAndRestart(QString::fromLatin1(zone)), QStringLiteral("[test] "));
        settle(30);
    }
    std::vector<HapticKind> haptics() const { return HapticRecord::kinds(); }
    // The held membership reads answer; both watchdogs of whatever attempt is open have their turn.
    void releaseMemberReadsAndLetTheWatchdogsRun()
    {
        backend.clearRoute("GET", "/member");
        backend.server().releaseAll();
        settle(300);
        advance(ConnectFlow::kWatchdogDelay * 2);
        settle(100);
    }

    std::vector<MethodResult> heldStarts;
    std::vector<int> bannerIds;
    QStringList banners;
};

} // namespace tv::test

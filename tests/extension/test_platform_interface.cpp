/*
 * Checks the callbacks that the core library receives as a record, the tunnel set-up behind them
 * and the reports about network paths. The fixture supplies a provider whose functions store what
 * they are given, and a log sink that stores each line as level, blank and message. The tests
 * drive the record or the object itself and then compare the stored lines in order. The callbacks
 * take no context argument, so they have to find their object through shared state, and one test
 * holds on to them after that object is gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "pathmonitor/path_monitor.h"
#include "service_platform_interface.h"

using namespace kelvarn;

namespace {

class PlatformInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink is static and captures this fixture, so it has to be replaced before the
        // fixture dies; TearDown does that.
        ServicePlatformInterface::setLogSink(
            [this](const QString &level, const QString &message) { m_lines.push_back((level + " " + message).toStdString()); });
        m_provider = std::make_shared<ServicePlatformInterface::Provider>();
        m_provider->applySettings = [this](const TunnelNetworkSettings &settings) -> std::variant<int32_t, std::string> {
            // Settings are stored before the answer is given, so refused ones count in m_applied
            // too.
            m_applied.push_back(settings.toWire());
            return m_answer;
        };
    }
    void TearDown() override { ServicePlatformInterface::setLogSink({}); }

    std::vector<std::string> m_lines;
    std::vector<tv::Json> m_applied;
    // A number is the tunnel descriptor, with -1 for none; a string is the text of a refusal.
    std::variant<int32_t, std::string> m_answer = int32_t{9};
    std::shared_ptr<ServicePlatformInterface::Provider> m_provider;
};

// Counts live monitors through the pointer, so a test sees both creation and destruction. The
// counter has to outlive each monitor.
struct FakeMonitor : InterfaceMonitor {
    explicit FakeMonitor(int *live) : live(live) { ++*live; }
    ~FakeMonitor() override { --*live; }
    int *live;
};

} // namespace

TEST(VerboseEngineLine, Table)
{
    // The upper-case level word must come first or directly after one sequence that begins with
    // ESC and a bracket. A blank in between, a second sequence or a missing ESC makes the line an
    // ordinary one.
    const std::pair<const char *, bool> cases[] = {
        {"DEBUG dns lookup", true},
        {"TRACE conn", true},
        {"\x1b[36mDEBUG x", true},
        {"\x1b[1;36mTRACE x", true},
        {"\x1b[DEBUG, nothing else", true},
        {"debug lower case", false},
        {"\x1b[36m DEBUG after a blank", false},
        {"[36mDEBUG without ESC", false},
        {"INFO started", false},
        {"\x1b[36m\x1b[1mDEBUG two sequences", false},
    };
    for (const auto &[line, verbose] : cases)
        EXPECT_EQ(ServicePlatformInterface::isVerboseEngineLine(QString::fromUtf8(line)), verbose) << line;
}

TEST_F(PlatformInterfaceTest, RecordAndCallbacks)
{
    int monitors = 0;
    m_provider->makeMonitor = [&monitors](int64_t) { return std::make_unique<FakeMonitor>(&monitors); };
    auto platform = std::make_unique<ServicePlatformInterface>(m_provider);
    PlatformInterface *r = platform->record();
    EXPECT_EQ(r->underNetworkExtension, 1);
    EXPECT_EQ(r->includeAllNetworks, 0);
    EXPECT_EQ(r->useProcFS, 0);
    EXPECT_EQ(r->usePlatformAutoDetectInterfaceControl, 1);
    EXPECT_EQ(r->getInterfaces, nullptr);
    EXPECT_EQ(r->findConnectionOwner(6, "10.0.0.1", 1, "10.0.0.2", 2), -1);
    EXPECT_EQ(r->packageNameByUid(0), nullptr);
    EXPECT_EQ(r->uidByPackageName("x"), -1);
    // No keepOffTunnel is set yet, so the callback answers 0 by itself.
    EXPECT_EQ(r->autoDetectInterfaceControl(5), 0);
    // A socket that the core keeps off the tunnel goes to the provider, whose answer it gets.
    m_provider->keepOffTunnel = [](int32_t fd) { return fd == 7 ? 0 : -1; };
    EXPECT_EQ(r->autoDetectInterfaceControl(7), 0);
    EXPECT_EQ(r->autoDetectInterfaceControl(8), -1);
    EXPECT_EQ(r->readWifiState(), nullptr);
    r->sendNotification("n");
    r->clearDnsCache();

    r->writeLog(nullptr);
    // One call may carry several lines. They are split, trimmed of blanks and the carriage return,
    // and dropped when empty or verbose, so two of these remain.
    r->writeLog("first\n\n   second  \r\nDEBUG hidden\n\x1b[32mTRACE hidden too");
    EXPECT_EQ(m_lines, (std::vector<std::string>{"I first", "I second"}));

    EXPECT_EQ(r->stopInterfaceMonitor(1), 0) << "stop without a monitor";
    EXPECT_EQ(r->startInterfaceMonitor(4), 0);
    EXPECT_EQ(monitors, 1);
    // The monitor was started with 4 and is stopped with 99: the argument does not select which
    // monitor ends.
    EXPECT_EQ(r->stopInterfaceMonitor(99), 0);
    EXPECT_EQ(monitors, 0);
    // Started again so that a live monitor exists when the platform is released below.
    EXPECT_EQ(r->startInterfaceMonitor(4), 0);

    // Released with its monitor: the callbacks find no object any more.
    const auto writeLog = r->writeLog;
    const auto start = r->startInterfaceMonitor;
    const auto stop = r->stopInterfaceMonitor;
    const auto keepOff = r->autoDetectInterfaceControl;
    platform.reset();
    EXPECT_EQ(monitors, 0);
    // The provider would answer -1 for 8; the 0 shows that it is no longer asked.
    EXPECT_EQ(keepOff(8), 0);
    EXPECT_EQ(start(4), -1);
    EXPECT_EQ(stop(4), -1);
    writeLog("lost");
    EXPECT_EQ(m_lines.size(), 2u);
}

TEST_F(PlatformInterfaceTest, LinesOfAGoneProviderAreDropped)
{
    ServicePlatformInterface platform(m_provider);
    // The platform does not keep its provider alive. From here on the core's lines are dropped,
    // while setUpTunnel still logs its own error.
    m_provider.reset();
    platform.record()->writeLog("nobody listens");
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ(platform.setUpTunnel("{}"), -1);
    EXPECT_EQ(m_lines, std::vector<std::string>{"E setUpTunnel: provider gone"});
}

TEST_F(PlatformInterfaceTest, SetUpTunnel)
{
    ServicePlatformInterface platform(m_provider);
    // Each row gives the options, the provider's answer, the expected descriptor and the exact
    // log. A refusal text and a descriptor of -1 both end in -1 but log different reasons.
    const struct {
        const char *options;
        std::variant<int32_t, std::string> answer;
        int32_t fd;
        std::vector<std::string> lines;
    } cases[] = {
        {"{}",
         int32_t{9},
         9,
         {"I setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])", "I setUpTunnel: kvc fd=9"}},
        {"[1]", int32_t{9}, -1, {"I setUpTunnel: json root not object"}},
        {"\xff", int32_t{9}, -1, {"I setUpTunnel: json string not utf8"}},
        {R"({"autoRoute":true,"inet4Address":["172.19.0.1/30"]})",
         std::string("refused"),
         -1,
         {"I setUpTunnel: applying network settings (mtu=1500, v4=true, v6=false, dns=[])",
          "I setUpTunnel: setTunnelNetworkSettings failed: refused"}},
        {"{}",
         int32_t{-1},
         -1,
         {"I setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])",
          "I setUpTunnel: no tunnel fd via KVC or scan"}},
        // A proxy goes out with the settings, and the log says it is not in force.
        {R"({"httpProxyEnabled":true,"httpProxyServer":"127.0.0.1","httpProxyServerPort":8080})",
         int32_t{9},
         9,
         {"I setUpTunnel: applying network settings (mtu=1500, v4=false, v6=false, dns=[])",
          "I setUpTunnel: HTTP proxy 127.0.0.1:8080 not applied: the system has no proxy setting", "I setUpTunnel: kvc fd=9"}},
    };
    for (const auto &c : cases) {
        m_lines.clear();
        m_answer = c.answer;
        EXPECT_EQ(platform.setUpTunnel(c.options), c.fd) << c.options;
        EXPECT_EQ(m_lines, c.lines) << c.options;
    }
    m_lines.clear();
    EXPECT_EQ(platform.setUpTunnel("not json"), -1);
    ASSERT_EQ(m_lines.size(), 1u);
    // Only the start of the line is compared, because the rest is the parser's own wording.
    EXPECT_EQ(m_lines[0].rfind("I setUpTunnel: json parse failed: ", 0), 0u);
    // Of seven calls, the array, the invalid UTF-8 and the broken JSON stop before the provider is
    // asked. That leaves index 0 for the plain options, 1 for the refused IPv4 address, 2 for the
    // answer -1 and 3 for the proxy.
    ASSERT_EQ(m_applied.size(), 4u);
    EXPECT_TRUE(m_applied[1].contains("ipv4"));
    EXPECT_EQ(m_applied[3]["proxy"], (tv::Json{{"address", "127.0.0.1"}, {"port", 8080}, {"http", true}, {"https", true}}));
    EXPECT_FALSE(m_applied[0].contains("proxy"));
}

TEST_F(PlatformInterfaceTest, EachPathGivesAtMostOneReportOfTheFirstInterface)
{
    // The core library's own service, which logs every report it receives.
    ServicePlatformInterface platform(m_provider);
    // One end of a datagram pair serves as the tunnel descriptor, so no real device is needed.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const int64_t id = NewService(R"({"outbounds":[{"type":"direct"}]})", pair[0], platform.record());
    ASSERT_GT(id, 0);
    using Status = tv::NetworkPath::Status;
    const tv::NetworkInterface wifi{"wlan0", 3, tv::ConnectionKind::wifi};
    const tv::NetworkInterface wired{"eth0", 2, tv::ConnectionKind::ethernet};
    // An unsatisfied path reports none even with an interface listed, and a satisfied path without
    // interfaces reports nothing. Otherwise the first listed interface wins, whatever its kind.
    const struct {
        tv::NetworkPath path;
        std::vector<std::string> lines;
    } cases[] = {
        {{Status::unsatisfied, {wired}, true, true}, {"I [Solvane] [INFO] default interface: none"}},
        {{Status::satisfied, {}, false, false}, {}},
        {{Status::satisfied, {wifi, wired}, true, true},
         {"I [Solvane] [INFO] default interface: wlan0 (index 3, expensive, constrained)"}},
        {{Status::requiresConnection, {wired, wifi}, false, false}, {"I [Solvane] [INFO] default interface: eth0 (index 2)"}},
    };
    for (const auto &c : cases) {
        m_lines.clear();
        // The report goes into the core and returns as a log line through the record. The
        // comparison follows at once, so the line must have arrived when this call returns.
        ServicePlatformInterface::pushDefaultInterface(id, c.path);
        EXPECT_EQ(m_lines, c.lines) << c.path.availableInterfaces.size();
    }
    // The service is closed before the descriptor it was given.
    FreeString(ServiceClose(id));
    ::close(pair[0]);
    ::close(pair[1]);
}

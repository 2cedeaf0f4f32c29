/*
 * Checks the loop that starts a service, with a scripted core library in place of the real one. An
 * attempt asks for options, sets up the tunnel, creates the service and starts it; a failure at
 * any step leads to a pause and a fresh attempt, up to ten. The fakes are plain functions, so they
 * reach the running test through one global pointer that the fixture sets and clears. Calls,
 * pauses and log lines are recorded for comparison, and the texts handed out by the fake core are
 * counted until they are released.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "extension_error.h"
#include "service_start.h"

using namespace kelvarn;

namespace {

// One scripted failure per attempt; what the fake core library was asked is recorded.
enum class Fail { None, OptionsError, NoOptions, Tunnel, NewServiceNoError, NewServiceWithError, Start };

// Each options call takes the next entry from attempts and keeps it in current for the later steps
// of that attempt. An empty queue means success.
struct Script {
    std::deque<Fail> attempts;
    Fail current = Fail::None;
    std::vector<std::string> calls;
    int liveTexts = 0;
    // Advances only when a service is created, so a returned id tells how many were created before
    // it.
    std::int64_t nextId = 7;
    bool namesCalls = false; // the core's texts begin with the call's name
};
// Valid only between SetUp and TearDown; the fakes use it without a check.
Script *script = nullptr;

// Each text is a malloc copy that needs exactly one fakeFree, which is what liveTexts balances.
char *text(const char *value)
{
    ++script->liveTexts;
    return strdup(value);
}
char *failure(const char *call, const char *value)
{
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // text to copy it.
    return text(script->namesCalls ? (std::string(call) + ": " + value).c_str() : value);
}

char *fakeOptions(const char *config, int32_t defaults, char **options)
{
    // This is where an attempt begins, so the starter has to ask for options first each time.
    script->current = script->attempts.empty() ? Fail::None : script->attempts.front();
    if (!script->attempts.empty())
        script->attempts.pop_front();
    script->calls.push_back(std::string("options ") + config + " " + std::to_string(defaults));
    if (script->current == Fail::OptionsError)
        return failure("GetTunnelOptions", "bad config");
    // For NoOptions the call reports no error yet leaves the pointer as it was, a case the starter
    // must notice by itself.
    if (script->current != Fail::NoOptions)
        *options = text(R"({"mtu":1500})");
    return nullptr;
}
void fakeFree(char *value)
{
    // Counts down for null as well, so releasing a null text would upset the balance that TearDown
    // checks.
    --script->liveTexts;
    std::free(value);
}
int64_t fakeNewService(const char *, int32_t fd, PlatformInterface *)
{
    script->calls.push_back("new " + std::to_string(fd));
    // Zero means no service. The two failures differ only in whether fakeLastError then has a
    // text.
    if (script->current == Fail::NewServiceNoError || script->current == Fail::NewServiceWithError)
        return 0;
    return script->nextId++;
}
char *fakeLastError() { return script->current == Fail::NewServiceWithError ? failure("NewService", "no tun") : nullptr; }
char *fakeStart(int64_t id)
{
    script->calls.push_back("start " + std::to_string(id));
    return script->current == Fail::Start ? failure("ServiceStart", "port in use") : nullptr;
}
char *fakeClose(int64_t id)
{
    script->calls.push_back("close " + std::to_string(id));
    return nullptr;
}
bool fakeNeedWifi(int64_t) { return false; }

class ServiceStartTest : public ::testing::Test {
protected:
    void SetUp() override { script = &m_script; }
    void TearDown() override
    {
        EXPECT_EQ(m_script.liveTexts, 0) << "a text of the core library was not released";
        script = nullptr;
    }

    ServiceStarter starter()
    {
        ServiceStarter s;
        // The functions are matched to the members by position, so their order here must follow
        // CoreLibrary.
        s.core = CoreLibrary{fakeOptions, fakeFree, fakeNewService, fakeLastError, fakeStart, fakeClose, fakeNeedWifi};
        s.setUpTunnel = [this](const std::string &options) {
            m_script.calls.push_back("tunnel " + options);
            return m_script.current == Fail::Tunnel ? -1 : 42;
        };
        // Pauses are recorded instead of slept, so even ten failures take no real time.
        s.sleep = [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause.count()); };
        s.log = [this](const QString &line) { m_log.push_back(line.toStdString()); };
        return s;
    }

    Script m_script;
    std::vector<long long> m_pauses;
    std::vector<std::string> m_log;
};

} // namespace

TEST_F(ServiceStartTest, FirstAttemptSucceedsWithoutWaiting)
{
    EXPECT_EQ(starter().start("{cfg}"), 7);
    EXPECT_EQ(m_script.calls, (std::vector<std::string>{"options {cfg} 1", R"(tunnel {"mtu":1500})", "new 42", "start 7"}));
    EXPECT_TRUE(m_pauses.empty());
    EXPECT_EQ(m_log, std::vector<std::string>{"Service started successfully after 1 attempt(s)"});
}

TEST_F(ServiceStartTest, EachFailureIsRetriedWithItsMessage)
{
    // One failure of each kind; the queue is then empty and the seventh attempt succeeds.
    m_script.attempts = {Fail::OptionsError,      Fail::NoOptions,           Fail::Tunnel,
                         Fail::NewServiceNoError, Fail::NewServiceWithError, Fail::Start};
    EXPECT_EQ(starter().start("c"), 8); // the service of the failed start was 7
    // The pause after failure k is k times 500 ms.
    EXPECT_EQ(m_pauses, (std::vector<long long>{500, 1000, 1500, 2000, 2500, 3000}));
    const std::vector<std::string> reasons = {"GetTunnelOptions: bad config",  "GetTunnelOptions returned no options",
                                              "setUpTunnel returned -1",       "NewService returned 0: unknown error",
                                              "NewService returned 0: no tun", "ServiceStart: port in use"};
    // Each failure logs its reason and then the wait, and one success line ends the log: 2 * 6 + 1
    // = 13.
    ASSERT_EQ(m_log.size(), 2 * reasons.size() + 1);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        EXPECT_EQ(m_log[2 * i], "Attempt " + std::to_string(k) + "/10 failed: " + reasons[i] + ", retrying...");
        EXPECT_EQ(m_log[2 * i + 1], "Waiting " + std::to_string(k * 500) + "ms before attempt " + std::to_string(k + 1) + "/10");
    }
    EXPECT_EQ(m_log.back(), "Service started successfully after 7 attempt(s)");
}

// A core whose texts name the call already (the stand-in core's do): each failure names it once.
TEST_F(ServiceStartTest, ACoreThatNamesItsCallsIsNamedOnce)
{
    m_script.namesCalls = true;
    m_script.attempts = {Fail::OptionsError, Fail::NewServiceWithError, Fail::Start};
    EXPECT_EQ(starter().start("c"), 8);
    // The core now says "NewService: no tun", but the log has "NewService returned 0: no tun": the
    // core's own prefix is taken off.
    const std::vector<std::string> reasons = {"GetTunnelOptions: bad config", "NewService returned 0: no tun",
                                              "ServiceStart: port in use"};
    ASSERT_EQ(m_log.size(), 2 * reasons.size() + 1);
    for (std::size_t i = 0; i < reasons.size(); ++i)
        EXPECT_EQ(m_log[2 * i], "Attempt " + std::to_string(i + 1) + "/10 failed: " + reasons[i] + ", retrying...");
}

TEST_F(ServiceStartTest, AServiceThatFailedToStartIsClosedBeforeTheNextAttempt)
{
    m_script.attempts = {Fail::Start};
    EXPECT_EQ(starter().start("c"), 8);
    // The service with id 7 is closed before new options are asked for, and the next attempt
    // repeats every step, tunnel included.
    const std::vector<std::string> expected = {"options c 1", R"(tunnel {"mtu":1500})", "new 42", "start 7", "close 7",
                                               "options c 1", R"(tunnel {"mtu":1500})", "new 42", "start 8"};
    EXPECT_EQ(m_script.calls, expected);
}

TEST_F(ServiceStartTest, TenFailuresEndWithTheLastError)
{
    m_script.attempts.assign(10, Fail::Tunnel);
    try {
        starter().start("c");
        ADD_FAILURE() << "started";
    } catch (const ExtensionError &error) {
        EXPECT_EQ(error.description(), "setUpTunnel returned -1");
    }
    long long waited = 0;
    for (auto pause : m_pauses)
        waited += pause;
    // No pause follows the tenth failure: 500 * (1 + ... + 9) = 22500.
    EXPECT_EQ(m_pauses.size(), 9u);
    EXPECT_EQ(waited, 22500);
    // Nine failures with two lines each and the closing line make 19. The tenth reason is not
    // logged but arrives in the exception.
    ASSERT_EQ(m_log.size(), 19u);
    EXPECT_EQ(m_log[16], "Attempt 9/10 failed: setUpTunnel returned -1, retrying...");
    EXPECT_EQ(m_log.back(), "All 10 attempts failed");
}

TEST_F(ServiceStartTest, TheDescriptorOfAnAttemptWhoseServiceWasNotCreatedIsClosed)
{
    m_script.attempts = {Fail::NewServiceNoError, Fail::NewServiceWithError};
    ServiceStarter s = starter();
    std::vector<bool> previousStillOpen;
    int previous = -1;
    s.setUpTunnel = [&](const std::string &) {
        // Checked before the next eventfd call, because the system may hand out the same number
        // again once it is free.
        if (previous >= 0)
            previousStillOpen.push_back(::fcntl(previous, F_GETFD) != -1);
        previous = ::eventfd(0, EFD_CLOEXEC);
        return previous;
    };
    EXPECT_EQ(s.start("c"), 7);
    // Three attempts make two checks; fcntl fails on a closed descriptor, so false means closed.
    EXPECT_EQ(previousStillOpen, (std::vector<bool>{false, false}));
    EXPECT_NE(::fcntl(previous, F_GETFD), -1) << "the running service's descriptor stays open";
    ::close(previous);
}

// The C interface of the stand-in core library: error state, text ownership, start-up calls.
#include "solvane.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

// Defined in header_is_c.c and declared by hand here; extern "C" makes the linker look for the
// unmangled name that the C compiler gave it.
extern "C" int solvaneHeaderFillsFromC(void);

namespace {

// Takes a text the library handed out: copies it and releases it, as every caller must.
std::optional<std::string> take(char *text)
{
    // NULL becomes nullopt and not an empty string, so "no error" stays distinct from an error
    // with an empty text.
    if (!text)
        return std::nullopt;
    std::string copy(text);
    FreeString(text);
    return copy;
}

// Reading does not clear the state: repeated calls give the same text until ClearServiceError or a
// newer failure.
std::optional<std::string> lastError() { return take(LibsolvaneGetLastError()); }

// The last failure is process-wide, so it is cleared on both sides of each test; otherwise one
// test's failure would show up in the next.
class Solvane : public ::testing::Test {
protected:
    void SetUp() override { ClearServiceError(); }
    void TearDown() override { ClearServiceError(); }
};

TEST_F(Solvane, LastErrorIsKeptUntilClearedAndHandedOutAsCopies)
{
    EXPECT_EQ(lastError(), std::nullopt);

    const auto result = take(ServiceStart(7));
    ASSERT_TRUE(result.has_value());

    // Both copies are held at the same time. Were the first released before the second call, the
    // allocator could hand out the same address again and the comparison of pointers would mean
    // nothing.
    char *first = LibsolvaneGetLastError();
    char *second = LibsolvaneGetLastError();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "each answer must be the caller's own copy";
    EXPECT_EQ(std::string(first), *result);
    EXPECT_EQ(std::string(second), *result);
    FreeString(first);
    FreeString(second);

    // A successful call does not hide an earlier failure; only ClearServiceError does.
    EXPECT_EQ(take(::Setup("/tmp", "/tmp", "/tmp", 0, 0)), std::nullopt);
    EXPECT_EQ(lastError(), result);
    ClearServiceError();
    EXPECT_EQ(lastError(), std::nullopt);

    // The newest failure replaces the older one.
    take(ServiceStart(1));
    // Service 1 is unknown to both calls, so only the function name in the text tells which
    // failure is the newer one.
    take(ServiceClose(1));
    EXPECT_EQ(lastError(), "ServiceClose: no service 1");

    FreeString(nullptr); // releasing "no text" is allowed
}

// Each refused call must leave its text in the error state, and those with an error result must
// also return that same text.
TEST_F(Solvane, RefusedCallsAnswerThroughTheErrorState)
{
    using Answer = std::optional<std::string>;
    // hasErrorResult is false for functions that return no text. Their lambdas answer nullopt, and
    // the failure is visible only through lastError.
    struct Case {
        const char *function;
        bool hasErrorResult;
        std::function<Answer()> call;
    };
    const Case cases[] = {
        {"GetTunnelOptions", true,
         [] {
             char *options = nullptr;
             auto error = take(GetTunnelOptions("[]", 1, &options));
             EXPECT_EQ(options, nullptr);
             return error;
         }},
        {"ServiceStart", true, [] { return take(ServiceStart(1)); }},
        {"ServiceClose", true, [] { return take(ServiceClose(1)); }},
        {"NewService", false,
         [] {
             PlatformInterface platform{};
             // The configuration is refused before a service exists, so the descriptor number is
             // arbitrary and the local record may go away without a ServiceClose.
             EXPECT_LT(NewService("[]", 3, &platform), 1);
             return Answer();
         }},
        {"ServiceNeedWIFIState", false,
         [] {
             EXPECT_FALSE(ServiceNeedWIFIState(1));
             return Answer();
         }},
        {"ServicePause", false,
         [] {
             ServicePause(1);
             return Answer();
         }},
        {"ServiceWake", false,
         [] {
             ServiceWake(1);
             return Answer();
         }},
        {"LibsolvaneUpdateDefaultInterface", false,
         [] {
             LibsolvaneUpdateDefaultInterface(1, "", -1, 0, 0);
             return Answer();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        // Cleared for each row, or a call that reported nothing could pass on the text of the row
        // before.
        ClearServiceError();
        // A configuration that is no object is refused; the other calls name an unknown service.
        const bool configCall = std::string(c.function) == "GetTunnelOptions" || std::string(c.function) == "NewService";
        const std::string expected =
            std::string(c.function) + (configCall ? ": configuration is not an object" : ": no service 1");
        // The call has to run before lastError is read below, since it is what sets the state.
        const Answer result = c.call();
        EXPECT_EQ(result, c.hasErrorResult ? Answer(expected) : Answer());
        EXPECT_EQ(lastError(), expected);
    }
}

TEST_F(Solvane, SetupNeedsEveryPath)
{
    // The leading :: is needed: googletest's Test class declares a member named Setup to catch
    // misspelled SetUp overrides, and inside a fixture that member would hide the library's
    // function.
    EXPECT_EQ(take(::Setup("/base", "/work", "/tmp", 0, 0)), std::nullopt);
    EXPECT_EQ(take(::Setup("/base", "/work", "/tmp", 1, 0)), std::nullopt) << "a later start sets up again";
    EXPECT_EQ(lastError(), std::nullopt);

    struct Case {
        const char *base;
        const char *working;
        const char *temp;
        const char *error;
    };
    // NULL and "" are both reported as empty. Each row spoils one path only, so the text shows
    // which argument was refused.
    const Case cases[] = {
        {nullptr, "/w", "/t", "Setup: base path is empty"},
        {"/b", "", "/t", "Setup: working path is empty"},
        {"/b", "/w", nullptr, "Setup: temporary path is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        ClearServiceError();
        EXPECT_EQ(take(::Setup(c.base, c.working, c.temp, 0, 0)), c.error);
        EXPECT_EQ(lastError(), c.error);
    }
}

// Swaps the test's own standard error back in whatever RedirectStderr did to it.
class StderrGuard {
public:
    // Keeps a second descriptor for the original standard error, which survives when descriptor 2
    // is pointed elsewhere.
    StderrGuard() : m_saved(::dup(STDERR_FILENO)) {}
    ~StderrGuard()
    {
        // Flushes first, while descriptor 2 still leads to the redirected file; after dup2 any
        // buffered text would land in the original output.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

TEST_F(Solvane, RedirectStderrAppendsToTheFile)
{
    // A writable array because mkdtemp replaces the X characters in place with the name it picked.
    char dir[] = "/tmp/solvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/stderr.log";
    {
        // The temporary stream closes at the end of the statement, so the line is in the file
        // before the redirection opens it.
        std::ofstream(path) << "earlier\n";
    }
    {
        // Limits the redirection to this block. Even when the assertion below returns early, the
        // destructor restores standard error, so later messages reach the console.
        StderrGuard guard;
        ASSERT_EQ(take(RedirectStderr(path.c_str())), std::nullopt);
        std::fputs("from the library\n", stderr);
        std::fflush(stderr);
    }
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    // The earlier line must survive, which shows that the file is opened for appending and not
    // truncated.
    EXPECT_EQ(content.str(), "earlier\nfrom the library\n");

    const std::string missing = std::string(dir) + "/no/such/dir/stderr.log";
    const auto error = take(RedirectStderr(missing.c_str()));
    ASSERT_TRUE(error.has_value());
    // The path has to be part of the message, so that the user can see which file could not be
    // opened.
    EXPECT_NE(error->find(missing), std::string::npos) << *error;
    EXPECT_EQ(lastError(), error);
    EXPECT_EQ(take(RedirectStderr(nullptr)), "RedirectStderr: path is empty");

    // The file goes first because rmdir removes only empty directories.
    std::remove(path.c_str());
    ::rmdir(dir);
}

// Needs no fixture, as no library function is called. The answer 1 means that the zero-initialised
// record left the unset callback NULL and kept the one assigned.
TEST(SolvaneHeader, CompilesAsC) { EXPECT_EQ(solvaneHeaderFillsFromC(), 1); }

} // namespace

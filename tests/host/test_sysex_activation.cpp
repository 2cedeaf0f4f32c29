// System-extension activation on its own, over an extension manager that answers only when the
// test says so, on virtual time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "netext/tunnel_provider_manager.h"
#include "testkit/test_async.h"
#include "sysex_activation.h"

namespace tv {
namespace {

// Tests how starts share one activation request and how each possible answer ends them. A fake
// manager records the delegate of every request, and the test later answers through it. make()
// builds the activation over a temporary directory, start() launches a coroutine that waits on it
// and notes its end in an Outcome, and the test then calls a delegate or advances the virtual
// clock. Notices, opened addresses, pending timers and the stored flag are checked afterwards. The
// flag lives in standard.json, so it survives a second make() within one test unless the file is
// removed.
const QString kExtensionId = QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn");
const QString kWaitFailure = QStringLiteral("Waiting for the network extension to be allowed in System Settings");

// Keeps every request's delegate; the test gives the answers.
class ManualExtensionManager : public sysext::ExtensionManager {
public:
    // Both lists grow together, so index n in each belongs to the same request and the size tells
    // how often activation was asked for. Delegates stay here after being used, which lets a test
    // answer a finished request once more.
    std::vector<QString> identifiers;
    std::vector<sysext::ActivationDelegate> delegates;

    void submitRequest(const QString &extensionIdentifier, sysext::ActivationDelegate delegate) override
    {
        identifiers.push_back(extensionIdentifier);
        delegates.push_back(std::move(delegate));
    }
};

// What one waiting start saw: done, and the error it failed with (none: activated).
struct Outcome {
    bool done = false;
    std::optional<QString> domain;
    // Stays 0 on success, which is what the case tables expect there.
    int code = 0;
    QString description;
};

// The outcome is shared, so it stays valid whichever ends first, the coroutine or the test. The
// activation is a plain pointer and must outlive the wait. Only NetextError is turned into an
// outcome; another exception would leave done false.
QCoro::Task<void> awaitActivation(SysexActivation *activation, std::shared_ptr<Outcome> out)
{
    try {
        auto activated = activation->ensureSystemExtensionActivated();
        co_await activated;
    } catch (const netext::NetextError &e) {
        out->domain = e.domain();
        out->code = e.code();
        out->description = e.localizedDescription();
    }
    out->done = true;
}

class SysexActivationTest : public ::testing::Test {
protected:
    SysexActivationTest() { Clock::setInstance(&clock); }
    ~SysexActivationTest() override
    {
        // The activation goes while the virtual clock is still installed, and the global pointer
        // is cleared before the clock member is destroyed. Reversed, the activation could meet a
        // different clock during its own teardown.
        activation.reset();
        Clock::setInstance(nullptr);
    }

    // The extension bundle lies four levels below the host bundle "Tarnvale.app".
    QString extensionPath() const
    {
        return dir.path() + QStringLiteral("/Tarnvale.app/Contents/Library/SystemExtensions/") + kExtensionId
            + QStringLiteral(".systemextension");
    }

    // Replaces the activation under test. It is handed the manager that extensions points to now,
    // so a test wanting a fresh manager must assign it before calling this. Notices and opened
    // addresses are not cleared here.
    void make(bool systemExtension = true, bool withManager = true, bool withSettings = false)
    {
        // Creates the bundle directory without an Info.json, so the extension's name falls back to
        // the default unless a test writes that file.
        QDir().mkpath(extensionPath());
        Packaging packaging;
        packaging.systemExtension = systemExtension;
        packaging.sysexProviderBundleId = kExtensionId;
        packaging.sysexBundlePath = extensionPath();
        packaging.vpnDisplayName = QStringLiteral("Tarnvale");
        SysexActivation::Environment env{packaging,
                                         withManager ? extensions : nullptr,
                                         UserDefaults(dir.path() + QStringLiteral("/standard.json")),
                                         [this](const QString &title, const QString &message) {
                                             notices.push_back({title, message});
                                         },
                                         {}};
        // Left empty otherwise, and that emptiness is what makes the approval notice carry the
        // administrator's note instead of the settings being opened.
        if (withSettings)
            env.openSettings = [this](const QString &address) { opened.push_back(address); };
        activation = std::make_unique<SysexActivation>(std::move(env));
    }

    // The coroutine runs at once up to its first real wait, so a start that needs no answer has
    // done set already when this returns. One that submitted a request stays open until the test
    // answers.
    std::shared_ptr<Outcome> start()
    {
        auto out = std::make_shared<Outcome>();
        fireAndForget(awaitActivation(activation.get(), out), QStringLiteral("[test] "));
        return out;
    }

    // Reads through a separate UserDefaults on the same file rather than asking the activation,
    // and counts a missing key as false.
    bool activatedOnce() const
    {
        return UserDefaults(dir.path() + QStringLiteral("/standard.json"))
            .boolForKey(QString::fromLatin1(kSysexActivatedOnceKey))
            .value_or(false);
    }

    VirtualClock clock;
    QTemporaryDir dir;
    std::shared_ptr<ManualExtensionManager> extensions = std::make_shared<ManualExtensionManager>();
    std::unique_ptr<SysexActivation> activation;
    std::vector<SysexNotice> notices;
    std::vector<QString> opened;
};

// Every start that waits shares the one request and ends with its answer; only a failure lets
// the next start ask again.
TEST_F(SysexActivationTest, EachAnswerEndsEveryWaitingStart)
{
    struct Case {
        const char *name;
        std::function<void(const sysext::ActivationDelegate &)> answer;
        // None means success, and the rest of the test hangs on it: whether the activation counts
        // as active, whether the flag is stored, and whether the next start has to ask again.
        std::optional<QString> domain;
        int code;
        QString description;
        QString noticeTitle;         // empty: no notice
        QString noticeFragment = {}; // what the notice's message must also say
    };
    const QString sysexDomain = QString::fromLatin1(sysext::kErrorDomain);
    const QString systemDomain = QString::fromLatin1(sysext::kSystemErrorDomain);
    // Success is the completed result alone. A pending reboot and an unknown result become errors
    // of the activation's own domain with code -1, while a failure reported by the manager keeps
    // its domain, code and text. Codes 3 and 4 share a domain, but only 3 brings a notice, so the
    // choice depends on the code as well.
    const std::vector<Case> cases{
        {"completed", [](const auto &d) { d.finished(sysext::kResultCompleted); }, std::nullopt, 0, {}, {}},
        {"after reboot", [](const auto &d) { d.finished(sysext::kResultWillCompleteAfterReboot); }, sysexDomain, -1,
         QStringLiteral("Restart required to finish installing the network extension"),
         QStringLiteral("Restart required / 需要重启")},
        {"unknown result",
         [](const auto &d) { d.finished(7); },
         sysexDomain,
         -1,
         QStringLiteral("Unknown system extension activation result"),
         {}},
        {"outside the applications folder",
         [](const auto &d) { d.failed(QString::fromLatin1(sysext::kSystemErrorDomain), 3, QStringLiteral("not here")); },
         systemDomain, 3, QStringLiteral("not here"),
         QStringLiteral("Move Tarnvale to Applications / 请把 Tarnvale 移到「应用程序」"),
         QStringLiteral("Drag Tarnvale.app from the disk image")}, // the host bundle's own file name
        {"other failure",
         [](const auto &d) { d.failed(QString::fromLatin1(sysext::kSystemErrorDomain), 4, QStringLiteral("other")); },
         systemDomain,
         4,
         QStringLiteral("other"),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        extensions = std::make_shared<ManualExtensionManager>();
        notices.clear();
        // A flag left by the "completed" case would make the failing cases after it look as if
        // they had stored one.
        QFile::remove(dir.path() + QStringLiteral("/standard.json"));
        make();
        const auto first = start();
        const auto second = start();
        // Two starts, one identifier: the second joined the request of the first instead of
        // submitting its own.
        ASSERT_EQ(extensions->identifiers, std::vector<QString>{kExtensionId});
        EXPECT_FALSE(first->done);
        c.answer(extensions->delegates.front());
        for (const auto &out : {first, second}) {
            ASSERT_TRUE(out->done);
            EXPECT_EQ(out->domain, c.domain);
            EXPECT_EQ(out->code, c.code);
            EXPECT_EQ(out->description, c.description);
        }
        EXPECT_EQ(activation->isActivated(), !c.domain);
        EXPECT_EQ(activatedOnce(), !c.domain);
        if (c.noticeTitle.isEmpty()) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices.front().title, c.noticeTitle);
        }
        if (!c.noticeFragment.isEmpty()) {
            EXPECT_TRUE(notices.front().message.contains(c.noticeFragment)) << notices.front().message.toStdString();
        }

        // After a success the next start ends at once and the count stays at 1. After a failure it
        // submits a second request, which is completed here, so both paths end activated.
        const auto next = start();
        EXPECT_EQ(extensions->identifiers.size(), c.domain ? 2u : 1u);
        if (c.domain)
            extensions->delegates.back().finished(sysext::kResultCompleted);
        EXPECT_TRUE(next->done);
        EXPECT_FALSE(next->domain);
        // No approval was asked for in any of these cases, so no wait may have been left running.
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// A request that has been answered is over: whatever its delegate says later changes nothing, not
// even while a newer request is in flight.
TEST_F(SysexActivationTest, LateAndRepeatedAnswersAreIgnored)
{
    struct Case {
        const char *name;
        std::function<void(const sysext::ActivationDelegate &)> late;
    };
    // Every way a delegate can speak is tried, since each would do different damage: a late
    // success would release the wrong start, and a late approval request would show a notice and
    // arm a timer.
    const std::vector<Case> cases{
        {"finished", [](const auto &d) { d.finished(sysext::kResultCompleted); }},
        {"finished after reboot", [](const auto &d) { d.finished(sysext::kResultWillCompleteAfterReboot); }},
        {"failed", [](const auto &d) { d.failed(QString::fromLatin1(sysext::kSystemErrorDomain), 3, QStringLiteral("late")); }},
        {"needs approval", [](const auto &d) { d.needsUserApproval(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        extensions = std::make_shared<ManualExtensionManager>();
        make();
        // Failing the first request is what makes the next start submit a new one. From there
        // delegates[0] belongs to a request that is over and delegates[1] to the one in flight.
        const auto refused = start();
        extensions->delegates[0].failed(QStringLiteral("test"), 1, QStringLiteral("no"));
        ASSERT_TRUE(refused->done);
        const auto waiting = start();
        ASSERT_EQ(extensions->delegates.size(), 2u);
        // Dropped so that the checks below see only what the late answer causes.
        notices.clear();

        c.late(extensions->delegates[0]); // of the first request, while the second runs
        EXPECT_FALSE(waiting->done);
        EXPECT_FALSE(activation->isActivated());
        EXPECT_FALSE(activation->isAwaitingApproval());
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(clock.pendingTimers(), 0u);

        extensions->delegates[1].finished(sysext::kResultCompleted);
        ASSERT_TRUE(waiting->done);
        EXPECT_FALSE(waiting->domain);
        // The activation has succeeded by now, so neither a late failure nor a late approval
        // request may take that state back.
        c.late(extensions->delegates[1]); // a second answer of the request that ended
        EXPECT_TRUE(activation->isActivated());
        EXPECT_FALSE(activation->isAwaitingApproval());
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(clock.pendingTimers(), 0u);
        EXPECT_EQ(extensions->identifiers.size(), 2u);
    }
}

// The approval wait gives up on the starts waiting then, not on the request: a later start joins
// it with a wait of its own, and the approval still activates.
TEST_F(SysexActivationTest, ApprovalWaitFailsTheWaitingStartsButKeepsTheRequest)
{
    make();
    const auto first = start();
    const auto second = start();
    extensions->delegates.front().needsUserApproval();
    EXPECT_TRUE(activation->isAwaitingApproval());
    ASSERT_EQ(notices.size(), 1u);
    // The wait lasts 300 seconds: at 299 both starts are still open, and one more second ends them
    // together.
    clock.advance(std::chrono::seconds(299));
    EXPECT_FALSE(first->done);
    clock.advance(std::chrono::seconds(1));
    for (const auto &out : {first, second}) {
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->domain, QString::fromLatin1(sysext::kErrorDomain));
        EXPECT_EQ(out->description, kWaitFailure);
    }
    // Only the timer is gone. The request itself is still open, which is why its delegate can
    // still activate further down.
    EXPECT_TRUE(activation->isAwaitingApproval());
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Each join arms a full wait again.
    const auto third = start();
    clock.advance(std::chrono::seconds(300));
    ASSERT_TRUE(third->done);
    EXPECT_EQ(third->description, kWaitFailure);
    // Joins at 600 seconds on the virtual clock and is approved at 800, inside its own wait of
    // 300. Had it shared an earlier wait, it would have failed by then.
    const auto fourth = start();
    clock.advance(std::chrono::seconds(200));
    EXPECT_FALSE(fourth->done);
    // Still the first delegate. Unlike one that has been answered, a request whose waiters merely
    // timed out goes on accepting its answer.
    extensions->delegates.front().finished(sysext::kResultCompleted);
    ASSERT_TRUE(fourth->done);
    EXPECT_FALSE(fourth->domain);
    EXPECT_EQ(extensions->identifiers.size(), 1u);
    EXPECT_FALSE(activation->isAwaitingApproval());
    // The fourth wait had 100 seconds left, so the success must also have cancelled its timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // One notice for the whole request: starts that join later do not show it again.
    EXPECT_EQ(notices.size(), 1u);
}

// The approval notice names the extension as its bundle does and either opens the settings or
// gives the administrator's command.
TEST_F(SysexActivationTest, ApprovalNoticeNamesTheExtensionAndSaysHowToAllowIt)
{
    const QString address = QStringLiteral("x-apple.systempreferences:com.apple.ExtensionsPreferences?extensionPointIdentifier="
                                           "com.apple.system_extension.network_extension.extension-point");
    struct Case {
        const char *name;
        std::optional<Json> info; // the extension bundle's Info.json; none: no file
        bool withSettings;
        QString displayName;
    };
    // The name is looked up as display_name, then name, then the default "Tarnvale Tunnel". A
    // display_name that is present but empty still ends the lookup, so the last case gives the
    // default and not "Kelvarn".
    const std::vector<Case> cases{
        {"no bundle information", std::nullopt, false, QStringLiteral("Tarnvale Tunnel")},
        {"display name", Json{{"display_name", "Kelvarn VPN"}, {"name", "Kelvarn"}}, true, QStringLiteral("Kelvarn VPN")},
        {"name only", Json{{"name", "Kelvarn"}}, false, QStringLiteral("Kelvarn")},
        {"empty display name stops the search", Json{{"display_name", ""}, {"name", "Kelvarn"}}, true,
         QStringLiteral("Tarnvale Tunnel")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's Info.json; make() only creates directories and would leave
        // the old file in place.
        QDir(dir.path() + QStringLiteral("/Tarnvale.app")).removeRecursively();
        if (c.info) {
            QDir().mkpath(extensionPath());
            QFile file(extensionPath() + QStringLiteral("/Info.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(c.info->dump()));
        }
        extensions = std::make_shared<ManualExtensionManager>();
        notices.clear();
        opened.clear();
        make(true, true, c.withSettings);
        EXPECT_EQ(activation->sysexDisplayName(), c.displayName);
        const auto out = start();
        extensions->delegates.front().needsUserApproval();
        ASSERT_EQ(notices.size(), 1u);
        const SysexNotice expected = approvalNotice(QStringLiteral("Tarnvale"), c.displayName);
        EXPECT_EQ(notices.front().title, expected.title);
        // With a settings opener the message stands alone, as the address is opened too. Without
        // one, the note built from the extension's id is appended and nothing is opened.
        EXPECT_EQ(notices.front().message,
                  c.withSettings ? expected.message : expected.message + adminApprovalNote(kExtensionId));
        EXPECT_EQ(opened, c.withSettings ? std::vector<QString>{address} : std::vector<QString>{});
        // Ends the wait before the next case's make() destroys the activation that the coroutine
        // points to.
        extensions->delegates.front().finished(sysext::kResultCompleted);
        EXPECT_TRUE(out->done);
    }
}

TEST_F(SysexActivationTest, WithoutTheExtensionPackagingOrManager)
{
    // The App Store packaging has nothing to activate.
    make(/*systemExtension=*/false);
    EXPECT_TRUE(start()->done);
    // A manager was supplied here, so it is the packaging alone that keeps the request from being
    // sent.
    EXPECT_TRUE(extensions->identifiers.empty());

    // No manager: every start fails at once, and the next one tries again.
    make(true, /*withManager=*/false);
    // The second round shows that a failure without a manager is not held against later starts:
    // each gets an outcome of its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto out = start();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->domain, QString::fromLatin1(sysext::kErrorDomain));
        EXPECT_EQ(out->description, QStringLiteral("System extensions are not available"));
    }
    EXPECT_FALSE(activatedOnce());
}

// Launch activates only where an earlier run succeeded, and its failure leaves no waiter behind.
TEST_F(SysexActivationTest, LaunchActivatesAgainOnlyAfterAnEarlierSuccess)
{
    make();
    // Nothing has been stored yet, so launch must not bring up an approval request that the user
    // never asked for.
    activation->startAtLaunch();
    EXPECT_TRUE(extensions->identifiers.empty());

    // Written straight to the file to stand for an earlier run; the activation built next finds it
    // there.
    UserDefaults(dir.path() + QStringLiteral("/standard.json")).setBool(QString::fromLatin1(kSysexActivatedOnceKey), true);
    make(/*systemExtension=*/false);
    activation->startAtLaunch();
    // The stored flag is not enough by itself: packaging without a system extension still sends
    // nothing.
    EXPECT_TRUE(extensions->identifiers.empty());

    make();
    activation->startAtLaunch();
    ASSERT_EQ(extensions->identifiers.size(), 1u);
    // No start is waiting on this request, so the failure has nobody to reach and must simply end
    // it.
    extensions->delegates.front().failed(QStringLiteral("test"), 1, QStringLiteral("no"));
    EXPECT_FALSE(activation->isActivated());
    // Has to submit a second request. Joining the failed one from launch would leave this start
    // waiting for an answer that never comes.
    const auto out = start();
    ASSERT_EQ(extensions->identifiers.size(), 2u);
    extensions->delegates.back().finished(sysext::kResultCompleted);
    EXPECT_TRUE(out->done);
    EXPECT_TRUE(activation->isActivated());
}

} // namespace
} // namespace tv

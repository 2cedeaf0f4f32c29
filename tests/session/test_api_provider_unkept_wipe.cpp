// A sign-out whose wipe the preferences cannot keep: a file this process may not write, a disk
// without a free file slot. Where a marker can stand in, the next start drops the account's data;
// where nothing can, the sign-out says the data stays on this device, and the next start, the
// token gone, shows none of it and makes no guest over it.
#include "test_api_provider_fixture.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include <QDir>

#include "backend/api_result.h"
#include "session/account_state.h"
#include "session/devices_orders_holder.h"
#include "session/membership_holder.h"
#include "session/notices_holder.h"
#include "session/wallet_holder.h"
#include "testkit/file_permissions_bind.h"

using namespace tv;
using namespace tv::test;

namespace {

// What every piece of account state shows now. The stored session stays in the file that cannot
// be written, and marks the account whose sign-in is asked for: it is shown nowhere.
std::map<std::string, std::string> shownNow()
{
    std::map<std::string, std::string> out;
    for (const AccountState::Piece &piece : AccountState::pieces())
        if (piece.shown && !piece.replacedBySignIn)
            out[piece.name.toStdString()] = piece.shown();
    return out;
}

// Where the preferences live for a case, and how that place stops taking writes.
struct Place {
    const char *name;
    // Prepares the folder before the first run; empty when ready, else why it cannot be had.
    std::function<std::string(const QString &folder)> prepare;
    // From the second run on: no write of the file (nor, where `told`, of a marker) succeeds.
    std::function<void(const QString &folder, const QString &file)> block;
    std::function<void(const QString &folder, const QString &file)> unblock;
    bool told;
};

class ApiProviderUnkeptWipe : public ApiProviderTest {
protected:
    // A run of the App over the preferences at `file`, with the test's secret store.
    void startRun(const QString &file)
    {
        provider.reset();
        store.reset();
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(file)));
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        makeHolders();
        drainEvents();
    }
    void loadMemberData()
    {
        awaitTask(provider->devicesOrdersHolder().loadDevices());
        awaitTask(provider->membershipHolder().refreshConnectionConfig());
        awaitTask(provider->walletHolder().loadReferralCode());
        awaitTask(provider->walletHolder().loadDownline());
        const ApiResult<Json> tickets = awaitTask(provider->noticesHolder().loadSupportTicketList());
        if (tickets.isSuccess())
            store->saveSupportTickets(*tickets.value());
        drainEvents();
    }
    std::optional<FilePermissionsBind> bind;
};

// Fills every free file slot of the file system that holds `folder`.
void fillFileSlots(const QString &folder)
{
    for (int i = 0; i < 100000; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/slot-%1").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::close(fd);
    }
}

} // namespace

TEST_F(ApiProviderUnkeptWipe, ASignOutThatCannotBeKeptSaysSoAndTheNextStartShowsNothingOfTheAccount)
{
    const auto chmodded = [](const QString &path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); };
    const std::vector<Place> places{
        {"a read-only file whose folder takes the marker", [](const QString &) { return std::string(); },
         [&](const QString &, const QString &file) {
             chmodded(file, 0400);
             bind.emplace();
         },
         [&](const QString &, const QString &file) {
             bind.reset();
             chmodded(file, 0600);
         },
         false},
        {"a read-only file in a read-only folder", [](const QString &) { return std::string(); },
         [&](const QString &folder, const QString &file) {
             chmodded(file, 0400);
             chmodded(folder, 0500);
             bind.emplace();
         },
         [&](const QString &folder, const QString &file) {
             bind.reset();
             chmodded(folder, 0700);
             chmodded(file, 0600);
         },
         true},
        {"a disk without a free file slot",
         [](const QString &folder) {
             // A small file system of its own, seen by this test alone.
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                 return std::string("no private mount namespace: ") + std::strerror(errno);
             if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4m,nr_inodes=64,mode=0700") != 0)
                 return std::string("no tmpfs: ") + std::strerror(errno);
             return std::string();
         },
         [](const QString &folder, const QString &) { fillFileSlots(folder); },
         [](const QString &folder, const QString &) { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); }, true},
    };
    const auto empty = shownNow();
    int ran = 0;
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        const QString folder = dir.filePath(QString::fromLatin1(place.name).replace(' ', '-'));
        const QString file = folder + QStringLiteral("/preferences.ini");
        ASSERT_TRUE(QDir().mkpath(folder));
        if (const std::string why = place.prepare(folder); !why.empty()) {
            std::printf("skipped %s: %s\n", place.name, why.c_str());
            continue;
        }
        ++ran;
        // The member's run: signed in, its data shown and stored.
        startRun(file);
        ASSERT_TRUE(loginMember());
        loadMemberData();
        const auto member = shownNow();

        place.block(folder, file);
        if (bind && !bind->ok()) {
            place.unblock(folder, file);
            GTEST_SKIP() << "cannot make file permissions bind this test";
        }
        // The next run signs out, and cannot keep the wipe.
        startRun(file);
        ASSERT_TRUE(provider->isAuthenticated()) << "the stored sign-in came back";
        const Json reply = awaitTask(provider->logout(true));
        drainEvents();
        EXPECT_EQ(reply.value("code", -1), 0);
        EXPECT_EQ(reply.value("data_kept_on_device", false), place.told) << reply.dump();

        // The run after it shows nothing of the member, and makes no guest over it.
        startRun(file);
        awaitTask(provider->checkAuth(false));
        drainEvents();
        EXPECT_FALSE(provider->isAuthenticated());
        EXPECT_EQ(provider->user(), std::nullopt);
        for (const auto &[piece, shown] : shownNow())
            if (member.at(piece) != empty.at(piece))
                EXPECT_EQ(shown, empty.at(piece)) << piece << " of the signed-out member";
        if (place.told) {
            const int registrations = backend.requestCount("/auth/register");
            EXPECT_FALSE(awaitTask(provider->createGuestAccountSilently()));
            EXPECT_EQ(backend.requestCount("/auth/register"), registrations) << "a guest over the member";
        }
        provider.reset();
        store.reset();
        service.reset();
        prefs.reset();
        place.unblock(folder, file);
        backend.resetState();
    }
    if (ran == 0)
        GTEST_SKIP() << "no case could be set up here";
}

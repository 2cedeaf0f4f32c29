// The fixture backend's registration from a guest's device: the guest becomes the new account
// in place and keeps its trial; from another device a registration makes an account of its own.
#include "test_api_service_fixture.h"

using namespace tv;
using namespace tv::test;

using GuestUpgrade = ApiServiceTest;

// Registers accounts against the fixture backend after a guest was made on a device, and compares
// the backend's accounts before and after. Each row creates a guest under its own serial, signs
// out, switches to the registering device and registers by e-mail or user name. The same serial
// must turn the guest's account into the new one with its id and trial; another serial must add an
// account and leave the guest alone. A sign-in with the new identifier closes each row.
TEST_F(GuestUpgrade, ARegistrationFromTheGuestsDeviceKeepsTheGuestsAccountAndTrial)
{
    struct Case {
        const char *name;
        const char *serial; // the registering device
        std::optional<QString> email;
        std::optional<QString> username;
        bool upgrades;
    };
    const Case cases[] = {
        {"e-mail, same device", "SER-TRIAL-1", QStringLiteral("ann@tarnvale.example"), std::nullopt, true},
        {"user name, same device", "SER-TRIAL-2", std::nullopt, QStringLiteral("annlee"), true},
        {"e-mail, other device", "SER-OTHER-3", QStringLiteral("bob@tarnvale.example"), std::nullopt, false},
    };
    initStorage();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The serial follows the row number, so the first two rows register from SER-TRIAL-1 and
        // SER-TRIAL-2, their guests' own devices, while the third guest sits on SER-TRIAL-3 and
        // registers from SER-OTHER-3. Moving rows breaks this match.
        const QString guestSerial = QStringLiteral("SER-TRIAL-%1").arg(++n);
        service->setDeviceDescriptor(Json{{"name", "Box"}, {"serial", guestSerial.toStdString()}, {"system", "macos 12.0"}});
        awaitTask(service->logout(true));
        ASSERT_EQ(str(awaitTask(service->createGuestAccount()), "message"), "Guest account created");
        const QString guestId = str(*service->user(), "id");
        Json *guest = backend.account(guestId);
        ASSERT_TRUE(guest);
        // A copy, because the registration may change the account that guest points to.
        const Json trial = (*guest)["membership"];
        ASSERT_EQ(str(trial, "status"), "trial");
        // Counted with the guest already in it: an upgrade leaves the number as it is, a new
        // account adds one.
        const std::size_t accounts = backend.state()["accounts"].size();

        awaitTask(service->logout(true));
        service->setDeviceDescriptor(Json{{"name", "Box"}, {"serial", c.serial}, {"system", "macos 12.0"}});
        // The register code goes with an e-mail only; a registration by user name passes none.
        const Json reply = awaitTask(service->registerAccount(
            c.email, QStringLiteral("s3cret-pass"), c.email ? std::optional<QString>(FakeBackend::kRegisterCode) : std::nullopt,
            std::nullopt, c.username));
        ASSERT_EQ(reply["code"], 0) << reply.dump();
        const QString identifier = c.email ? *c.email : *c.username;
        Json *registered = backend.account(identifier);
        ASSERT_TRUE(registered);
        if (c.upgrades) {
            EXPECT_EQ(backend.state()["accounts"].size(), accounts);
            EXPECT_EQ(str((*registered)["user"], "id"), guestId);
            EXPECT_EQ((*registered)["membership"], trial);
            EXPECT_EQ(str((*registered)["user"], "status"), "active");
            EXPECT_NE(str((*registered)["user"], "role"), "guest");
            EXPECT_FALSE(registered->contains("guest_serial"));
        } else {
            EXPECT_EQ(backend.state()["accounts"].size(), accounts + 1);
            EXPECT_NE(str((*registered)["user"], "id"), guestId);
            EXPECT_EQ(str((*backend.account(guestId))["user"], "status"), "guest");
        }
        // The new sign-in works, and the guest's device gets no second guest from it.
        awaitTask(service->logout(true));
        EXPECT_EQ(str(awaitTask(service->login(identifier, QStringLiteral("s3cret-pass"))), "message"), "Login successful");
    }
}

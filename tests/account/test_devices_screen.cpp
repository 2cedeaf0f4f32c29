// The devices page in the root view against the fake backend: the list and its summary, the
// details' copy, the removal with its errors, the error state and pictures.
#include "testkit/account_page_fixture.h"

#include "account/devices_screen.h"
#include "testkit/model_rows.h"

using namespace tv;
using namespace tv::test;

namespace {

// Drives the devices page through its state object and checks the outcome on three sides: the rows
// and texts shown, the banner and clipboard, and the requests the fake backend counted.
// openDevices has to run first, because it sets the state pointer that deviceWithSerial and the
// tests dereference. Rows are read as value maps, so a test can alter its copy and hand it to an
// action or the dialog without touching the list. Failures are set up per route after a successful
// first load.
class DevicesScreenTest : public AccountPageTest {
protected:
    DevicesScreenState *openDevices(Who who)
    {
        signInAs(who);
        open(QStringLiteral("/device"), width, height);
        state = findIn<DevicesScreenState>(window->contentItem(), "devices-state");
        // Running out of time here is no failure: the state is returned anyway, so a test that
        // needs rows must check for them itself.
        if (state)
            waitUntil([&] { return !provider()->isLoading() && !rowsOf(state->devices()).isEmpty(); }, 3000);
        return state;
    }
    // Gives an empty map when no row has the serial, which is how the removal test proves that the
    // device is gone.
    QVariantMap deviceWithSerial(const QString &serial) const
    {
        for (const QVariant &d : rowsOf(state->devices()))
            if (d.toMap()["serial"] == serial)
                return d.toMap();
        return {};
    }
    DevicesScreenState *state = nullptr;
};

TEST_F(DevicesScreenTest, ListsTheAccountsDevicesAndRemovesOne)
{
    ASSERT_TRUE(openDevices(Who::member));
    const int listed = int(rowsOf(state->devices()).size());
    ASSERT_GE(listed, 3);
    EXPECT_EQ(state->summary(), QStringLiteral("%1 / 3").arg(listed));
    EXPECT_EQ(textOf("devices-count"), state->summary());
    const QVariantMap pixel = deviceWithSerial("SER-MEMBER-2");
    EXPECT_EQ(pixel["name"], "Pixel 8");
    // The mask keeps the first eight characters and the last four, with four bullets between:
    // SER-MEMB, then ER-2.
    EXPECT_EQ(pixel["maskedSerial"], QStringLiteral("SER-MEMB\u2022\u2022\u2022\u2022ER-2"));
    EXPECT_EQ(pixel["icon"], 0xe859);
    EXPECT_FALSE(pixel["current"].toBool());
    EXPECT_TRUE(visible("devices-list"));

    // The copy takes the whole serial.
    state->copySerial(pixel["serial"].toString());
    EXPECT_EQ(clipboard(), "SER-MEMBER-2");
    EXPECT_EQ(banner(), texts().copiedToClipboard());

    awaitTask(state->removeDevice(pixel));
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-2"), 1);
    EXPECT_EQ(banner(), texts().deviceRemoved());
    EXPECT_TRUE(waitUntil([&] { return int(rowsOf(state->devices()).size()) == listed - 1; }));
    EXPECT_TRUE(deviceWithSerial("SER-MEMBER-2").isEmpty());
}

TEST_F(DevicesScreenTest, RemovalErrors)
{
    ASSERT_TRUE(openDevices(Who::member));
    // No serial: nothing is sent.
    QVariantMap nameless = deviceWithSerial("SER-MEMBER-2");
    // Only this copy loses its serial; the row in the list keeps it.
    nameless.remove("serial");
    awaitTask(state->removeDevice(nameless));
    EXPECT_EQ(banner(), "Device ID not found");
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-2"), 0);

    // A refusal shows the holder's error and keeps the list.
    const auto before = rowsOf(state->devices()).size();
    backend.failRoute("DELETE", "/device/SER-MEMBER-2", 403, Json{{"code", 403}, {"message", "Not yours"}});
    awaitTask(state->removeDevice(deviceWithSerial("SER-MEMBER-2")));
    ASSERT_TRUE(provider()->errorMessage().has_value());
    // Compared with the provider's own error, so the test does not depend on how the refusal is
    // worded.
    EXPECT_EQ(banner(), *provider()->errorMessage());
    EXPECT_NE(banner(), texts().deviceRemoved());
    EXPECT_EQ(rowsOf(state->devices()).size(), before);
}

TEST_F(DevicesScreenTest, TheDeviceInUseOffersNoRemoval)
{
    ASSERT_TRUE(openDevices(Who::member));
    QVariantMap inUse = deviceWithSerial("SER-MEMBER-2");
    inUse["current"] = true;
    QMetaObject::invokeMethod(find("DevicesScreen"), "openDetails", Q_ARG(QVariant, inUse));
    settle(500);
    // Shows that the dialog did open; without it, the missing remove button would prove nothing.
    EXPECT_TRUE(visible("devices-details-close"));
    EXPECT_FALSE(visible("devices-remove"));
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-2"), 0);
}

TEST_F(DevicesScreenTest, ALoadErrorShowsTheErrorStateUntilTheNextLoad)
{
    ASSERT_TRUE(openDevices(Who::member));
    backend.failRoute("POST", "/device", 500, Json{{"code", 500}, {"message", "Devices are resting"}});
    awaitTask(state->refreshDevices());
    settle(50);
    EXPECT_TRUE(visible("devices-error"));
    EXPECT_FALSE(visible("devices-list"));
    // The failure has to go before the retry, or the reload would meet the same 500.
    backend.clearRoute("POST", "/device");
    state->retryTapped();
    EXPECT_TRUE(waitUntil([&] { return visible("devices-list"); }));
    EXPECT_FALSE(visible("devices-error"));
}

TEST_F(DevicesScreenTest, CardsComeInOneAfterAnother)
{
    struct Case {
        int index;
        qreal t;
        qreal progress;
    };
    // Card 0 runs from 0 to 0.3 and card 1 from 0.08 to 0.38, so each step delays by 0.08. At that
    // pace card 12 would run from 0.96 to 1.26, yet it must be complete at 1.0.
    const Case cases[] = {
        {0, 0.0, 0.0}, {0, 0.3, 1.0}, {1, 0.08, 0.0}, {1, 0.38, 1.0}, {12, 0.9, 0.0}, {12, 1.0, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(DevicesScreenState::cardProgress(c.index, c.t), c.progress, 1e-6) << c.index << " at " << c.t;
    EXPECT_GT(DevicesScreenState::cardProgress(0, 0.15), 0.5); // ease out: past half at half time
}

TEST_F(DevicesScreenTest, Pictures)
{
    inEveryLook([&] {
        freshSession();
        ASSERT_TRUE(openDevices(Who::member));
        useLook();
        settle(1300);
        savePicture("devices", "list");
        QQuickItem *card = find("devices-card-1");
        // Also guards the index below: a second card means that row 1 exists.
        ASSERT_TRUE(card);
        QMetaObject::invokeMethod(find("DevicesScreen"), "openDetails", Q_ARG(QVariant, rowsOf(state->devices())[1]));
        settle(500);
        EXPECT_TRUE(visible("devices-remove"));
        // Its footer removes the device: the header offers the way out.
        EXPECT_TRUE(visible("app-dialog-header-close"));
        savePicture("devices", "details");

        freshSession();
        // Not opened through openDevices, which waits for a first row and would use up its whole
        // time limit on an empty list.
        signInAs(Who::pilot);
        open(QStringLiteral("/device"), width, height);
        useLook();
        settle(1300);
        savePicture("devices", "empty");
    });
}

} // namespace

#pragma once
// The account holder over a session service, a local store on the test's preferences and a
// stand-in tunnel, against the fake backend.
#include <memory>

#include "test_api_service_fixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "session/api_provider.h"
#include "session/local_store.h"
#include "session/tunnel_control.h"

namespace tv::test {

// The connection holder as the account holder sees it.
class FakeTunnel : public TunnelControl {
public:
    QString state = QStringLiteral("STOPPED");
    int toggles = 0;
    // What the backend had been asked for sign-ins when the stop was requested.
    int loginsAtToggle = -1;
    FakeBackend *backend = nullptr;
    apphost::TunnelStatus status() const override { return apphost::tunnelStatusOf(state); }
    QCoro::Task<void> toggle() override
    {
        ++toggles;
        if (backend)
            loginsAtToggle = backend->requestCount("/auth/login");
        state = QStringLiteral("STOPPED");
        co_return;
    }
};

class ApiProviderTest : public ApiServiceTest {
protected:
    void SetUp() override
    {
        ApiServiceTest::SetUp();
        initStorage();
        makeHolders();
    }
    // The local store and the account holder over the service, as the root view makes them.
    void makeHolders()
    {
        LocalStore::Environment env;
        env.preferences = prefs;
        env.appVersion = [] { return QStringLiteral("1.0.0"); };
        env.deviceDescriptor = [] { return Json{{"name", "Test box"}, {"serial", "SER-TEST-1"}, {"system", "macos 14.5"}}; };
        store = std::make_unique<LocalStore>(env);
        awaitTask(store->ready());
        tunnel = std::make_shared<FakeTunnel>();
        tunnel->backend = &backend;
        provider = std::make_unique<ApiProvider>(*service);
        provider->attachLocalStore(store.get());
        provider->setQevProvider(tunnel);
    }
    void TearDown() override
    {
        provider.reset();
        store.reset();
        ApiServiceTest::TearDown();
    }

    bool loginAs(const char *identifier, const char *password)
    {
        const bool ok = awaitTask(
            provider->login(identifier, password, QStringLiteral("Login failed"), QStringLiteral("Connecting"), outage()));
        drainEvents();
        return ok;
    }
    bool loginMember() { return loginAs(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword); }
    bool loginPilot() { return loginAs(FakeBackend::kUsername, FakeBackend::kUsernamePassword); }
    static LoginErrorTexts outage()
    {
        return {QStringLiteral("unreachable"), QStringLiteral("no network"), QStringLiteral("cloudflare"),
                QStringLiteral("bitly"),       QStringLiteral("github"),     QStringLiteral("unknown")};
    }
    // Lets queued stream announcements reach the holder.
    static void drainEvents()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QString error() const { return provider->errorMessage().value_or(QString()); }

    std::unique_ptr<LocalStore> store;
    std::shared_ptr<FakeTunnel> tunnel;
    std::unique_ptr<ApiProvider> provider;
};

} // namespace tv::test

#pragma once
// A session service against the fake backend, with its own preferences file and a memory
// secret store. Waits on the real event loop; tests that need long waits install `clock`.
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "core/clock.h"
#include "core/log.h"
#include "session/api_service.h"
#include "session/catalogue_holder.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/session_secrets.h"
#include "testkit/fake_backend.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"

namespace tv {

// Sets up session states that only a run of the App would otherwise reach.
struct ApiServiceProbe {
    static void setToken(ApiService &service, std::optional<QString> token) { service.m_token = std::move(token); }
    static void forgetRule(CatalogueHolder &holder) { holder.m_rule.reset(); }
};

namespace test {

class ApiServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trustSharedTestCa();
        resetProcessState();
        client().timings().retryStep = Millis(1);
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))));
        secrets = std::make_shared<MemorySessionSecrets>();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
    }
    void TearDown() override
    {
        service.reset();
        resetProcessState();
        if (clockInstalled)
            Clock::setInstance(nullptr);
    }

    static ApiClient &client() { return ApiClient::instance(); }

    void useVirtualClock()
    {
        Clock::setInstance(&clock);
        clockInstalled = true;
    }
    // initStorage with the test's preferences, then the fake as the endpoint.
    void initStorage()
    {
        awaitTask(service->initStorage(prefs));
        client().networkManager().setBaseUrlForTesting(backend.baseUrl());
    }
    Json signInMember() { return awaitTask(service->login(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword)); }
    QByteArray prefsFile() const
    {
        QFile file(dir.filePath("prefs.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool logMentions(const QString &text) const
    {
        for (const LogRecord &record : log.records()) {
            if (record.message.contains(text) || record.name.contains(text))
                return true;
        }
        return false;
    }

    LogCapture log;
    FakeBackend backend;
    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<MemorySessionSecrets> secrets;
    std::unique_ptr<ApiService> service;
    VirtualClock clock;
    bool clockInstalled = false;
};

// A session as a previous run left it in the store.
inline const QString kToken = QStringLiteral("tok-member-0001");
inline constexpr const char *kUser = R"({"id":"u-100","email":"member@tarnvale.example","status":"active"})";

inline QString str(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace test
} // namespace tv

/*
 * Gives each test a client whose requests go to its own fake backend: virtual time goes in first,
 * then process state is reset and the client is fetched and redirected.
 */
#pragma once
// A fresh process-wide client pointed at a fake backend, on virtual time over real connections.
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "testkit/fake_backend.h"
#include "testkit/process_state.h"
#include "testkit/test_https_server.h"

namespace tv::test {

class FakeBackendClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { trustSharedTestCa(); }

    void SetUp() override
    {
        useVirtualTimeWithRealConnections(clock);
        resetProcessState();
        client = &ApiClient::instance();
        client->networkManager().setPreferences(PreferencesStore::openInMemory());
        client->networkManager().setBaseUrlForTesting(backend.baseUrl());
    }

    void TearDown() override
    {
        resetProcessState();
        endVirtualTime();
    }

    // gtest destroys these members after TearDown, so the clock and the backend outlast the second
    // reset.
    VirtualClock clock;
    FakeBackend backend;
    ApiClient *client = nullptr;
};

} // namespace tv::test

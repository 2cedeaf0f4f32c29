#pragma once
// Calling a host channel from a test and reading the answer or the refusal.
#include <utility>

#include <QString>

#include <gtest/gtest.h>

#include "channels/channel_errors.h"
#include "channels/method_channel.h"
#include "testkit/test_async.h"

namespace tv::test {

inline Json callChannel(MethodChannel &channel, const QString &method, Json arguments = nullptr)
{
    return awaitTask(channel.invokeMethod(method, std::move(arguments)));
}

// The error code and message of a call that must fail with a platform error without details.
inline std::pair<QString, QString> channelFailure(MethodChannel &channel, const QString &method, Json arguments = nullptr)
{
    try {
        callChannel(channel, method, std::move(arguments));
    } catch (const PlatformException &e) {
        EXPECT_TRUE(e.details().is_null());
        return {e.code(), e.message()};
    }
    ADD_FAILURE() << method.toStdString() << " succeeded";
    return {};
}

} // namespace tv::test

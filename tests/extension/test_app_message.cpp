#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "file_logger.h"
#include "message_member.h"
#include "packet_tunnel_provider.h"

using kelvarn::FileLogger;
using kelvarn::PacketTunnelProvider;

TEST(ProviderAppMessage, EchoesAnythingButAWellFormedLogRequest)
{
    QTemporaryDir dir;
    FileLogger::resetForTests([path = dir.path()] { return std::optional<QString>(path); });
    const QByteArray echoed[] = {"log:",
                                 "log:abc",
                                 "log: 5",
                                 "log:5 ",
                                 "log:++5",
                                 "log:+-5",
                                 "log:1.5",
                                 "log:99999999999999999999",
                                 "hello",
                                 "LOG:0",
                                 QByteArray("log:\xff", 5),
                                 ""};
    for (const QByteArray &message : echoed)
        EXPECT_EQ(PacketTunnelProvider::answerAppMessage(message), message) << message.toStdString();

    // Off: nothing held. On: the lines from the cursor, a plus sign and a negative cursor allowed.
    EXPECT_EQ(tv::Json::parse(PacketTunnelProvider::answerAppMessage("log:0").toStdString()),
              (tv::Json{{"next", 0}, {"lines", tv::Json::array()}}));
    FileLogger::log("I", "warm-up"); // the version line comes before the relay is on
    FileLogger::setRelayEnabled(true);
    FileLogger::log("I", "one");
    FileLogger::log("I", "two");
    const struct {
        const char *message;
        std::size_t lines;
    } cases[] = {{"log:0", 2}, {"log:+1", 1}, {"log:-7", 2}, {"log:2", 0}, {"log:9223372036854775807", 2}};
    for (const auto &c : cases) {
        const auto reply = tv::Json::parse(PacketTunnelProvider::answerAppMessage(c.message).toStdString());
        EXPECT_EQ(reply["next"], 2) << c.message;
        EXPECT_EQ(reply["lines"].size(), c.lines) << c.message;
    }
    FileLogger::resetForTests();
}

// A number of netextd's message is taken only when it is an integer within the member's type:
// a fraction or a number beyond it gives the fallback, never a converted value.
TEST(ProviderMessageMembers, NumbersOutsideTheMembersTypeGiveTheFallback)
{
    const struct {
        const char *message;
        int id;
        unsigned mark;
    } cases[] = {
        {R"({"id": 7, "mark": 21622})", 7, 21622},
        {R"({"id": 1e10, "mark": 1e10})", -1, 1},
        {R"({"id": 2.5, "mark": 2.5})", -1, 1},
        {R"({"id": 2147483648, "mark": 4294967296})", -1, 1},
        {R"({"id": -2147483649, "mark": -1})", -1, 1},
        {R"({"id": -2147483648, "mark": 4294967295})", -2147483647 - 1, 4294967295u},
        {R"({"id": 18446744073709551615, "mark": 18446744073709551615})", -1, 1},
        {R"({"id": "7", "mark": true})", -1, 1},
        {R"({})", -1, 1},
    };
    for (const auto &c : cases) {
        const auto message = tv::Json::parse(c.message);
        EXPECT_EQ(kelvarn::member<int>(message, "id", -1), c.id) << c.message;
        EXPECT_EQ(kelvarn::member<unsigned>(message, "mark", 1u), c.mark) << c.message;
    }
}

// The support-reply dot of the account and support screens.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "backend/models/support_ticket.h"
#include "core/json.h"

using namespace tv;

namespace {

// Checks the unread rule against one ticket and a map of last-seen times. A dot needs the status
// admin_responded in whatever letter case, an id that is not empty and an admin answer later than
// the last-seen time. Without a last-seen entry the answers are not needed: the row with null
// responses is still unread.
TEST(SupportReplies, AReplyIsUnreadUntilSeenAfterItsNewestAnswer)
{
    // The fixed point for the seen times: seen at this very moment counts as read, seen a day
    // earlier as unread.
    const Json adminAt10 = Json::array({{{"from", "admin"}, {"time", "2024-05-02T10:00:00Z"}}});
    // Takes Json for id and responses so that rows can vary their kind. The number 7 is matched by
    // the key "7" of the seen map.
    const auto ticket = [](Json id, const char *status, Json responses) {
        return Json{{"id", std::move(id)}, {"status", status}, {"responses", std::move(responses)}};
    };
    using Seen = std::map<QString, QString>;
    struct Case {
        const char *name;
        Json ticket;
        // Ticket id to last-seen time; a time that cannot be parsed counts as not seen.
        Seen seen;
        bool unread;
    };
    const Case cases[] = {
        {"never seen, mixed-case status", ticket(7, "Admin_Responded", adminAt10), {}, true},
        {"seen at the reply", ticket(7, "admin_responded", adminAt10), {{"7", "2024-05-02T10:00:00Z"}}, false},
        {"seen before the reply", ticket(7, "admin_responded", adminAt10), {{"7", "2024-05-01T10:00:00Z"}}, true},
        {"unparsable last-seen", ticket(7, "admin_responded", adminAt10), {{"7", "soon"}}, true},
        {"only the user wrote",
         ticket(7, "admin_responded", Json::array({{{"time", "2024-05-03T10:00:00Z"}}})),
         {{"7", "2024-05-01T10:00:00Z"}},
         false},
        {"status open", ticket(7, "open", adminAt10), {}, false},
        {"empty id", ticket("", "admin_responded", adminAt10), {}, false},
        {"no responses, never seen", ticket("9", "ADMIN_RESPONDED", nullptr), {}, true},
        {"responses as JSON text", ticket(7, "admin_responded", adminAt10.dump()), {{"7", "2024-05-01T10:00:00Z"}}, true},
        {"blank responses text", ticket(7, "admin_responded", "  "), {{"7", "2024-05-01T10:00:00Z"}}, false},
        {"undecodable responses", ticket(7, "admin_responded", "[{"), {{"7", "2024-05-01T10:00:00Z"}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hasUnreadSupportReply(c.ticket, c.seen), c.unread) << c.name;

    // The list: any unread ticket; anything but a list is none.
    EXPECT_TRUE(hasUnreadSupportReplyIn(Json::array({ticket(1, "open", adminAt10), cases[0].ticket}), {}));
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json::array(), {}));
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json{{"id", 7}}, {}));
    // Elements that are no objects are passed over and do not make the call fail.
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json::array({"not a map", 3}), {}));
}

} // namespace

// The support desk's text rules: status labels and colours, the device footer, the banners for
// refused submissions and replies, the thread of a ticket and the relative times.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDateTime>

#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/ticket_texts.h"

using namespace tv;

namespace {

// The expected strings come from the same localization object the tested functions receive, so a
// reworded translation does not break a test. The pointer is dereferenced unchecked: the texts
// must exist before a test calls this.
const AppLocalizations &en() { return *Localization::instance()->texts(); }

// A word outside the known four falls back to its own upper-cased form, the grey 0xFF9E9E9E and
// icon 0xe887. The empty word gets that same style with an empty label.
TEST(TicketTexts, StatusLabelColourAndIconFollowTheLowerCasedWord)
{
    // QRgb is laid out as 0xAARRGGBB, so the leading FF in the expected colours means fully
    // opaque.
    struct Case {
        const char *status;
        QString label;
        QRgb color;
        int icon;
    };
    const Case cases[] = {
        {"open", en().ticketOpen(), 0xFF4CAF50, 0xe837},
        {"OPEN", en().ticketOpen(), 0xFF4CAF50, 0xe837},
        {"Admin_Responded", en().ticketResponded(), 0xFF2196F3, 0xe311},
        {"user_responded", en().ticketPending(), 0xFFFF9800, 0xe88b},
        {"cLoSeD", en().ticketClosed(), 0xFFE53935, 0xe5c9},
        {"escalated", QStringLiteral("ESCALATED"), 0xFF9E9E9E, 0xe887},
        {"", QString(), 0xFF9E9E9E, 0xe887},
    };
    for (const Case &c : cases) {
        // The trace names the failing row, since the EXPECT lines below report the same source
        // line for whichever case is running.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ticketStatusLabel(QString::fromLatin1(c.status), &en()), c.label);
        EXPECT_EQ(ticketStatusStyle(QString::fromLatin1(c.status)).color.rgba(), c.color);
        EXPECT_EQ(ticketStatusStyle(QString::fromLatin1(c.status)).icon, c.icon);
    }
    // A ticket without a status shows "UNKNOWN"; only "closed" in any case refuses replies.
    EXPECT_EQ(ticketStatusLabel(ticketStatusWord(Json::object()), &en()), "UNKNOWN");
    // An explicit null counts as an absent status, so code reading the field cannot assume that a
    // present key holds a string.
    EXPECT_EQ(ticketStatusLabel(ticketStatusWord(Json{{"status", nullptr}}), &en()), "UNKNOWN");
    EXPECT_TRUE(isClosedTicketStatus("Closed"));
    // The comparison ignores case but does not trim: one trailing space makes the ticket count as
    // not closed.
    EXPECT_FALSE(isClosedTicketStatus("closed "));
}

// The footer is a blank line, "---" and a case-sensitive "Device: " line that runs to the end of
// the text. The device name may be empty, but the blank line before the dashes is required.
TEST(TicketTexts, DeviceFooterGoesOnlyAtTheVeryEnd)
{
    struct Case {
        QString content;
        QString shown;
    };
    // With two footers just the last is cut: the first is followed by more lines, so it does not
    // reach the end and stays as the user's text.
    const Case cases[] = {
        {"Slow at night.\n\n---\nDevice: ThinkPad X1 (linux 6.1)", "Slow at night."},
        {"Slow at night.\n\n---\nDevice: ", "Slow at night."},
        // A line break after the device name: $ would still match there, \z does not.
        {"Slow at night.\n\n---\nDevice: ThinkPad\n", "Slow at night.\n\n---\nDevice: ThinkPad\n"},
        {"A\n\n---\nDevice: one\n\n---\nDevice: two", "A\n\n---\nDevice: one"},
        {"A\n\n---\nDevice: one\nmore text", "A\n\n---\nDevice: one\nmore text"},
        {"A\n---\nDevice: one", "A\n---\nDevice: one"},
        {"A\n\n---\ndevice: one", "A\n\n---\ndevice: one"},
        {"No footer here", "No footer here"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        EXPECT_EQ(stripDeviceFooter(c.content), c.shown);
    }
}

// Submission and reply share the waiting and daily-limit banners but differ afterwards: a
// submission can show validation detail, while a reply gives the generic text there and has its
// own banner for a closed ticket.
TEST(TicketTexts, SubmitAndReplyRefusalsPickTheirBanner)
{
    const QString generic = en().somethingWentWrong();
    const QString waiting = en().pleaseWait();
    const QString daily = en().oneTicketPerDay();
    const QString closed = en().ticketClosedMessage();
    struct Case {
        const char *error;
        QString submitBanner;
        QString replyBanner;
    };
    // The order of the checks matters: "one ticket per day; wait 5 minutes" must give the daily
    // banner, not a five-minute wait. The minutes are the number after "wait", so "1 hour passed,
    // wait 30 minutes" gives 30, not 1. A rate limit without such a number falls back to the plain
    // waiting text.
    const Case cases[] = {
        {"TooManyRequests: please wait 3 minutes", en().waitBeforeNextMessage(3), en().waitBeforeNextMessage(3)},
        {"Please wait 3 minutes before posting again", en().waitBeforeNextMessage(3), en().waitBeforeNextMessage(3)},
        {"TooManyRequests", waiting, waiting},
        {"TooManyRequests: retry in a minute", waiting, waiting},
        {"toomanyrequests: wait 10minutes", en().waitBeforeNextMessage(10), en().waitBeforeNextMessage(10)},
        {"TooManyRequests: 1 hour passed, wait 30 minutes", en().waitBeforeNextMessage(30), en().waitBeforeNextMessage(30)},
        {"You can create one ticket per day; wait 5 minutes", daily, daily},
        {"Limit reached, try again tomorrow", daily, daily},
        // Validation texts show their detail: the part after the second ": " when there is one.
        {"BadRequest: subject: must be between 5 and 100 characters", "must be between 5 and 100 characters", generic},
        {"BadRequest: content is too short", "content is too short", generic},
        {"Subject must be at least 5 characters", generic, generic},
        {"BadRequest: a: b: c", "b: c", generic},
        // A refused reply on a closed ticket; the word alone makes no submission text.
        {"Ticket closed by support", generic, closed},
        {"Request timed out. Please try again.", generic, generic},
        {"Server error occurred. Please try again later.", generic, generic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const QString error = QString::fromLatin1(c.error);
        EXPECT_EQ(ticketSubmitErrorText(error, &en()), c.submitBanner);
        EXPECT_EQ(ticketReplyErrorText(error, &en()), c.replyBanner);
    }
    // A missing error text still gives a banner, the generic one.
    EXPECT_EQ(ticketReplyErrorText(std::nullopt, &en()), generic);
    EXPECT_EQ(ticketWaitMinutes("wait 2 MINUTES"), 2);
    // A wait without digits yields no value rather than zero, which lets the caller choose the
    // text without a number.
    EXPECT_EQ(ticketWaitMinutes("wait a minute"), std::nullopt);
    EXPECT_EQ(ticketErrorDetail("no separator"), std::nullopt);
}

// The stored order wins over the timestamps: the reply of 1 May stays after the one of 3 May. The
// bare 7 is skipped because it is not an object, which leaves the opening message plus two
// replies.
TEST(TicketThread, OwnMessageFirstThenMapResponsesInStoredOrder)
{
    const Json list = Json::parse(R"([
        {"from": "support", "time": "2024-05-03T11:30:00", "txt": "second"},
        7,
        {"from": "user", "time": "2024-05-01T08:00:00", "txt": "older but later"}
    ])");
    const Json asList = {
        {"id", 5}, {"content", "Help\n\n---\nDevice: X"}, {"created_at", "2024-05-03T09:00:00"}, {"responses", list}};
    Json asText = asList;
    // Responses may arrive as an array or as a string holding the same array in JSON; both forms
    // must build an equal thread.
    asText["responses"] = list.dump();

    const Json thread = buildTicketThread(asList, false);
    // ASSERT stops the test here, because the lines below index elements 0 to 2 and must not run
    // on a shorter array.
    ASSERT_EQ(thread.size(), 3u);
    EXPECT_EQ(thread[0], Json::parse(R"({"from": "user", "time": "2024-05-03T09:00:00", "txt": "Help"})"));
    EXPECT_EQ(thread[1]["txt"], "second");
    EXPECT_EQ(thread[2]["txt"], "older but later");
    EXPECT_EQ(buildTicketThread(asText, true), thread);

    // Unreadable or missing responses leave the ticket's own message; no content gives "".
    for (const Json &responses : {Json("[{\"from\": "), Json("{\"a\": 1}"), Json(""), Json(42), Json(nullptr)}) {
        // The strings cover JSON cut off midway, valid JSON that is an object instead of an array,
        // and empty text; 42 and null are neither text nor array.
        Json ticket = asList;
        ticket["responses"] = responses;
        SCOPED_TRACE(responses.dump());
        EXPECT_EQ(buildTicketThread(ticket, true).size(), 1u);
    }
    // Even an empty ticket yields one element, so taking index 0 of the result is valid.
    EXPECT_EQ(buildTicketThread(Json::object(), false)[0]["txt"], "");
}

TEST(TicketThread, ItsParseTraceIsWrittenOnlyWhenAskedFor)
{
    const Json ticket = {{"id", 5}, {"content", "Help"}, {"responses", R"([{"from": "support", "txt": "hi"}])"}};
    const auto traced = [&] {
        // The capture lives for one call of the lambda, so the counts of successive calls do not
        // add up.
        LogCapture capture;
        buildTicketThread(ticket, true);
        return std::count_if(capture.records().begin(), capture.records().end(),
                             [](const LogRecord &r) { return r.message.startsWith(QLatin1String("[SUPPORT DEBUG] ")); });
    };
    // Passing true is not enough by itself: the logging category must also be enabled for the
    // trace to appear.
    EXPECT_EQ(traced(), 0);
    QLoggingCategory::setFilterRules(QStringLiteral("tarnvale.support.debug.info=true"));
    EXPECT_EQ(traced(), 2);
    // Filter rules are global to the process, so they are reset here; otherwise later tests would
    // run with the trace switched on.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(traced(), 0);
}

// A repeat is dropped only as the first response and only when it matches the opening message; the
// same words from support, or from the user later on, stay.
TEST(TicketThread, AFirstResponseRepeatingTheOpeningMessageIsShownOnce)
{
    const Json opening = {{"from", "user"}, {"time", "2024-05-03T09:00:00"}, {"txt", "Help"}};
    const Json later = {{"from", "user"}, {"time", "2024-05-04T09:00:00"}, {"txt", "Help"}};
    const Json answer = {{"from", "support"}, {"time", "2024-05-03T10:00:00"}, {"txt", "Help"}};
    struct Case {
        const char *name;
        Json responses;
        std::size_t shown;
    };
    // In the second case the opening message is shown, its stored copy is dropped, and the answer
    // and the later message remain: 1 + 0 + 2 = 3.
    const Case cases[] = {
        {"stored copy of the opening", Json::array({opening}), 1},
        {"stored copy, then an answer and the same words again", Json::array({opening, answer, later}), 3},
        {"support first with the same words", Json::array({answer}), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The content still carries the device footer while the stored copy says just "Help"; the
        // two must count as the same message all the same.
        const Json ticket = {
            {"content", "Help\n\n---\nDevice: X"}, {"created_at", "2024-05-03T09:00:00"}, {"responses", c.responses}};
        const Json thread = buildTicketThread(ticket, false);
        EXPECT_EQ(thread.size(), c.shown) << thread.dump();
        EXPECT_EQ(thread[0]["txt"], "Help");
    }
}

// An edit to an earlier message goes unnoticed when the length and the last message are the same,
// as the "only the first differs" case fixes.
TEST(TicketThread, ChangeIsLengthOrTheLastMessage)
{
    // Values like "t1" are no real dates, so the comparison has to work on times it could not
    // parse.
    const Json base =
        Json::parse(R"([{"from": "user", "time": "t1", "txt": "a"}, {"from": "support", "time": "t2", "txt": "b"}])");
    struct Case {
        const char *name;
        Json after;
        bool changed;
    };
    Json longer = base;
    longer.push_back({{"from", "support"}, {"time", "t3"}, {"txt", "c"}});
    Json shorter = Json::array({base[0]});
    Json otherTime = base;
    otherTime[1]["time"] = "t2b";
    Json otherFrom = base;
    otherFrom[1]["from"] = "admin";
    Json firstEdited = base;
    firstEdited[0]["txt"] = "edited";
    const Case cases[] = {
        {"same", base, false},     {"grew", longer, true},    {"shrank", shorter, true},
        {"time", otherTime, true}, {"from", otherFrom, true}, {"only the first differs", firstEdited, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticketThreadChanged(base, c.after), c.changed);
    }
}

TEST(TicketTimes, RelativeTextsAndTheDateAfterAWeekForTicketsAndMessages)
{
    // A fixed current time is passed in, so the results do not depend on when the test runs.
    const Instant now = Instant::parseIso8601("2024-06-10T12:00:00Z");
    struct Case {
        const char *time;
        QString message;
        QString ticket;
    };
    // The date is shown in local time, so the expected day is worked out in the zone of the test
    // machine; a hard-coded one would fail where noon UTC already falls on the next day.
    const QDate eightDaysAgo =
        QDateTime::fromMSecsSinceEpoch(Instant::parseIso8601("2024-06-02T12:00:00Z").millisSinceEpoch(), Qt::LocalTime).date();
    // Day and month carry no leading zeros: 2 June 2024 becomes 2/6/2024.
    const QString localDate =
        QStringLiteral("%1/%2/%3").arg(eightDaysAgo.day()).arg(eightDaysAgo.month()).arg(eightDaysAgo.year());
    // Units round down: 59 seconds is still "just now", 61 seconds is one minute, and 1 h 59 min
    // 59.9 s is one hour. Seven days and 23 hours gives 7 days; one hour more makes eight full
    // days and switches to the date. A time in the future reads as "just now", and unreadable text
    // is shown unchanged.
    const Case cases[] = {
        {"2024-06-10T12:05:00Z", en().justNow(), en().justNow()},
        {"2024-06-10T11:59:01Z", en().justNow(), en().justNow()},
        {"2024-06-10T11:58:59Z", en().minutesAgo(1), en().minutesAgo(1)},
        // Without a zone the time is UTC.
        {"2024-06-10T09:00:00", en().hoursAgo(3), en().hoursAgo(3)},
        {"2024-06-10T10:00:00.123456789", en().hoursAgo(1), en().hoursAgo(1)},
        {"2024-06-10T10:00:00.123456", en().hoursAgo(1), en().hoursAgo(1)},
        {"2024-06-02T13:00:00Z", en().daysAgo(7), en().daysAgo(7)},
        // Past a week both give the date: a message is not "932d ago".
        {"2024-06-02T12:00:00Z", localDate, localDate},
        {"yesterday", QStringLiteral("yesterday"), QStringLiteral("yesterday")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(formatMessageTime(QString::fromLatin1(c.time), now, &en()), c.message);
        EXPECT_EQ(formatTicketDate(QString::fromLatin1(c.time), now, &en()), c.ticket);
    }
    // An absent time gives empty text, unlike an unreadable one, which is passed through.
    EXPECT_EQ(formatMessageTime(std::nullopt, now, &en()), "");
    EXPECT_EQ(formatTicketDate(std::nullopt, now, &en()), "");
}

} // namespace

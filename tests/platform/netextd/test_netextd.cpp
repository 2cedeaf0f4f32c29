// netextd: its message reader, its socket's checks, saved configurations, provider sessions
// with the tunnel's network in a private namespace, recovery after crashes, and the host's
// bridge driving it end to end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "channel_bridge.h"
#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "client_messages.h"
#include "netext/client_protocol.h"
#include "netext/netext_client.h"
#include "netext/wire.h"
#include "netextd_fixture.h"
#include "testkit/channel_calls.h"
#include "testkit/test_async.h"
#include "tunnel_network.h"

namespace tv {
namespace {

using netext::MessageReader;
using test::exchange;
using test::exchangeAsUser;
using test::frame;
using test::kNobody;
using test::kTunnelSettings;
using test::NetextdTest;
using test::tunnelGone;

// Each case feeds one frame to a new reader and expects an error with exactly the given words. The
// words matter as much as the refusal, since several inputs break more than one rule and the text
// shows which check came first.
TEST(NetextdMessageReader, RefusesWhatIsNotOneBoundedObject)
{
    // This text is an array as well as too deep. That it is refused for its depth, while "[1]" is
    // refused for not being an object, shows that nesting is judged before the outer type.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    std::string many = "{\"a\":[0";
    // One zero is there already, so the array ends up with kMaxJsonValues + 1 numbers, over the
    // limit even if the containers around them are not counted.
    for (std::size_t i = 0; i < netext::kMaxJsonValues; ++i)
        many += ",0";
    many += "]}";
    // The first frame announces one byte more than allowed and carries no body, so it must be
    // refused on its length alone, before anything has been stored for it. The sixth is well
    // formed except for the byte 0xff, which cannot occur in UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases{
        {frame(netext::kMaxMessageBytes + 1, ""), "message too large"},
        {frame(0, ""), "empty message"},
        {frame(3, "{x}"), "message is not valid JSON"},
        {frame(3, "[1]"), "message is not an object"},
        {frame(std::uint32_t(deep.size()), deep), "message nested too deeply"},
        {frame(9, "{\"a\":\"\xff\"}"), "message is not valid JSON"},
        {frame(std::uint32_t(many.size()), many), "message holds too many values"},
    };
    for (const auto &[bytes, why] : cases) {
        MessageReader reader;
        reader.feed(bytes.data(), bytes.size());
        Json message;
        EXPECT_EQ(reader.next(message), MessageReader::Outcome::Error) << why;
        EXPECT_EQ(reader.error(), why);
        // A failed stream stays failed, whatever follows.
        const std::string good = netext::encodeMessage(Json{{"kind", "load"}});
        // The bytes after a bad frame cannot be trusted to start at a message boundary, so even a
        // complete valid message must not bring the reader back.
        reader.feed(good.data(), good.size());
        EXPECT_EQ(reader.next(message), MessageReader::Outcome::Error);
    }
}

TEST(NetextdMessageReader, ReassemblesMessagesSplitAnywhere)
{
    const std::string stream = netext::encodeMessage(Json{{"kind", "hello"}, {"bundle", "b"}})
        + netext::encodeMessage(Json{{"kind", "load"}, {"text", "a \"quoted\" [ bracket"}});
    MessageReader reader;
    std::vector<Json> got;
    // Feeding single bytes puts a split at each possible place: inside the length, inside the body
    // and between the two messages. The second text holds escaped quotes and a lone bracket, which
    // must not be taken for the end of the string or for nesting.
    for (char c : stream) {
        reader.feed(&c, 1);
        Json message;
        while (reader.next(message) == MessageReader::Outcome::Message)
            got.push_back(message);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["text"], "a \"quoted\" [ bracket");
    // Nothing may be left over: a byte still held here would be read as the start of the next
    // message's length.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(NetextdClientMessages, OnlyKnownKindsWithMembersOfTheirKinds)
{
    // Each message stands with its expected refusal, and nullopt means that it is accepted. A null
    // for "options" passes, while a negative id counts as no id at all. The bundle names a file in
    // the state folder, as the test of saved configurations shows, so one with path parts must be
    // refused.
    const std::vector<std::pair<Json, std::optional<std::string>>> cases{
        {Json{{"kind", "load"}, {"id", 1}}, std::nullopt},
        // Where a member is not expected, a wrong kind of it is refused all the same.
        {Json{{"kind", "load"}, {"id", 1}, {"bundle", 5}}, "malformed bundle"},
        {Json{{"kind", "approve"}, {"id", 1}, {"extension", "a.b"}, {"bundle", Json::array()}}, "malformed bundle"},
        {Json{{"kind", "start"}, {"id", 2}, {"identifier", "X"}, {"options", nullptr}}, std::nullopt},
        {Json{{"kind", "shell"}, {"id", 1}}, "unknown message kind"},
        {Json{{"kind", "load"}}, "no request id"},
        {Json{{"kind", "load"}, {"id", -4}}, "no request id"},
        {Json{{"id", 1}}, "no kind"},
        {Json{{"kind", "start"}, {"id", 2}, {"identifier", 7}, {"options", nullptr}}, "missing or malformed member identifier"},
        {Json{{"kind", "save"}, {"id", 2}, {"manager", "x"}}, "missing or malformed member manager"},
        {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "../../etc/passwd"}}, "malformed bundle"},
        {Json{{"kind", "activate"}, {"id", 1}, {"extension", "a/b"}, {"hostBundle", "/opt/x"}}, "malformed extension"},
    };
    for (const auto &[message, expected] : cases)
        EXPECT_EQ(netextd::checkClientMessage(message), expected) << message.dump();
    // Only a saved configuration and a start's options may be large.
    const Json load{{"kind", "load"}, {"id", 1}};
    // The size is handed over apart from the message, so the limits can be tried at their exact
    // edge with tiny messages: a load passes at kMaxRequestBytes and fails one byte above, while a
    // save passes right up to kMaxMessageBytes.
    const Json save{{"kind", "save"}, {"id", 2}, {"manager", Json::object()}};
    EXPECT_EQ(netextd::checkClientMessage(load, netextd::kMaxRequestBytes), std::nullopt);
    EXPECT_EQ(netextd::checkClientMessage(load, netextd::kMaxRequestBytes + 1), "message too large for its kind");
    EXPECT_EQ(netextd::checkClientMessage(save, netext::kMaxMessageBytes), std::nullopt);
}

// A reply's status is the service's word when it answered; a status event that follows it on
// the wire (the tunnel came up meanwhile) must stand, however late the caller resumes.
TEST(NetextClientStatus, AnEventRightAfterAReplyIsNotUndoneByTheReplysStatus)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/service.sock").toStdString();
    // The reply carries this older status, Connecting, and the event sent behind it says
    // Connected. If the client applied the reply's status when the caller resumes, the older one
    // would win.
    const Json starting{{"identifier", "T"}, {"enabled", true}, {"protocol", nullptr}, {"status", int(netext::Connecting)}};
    // The name serves twice: it labels the round in a failure, and it is the kind that the
    // client's request must have on the wire. Each of the three calls takes its status from a
    // reply, so each could overwrite the event.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>(netext::NetextClient &)>>> cases{
        {"load", [](netext::NetextClient &c) -> QCoro::Task<void> { co_await c.loadAllFromPreferences(); }},
        {"loadOne", [](netext::NetextClient &c) -> QCoro::Task<void> { co_await c.loadFromPreferences(QStringLiteral("T")); }},
        {"save", [](netext::NetextClient &c) -> QCoro::Task<void> { co_await c.saveToPreferences({}); }},
    };
    for (const auto &[kind, call] : cases) {
        SCOPED_TRACE(kind);
        // The test plays the service itself, because only then can it decide which messages reach
        // the client together.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated. The
        // socket file of the previous round has to be removed before bind, which fails on a path
        // that exists.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        netext::NetextClient client({QString::fromStdString(path), QStringLiteral("com.brenmoor.tarnvale"), {}});
        auto task = call(client);
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
        const int service = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ASSERT_GE(service, 0);
        // Without this limit a client that sends fewer than two messages would hang the test in
        // receive instead of failing it.
        timeval limit{5, 0};
        ::setsockopt(service, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const auto requests = test::receive(service, 2); // its hello, then the request
        ASSERT_EQ(requests.size(), 2u);
        ASSERT_EQ(requests[1]["kind"], kind);
        // A load is answered with a list under "managers", the other two kinds with one object
        // under "manager".
        const Json reply = std::string(kind) == "load" ? Json{{"managers", {starting}}} : Json{{"manager", starting}};
        // Both in one write: the client reads them together.
        Json answer = reply;
        answer["kind"] = "reply";
        // Replies are matched to calls by id, so the id of the client's own request is sent back.
        answer["id"] = requests[1]["id"];
        const std::string bytes = netext::encodeMessage(Json{{"kind", "reply"}, {"id", requests[0]["id"]}, {"ok", true}})
            + netext::encodeMessage(answer)
            + netext::encodeMessage(Json{{"kind", "status"}, {"identifier", "T"}, {"status", int(netext::Connected)}});
        ASSERT_EQ(::send(service, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        // The task finishes first, then the work still queued gets its turn, so a status applied
        // late by either path has happened before the check.
        test::awaitTask(std::move(task));
        test::runQueuedWork();
        EXPECT_EQ(client.status(QStringLiteral("T")), netext::Connected);
        ::close(service);
    }
}

TEST(NetextdMessageReader, LargeMessagesAreLeftWholeForTheParserInTheirPlace)
{
    const Json large{{"kind", "save"}, {"text", std::string(5000, 'x')}};
    const std::string stream =
        netext::encodeMessage(Json{{"kind", "a"}}) + netext::encodeMessage(large) + netext::encodeMessage(Json{{"kind", "b"}});
    // The second argument is the size above which a message is handed out unparsed. With 1024, the
    // two short messages are parsed by the reader and the one with 5000 letters comes out as
    // Large.
    MessageReader reader(netext::kMaxMessageBytes, 1024);
    reader.feed(stream.data(), stream.size());
    Json message;
    ASSERT_EQ(reader.next(message), MessageReader::Outcome::Message);
    EXPECT_EQ(message["kind"], "a");
    ASSERT_EQ(reader.next(message), MessageReader::Outcome::Large);
    // The body is taken before the next call to next. The reader then goes on with "b", which
    // shows that the large message kept its place in the order and that exactly its bytes were
    // removed.
    const std::string body = reader.takeFrame();
    EXPECT_EQ(reader.lastSize(), body.size());
    std::string why;
    // Parsing apart from the reader must give the same object that was encoded, not merely
    // something valid.
    ASSERT_TRUE(netext::parseMessage(body.data(), body.size(), message, why)) << why;
    EXPECT_EQ(message, large);
    ASSERT_EQ(reader.next(message), MessageReader::Outcome::Message);
    EXPECT_EQ(message["kind"], "b");
    EXPECT_EQ(reader.next(message), MessageReader::Outcome::NeedMore);
}

TEST_F(NetextdTest, OtherUsersAreRefusedAndNeverSeeAnotherUsersConfigurations)
{
    ASSERT_TRUE(daemon.start());
    // This configuration belongs to root. Its identifier is later used by the other user, so the
    // errors below are about a configuration that really exists.
    auto root = client();
    const auto saved = saveConfiguration(*root, Json::object());
    const std::string path = daemon.socketPath().toStdString();
    const Json hello{{"kind", "hello"}, {"id", 1}, {"bundle", "com.brenmoor.tarnvale"}};

    // No option allows this user yet, so even the hello is turned down, with the kind "refused" in
    // place of a reply.
    const Json refused = Json::parse(exchangeAsUser(kNobody, path, {hello}, 1));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["kind"], "refused");

    // Only the process is ended here; the saved configuration stays in the state folder and is
    // there for the next run.
    daemon.kill9();
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(kNobody)}));
    // Now the user is let in, and each request tries another way to root's data or rights:
    // listing, loading by identifier, starting, approving an extension and announcing sleep. Six
    // messages are awaited, one for each request, with the hello's answer at index 0.
    const Json replies = Json::parse(
        exchangeAsUser(kNobody, path,
                       {hello, Json{{"kind", "load"}, {"id", 2}},
                        Json{{"kind", "loadOne"}, {"id", 3}, {"identifier", saved.identifier.toStdString()}},
                        Json{{"kind", "start"}, {"id", 4}, {"identifier", saved.identifier.toStdString()}, {"options", nullptr}},
                        Json{{"kind", "approve"}, {"id", 5}, {"extension", "com.brenmoor.tarnvale.kelvarn"}},
                        Json{{"kind", "sleep"}, {"id", 6}}},
                       6));
    ASSERT_EQ(replies.size(), 6u);
    // The list is empty rather than an error: being allowed to connect gives a user a space of
    // their own, not a view of root's.
    EXPECT_EQ(replies[1]["managers"], Json::array());
    EXPECT_TRUE(replies[2].contains("error"));
    EXPECT_TRUE(replies[3].contains("error"));
    EXPECT_EQ(replies[4]["error"]["code"], 13);
    EXPECT_TRUE(replies[5].contains("error")) << "only the system tells of sleep";

    // Members of an allowed group are served too.
    daemon.kill9();
    // The daemon is started afresh without --allow-uid, so the accepted hello can only be due to
    // the group.
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-group"), QStringLiteral("nogroup")}));
    const Json member = Json::parse(exchangeAsUser(kNobody, path, {hello}, 1));
    ASSERT_EQ(member.size(), 1u);
    EXPECT_EQ(member[0]["ok"], true);

    // Folders are kept by uid, 0 for root here, and must be closed to everybody but their owner.
    struct stat st {};
    ASSERT_EQ(::stat((daemon.stateDir() + QStringLiteral("/users/0")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Every kind of the client protocol, as its table gives it (so a new kind is covered here too):
// one that carries a reply is answered, with its own id, whatever it asked; one that does not
// never is. A kind whose handler forgets to answer leaves its caller waiting for good.
TEST_F(NetextdTest, EachRequestKindIsAnsweredExactlyWhenItsTableSaysSo)
{
    ASSERT_TRUE(daemon.start());
    const std::string path = daemon.socketPath().toStdString();
    std::vector<Json> answered, unanswered;
    std::set<long long> ids;
    // A value of the member's kind that passes the checks.
    const auto sample = [](netext::MemberKind kind) {
        // The text has to pass as a bundle or extension name, and an object may be empty. Any
        // other kind of member gets null.
        if (kind == netext::MemberKind::Text)
            return Json("com.example.x");
        return kind == netext::MemberKind::Object ? Json::object() : Json();
    };
    for (const netext::ClientMessage &entry : netext::kClientMessages) {
        // The number of the kind doubles as the request id, so the id in a reply tells which kind
        // was answered.
        Json request{{"kind", std::string(entry.name)}, {"id", static_cast<long long>(entry.kind)}};
        for (std::size_t i = 0; i < entry.memberCount(); ++i)
            request[std::string(entry.members[i].name)] = sample(entry.members[i].kind);
        const bool replies = entry.answer == netext::Answer::Reply;
        (replies ? answered : unanswered).push_back(request);
        if (replies)
            ids.insert(request["id"].get<long long>());
    }
    // The whole list goes over one connection, where hello has to come first. The table's order
    // gives that, and this line catches a change of it.
    ASSERT_EQ(answered.front()["kind"], "hello") << "the others are served after it";
    std::set<long long> replied;
    // As many messages are awaited as were sent. A kind answered twice would take the place of
    // another's reply, and the set of ids below would then lack one.
    for (const Json &m : exchange(path, answered, answered.size())) {
        EXPECT_EQ(m["kind"], "reply") << m.dump();
        replied.insert(m.value("id", -1LL));
    }
    EXPECT_EQ(replied, ids);
    // Each of these gets its own connection, opened with a hello. A second message is waited for
    // and may be missing or of another sort; only a reply with this request's id is wrong.
    for (const Json &request : unanswered)
        for (const Json &m : exchange(path, {answered.front(), request}, 2))
            EXPECT_FALSE(m["kind"] == "reply" && m["id"] == request["id"]) << request.dump();
}

TEST_F(NetextdTest, StalledAndMisbehavingClientsDoNotBlockOthers)
{
    ASSERT_TRUE(daemon.start());
    const std::string path = daemon.socketPath().toStdString();
    // One sends half a length, one announces a large message and stops.
    std::vector<int> stalled;
    // The length 2 is given because the text consists of zero bytes, which would otherwise end it
    // at once. The second client announces 1 MiB and sends eight bytes of it.
    for (const std::string &bytes : {std::string("\0\0", 2), frame(1u << 20, "{\"kind\":")}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ASSERT_GT(::send(fd, bytes.data(), bytes.size(), 0), 0);
        // Both connections stay open until the end of the test, so each exchange below runs while
        // the daemon still waits for the rest of their messages.
        stalled.push_back(fd);
    }
    // A message of unknown kind is answered with an error, and the load behind it on the same
    // connection is still served. A broken request therefore costs its sender only that request.
    const auto replies = exchange(path,
                                  {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}}, Json{{"kind", "reboot"}, {"id", 2}},
                                   Json{{"kind", "load"}, {"id", 3}}},
                                  3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1]["error"]["description"], "Refused: unknown message kind");
    EXPECT_EQ(replies[2]["managers"], Json::array());
    // A message over the size cap ends only that connection; a member of a wrong kind where
    // none is expected is refused without harm.
    {
        const int fd = test::connectTo(path);
        ASSERT_GE(fd, 0);
        // The header announces one byte over the cap and a single byte of body follows, so the
        // daemon has to decide by the length.
        const std::string header = frame(std::uint32_t(netext::kMaxMessageBytes + 1), "{");
        ASSERT_GT(::send(fd, header.data(), header.size(), 0), 0);
        const auto farewell = test::receive(fd, 1);
        ASSERT_EQ(farewell.size(), 1u);
        EXPECT_EQ(farewell[0]["kind"], "refused");
        EXPECT_EQ(farewell[0]["error"]["description"], "Refused: message too large");
        char byte;
        // recv gives 0 when the other side has closed in order; -1 would mean that the 5 s limit
        // ran out with the connection still open.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection stays open";
        ::close(fd);
    }
    const auto odd =
        exchange(path,
                 {Json{{"kind", "hello"}, {"id", 1}, {"bundle", "b.one"}},
                  Json{{"kind", "load"}, {"id", 2}, {"identifier", Json::array({1})}}, Json{{"kind", "load"}, {"id", 3}}},
                 3);
    // Only the load after the odd one is checked closely: it must be served as if nothing had
    // happened.
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[2]["managers"], Json::array());
    for (int fd : stalled)
        ::close(fd);
}

TEST_F(NetextdTest, ConfigurationsAreKeptPerBundleAndSurviveARestart)
{
    ASSERT_TRUE(daemon.start());
    auto mine = client();
    auto other = client(QStringLiteral("com.example.other"));
    // Both clients run as the same user, so whatever keeps them apart below must come from the
    // bundle name alone.
    const auto saved = saveConfiguration(*mine, Json{{"a", 1}});
    EXPECT_FALSE(saved.identifier.isEmpty());
    EXPECT_TRUE(test::awaitTask(other->loadAllFromPreferences()).empty());
    EXPECT_THROW(test::awaitTask(other->removeFromPreferences(saved.identifier)), netext::NetextError);

    // SIGKILL gives the daemon no chance to write on its way out. The configuration can only be
    // found again if it was on disk by the time the save was answered.
    daemon.kill9();
    ASSERT_TRUE(daemon.start());
    auto again = client();
    const auto loaded = test::awaitTask(again->loadAllFromPreferences());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].protocolConfiguration->providerConfiguration, saved.protocolConfiguration->providerConfiguration);
    EXPECT_EQ(again->status(saved.identifier), netext::Disconnected);
    // Written by replacing the whole file: no temporary file stays behind.
    EXPECT_EQ(QDir(daemon.stateDir() + QStringLiteral("/users/0")).entryList(QDir::Files),
              QStringList{QStringLiteral("com.brenmoor.tarnvale.json")});

    // The bundle must be empty before the limit is tried, or the loop below would reach it one
    // configuration too early.
    test::awaitTask(again->removeFromPreferences(saved.identifier));
    EXPECT_TRUE(test::awaitTask(again->loadAllFromPreferences()).empty());

    // A bundle's saved configurations are bounded.
    for (int i = 0; i < 16; ++i)
        saveConfiguration(*again, Json::object());
    // The seventeenth is refused, and the list below shows that the sixteen before it are
    // untouched by the failed save.
    EXPECT_THROW(saveConfiguration(*again, Json::object()), netext::NetextError);
    EXPECT_EQ(test::awaitTask(again->loadAllFromPreferences()).size(), 16u);
}

TEST_F(NetextdTest, KilledProviderRestoresTheNetworkWithinTwoSeconds)
{
    ASSERT_TRUE(daemon.start());
    auto c = client();
    const auto saved = saveConfiguration(*c, Json{{"settings", kTunnelSettings}});
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
    c->addStatusObserver(saved.identifier, [] {});
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    // Shows that there is something to take down; without it the check after the kill could pass
    // on a tunnel that was never set up.
    ASSERT_FALSE(tunnelGone());

    // The daemon's session file gives the pid of the provider. When the file is missing, an empty
    // object is parsed instead, so the test fails at the missing "pid" and not with a parse error.
    const Json record = Json::parse(QFile(daemon.stateDir() + QStringLiteral("/sessions/") + saved.identifier + QStringLiteral(".json")).exists()
                                        ? [&] {
                                              QFile f(daemon.stateDir() + QStringLiteral("/sessions/") + saved.identifier + QStringLiteral(".json"));
                                              f.open(QIODevice::ReadOnly);
                                              return f.readAll().toStdString();
                                          }()
                                        : std::string("{}"));
    ASSERT_TRUE(record.contains("pid"));
    ::kill(pid_t(record["pid"].get<long long>()), SIGKILL);
    // The time covers the whole way back, including the resolver file, which is restored last.
    EXPECT_TRUE(test::waitUntil([&] { return daemon.networkRestored(); }, 2000))
        << "the network was not restored within 2 s; resolver: " << readResolv();
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    const auto error = test::awaitTask(c->fetchLastDisconnectError(saved.identifier));
    ASSERT_TRUE(error);
    // Nobody asked for this end, so the client must be able to learn the reason afterwards, unlike
    // after a requested stop.
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("The VPN provider ended unexpectedly"));
}

TEST_F(NetextdTest, ARestartAfterACrashTearsDownWhatWasLeft)
{
    ASSERT_TRUE(daemon.start());
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
    c->addStatusObserver(saved.identifier, [] {});
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    // The provider keeps the device open after the service dies.
    daemon.kill9();
    // Confirms that the crash really left the tunnel behind, so that the next start has work to
    // do.
    ASSERT_FALSE(tunnelGone());
    ASSERT_TRUE(daemon.start());
    // Checked without waiting: start returns once the socket exists, so the cleanup must be
    // finished before the daemon begins to accept clients.
    EXPECT_TRUE(tunnelGone());
    EXPECT_EQ(readResolv(), "nameserver 192.0.2.53\n");
    // A session file that stayed would make the following start treat the dead session as one
    // still to be cleaned up.
    EXPECT_TRUE(QDir(daemon.stateDir() + QStringLiteral("/sessions")).entryList(QDir::Files).isEmpty());
}

TEST_F(NetextdTest, ARestartAfterACrashWhileTheNetworkWasAppliedTearsDownWhatWasLeft)
{
    ASSERT_TRUE(daemon.start());
    // The resolver file comes last, and a pipe that nobody writes to holds the service there:
    // the rules and the blocked family are in place, and outlive the device.
    const std::string resolver = daemon.resolvConf().toStdString();
    // The ordinary file has to go first, since mkfifo fails on a path that is taken.
    ASSERT_EQ(::unlink(resolver.c_str()), 0);
    ASSERT_EQ(::mkfifo(resolver.c_str(), 0644), 0);
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}}.dump()}}));
    // The status cannot serve as the signal here, as the session does not get to Connected while
    // the service is held. A rule for table 5100 shows that it has got past the device and is
    // applying the network.
    ASSERT_TRUE(test::waitUntil([] {
        return !test::ipJson({QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("show"), QStringLiteral("table"),
                              QStringLiteral("5100")})
                    .empty();
    }));
    daemon.kill9();
    ASSERT_FALSE(tunnelGone());
    // The pipe would hold the restarted daemon in the same place, so an ordinary file with the
    // earlier contents takes its place before the start.
    ASSERT_EQ(::unlink(resolver.c_str()), 0);
    std::ofstream(resolver) << test::NetextdInstance::kResolverBefore;

    ASSERT_TRUE(daemon.start());
    EXPECT_TRUE(tunnelGone());
    EXPECT_EQ(readResolv(), test::NetextdInstance::kResolverBefore);
}

TEST_F(NetextdTest, TwoSessionsLeaveTheResolverFileToWhicheverStillRuns)
{
    // Both orders of ending are tried because they need different work: when the later one ends,
    // the file must go back to the earlier session's servers; when the earlier one ends, the file
    // must not change to the state from before both.
    const struct {
        const char *name;
        int firstToEnd; // -1: the service crashes with both running
    } cases[] = {{"the earlier ends first", 0}, {"the later ends first", 1}, {"the service crashes", -1}};
    const char *const servers[] = {"10.77.0.1", "10.78.0.1"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(daemon.start());
        auto owner = client();
        QString identifiers[2];
        for (int i = 0; i < 2; ++i) {
            Json settings = kTunnelSettings;
            // Each session gets a server of its own, so the resolver file tells whose settings are
            // in force.
            settings["dns"]["servers"] = Json::array({servers[i]});
            identifiers[i] = saveConfiguration(*owner, Json::object()).identifier;
            owner->addStatusObserver(identifiers[i], [] {});
            test::awaitTask(owner->startVPNTunnel(identifiers[i], Json{{"config", Json{{"settings", settings}}.dump()}}));
            // The second session starts only after the first is connected. This fixes which one is
            // earlier, and the file must name the newest session's server each time.
            ASSERT_TRUE(test::waitUntil([&] { return owner->status(identifiers[i]) == netext::Connected; }));
            ASSERT_NE(readResolv().find(std::string("nameserver ") + servers[i]), std::string::npos) << readResolv();
        }
        if (c.firstToEnd < 0) {
            // Both sessions are left over at once. Recovery must arrive at the contents from
            // before the first, not at those which the second found when it started.
            daemon.kill9();
            ASSERT_TRUE(daemon.start());
        } else {
            // With two sessions, 1 - first is the other index: 0 gives 1 and 1 gives 0.
            const int first = c.firstToEnd, other = 1 - first;
            owner->stopVPNTunnel(identifiers[first]);
            ASSERT_TRUE(test::waitUntil([&] { return owner->status(identifiers[first]) == netext::Disconnected; }));
            EXPECT_NE(readResolv().find(std::string("nameserver ") + servers[other]), std::string::npos)
                << "the running session's resolver is gone: " << readResolv();
            owner->stopVPNTunnel(identifiers[other]);
            ASSERT_TRUE(test::waitUntil([&] { return owner->status(identifiers[other]) == netext::Disconnected; }));
        }
        EXPECT_EQ(readResolv(), test::NetextdInstance::kResolverBefore);
        // Any copy kept in the state folder under the resolver's name must be gone once no session
        // needs it.
        EXPECT_TRUE(QDir(daemon.stateDir()).entryList({QStringLiteral("resolv.conf*")}, QDir::Files).isEmpty());
        owner.reset();
        // The next round starts the daemon again on the same folder, so this one must have ended,
        // and with status 0.
        ASSERT_EQ(daemon.stop(), 0);
    }
}

TEST_F(NetextdTest, RefusedSettingsLeaveNothingBehindAndBecomeTheLastError)
{
    ASSERT_TRUE(daemon.start());
    auto c = client();
    // Each entry is a set of settings with the exact reason that must reach the user. A prefix of
    // 33 is one more than IPv4 has bits. The line break in the last entry would, if written out,
    // add a second nameserver line to the resolver file.
    const std::vector<std::pair<Json, QString>> cases{
        {Json{{"ipv4", {{"addresses", {{{"address", "10.1.0.2"}, {"prefix", 33}}}}}}},
         QStringLiteral("prefix length out of range: 33")},
        {Json{{"ipv4",
               {{"addresses", {{{"address", "10.1.0.2"}, {"prefix", 24}}}},
                {"includedRoutes", {{{"destination", "not-an-address"}, {"prefix", 0}}}}}}},
         QStringLiteral("not an address: not-an-address")},
        {Json{{"mtu", 100}}, QStringLiteral("mtu out of range")},
        {Json{{"dns", {{"servers", {"10.0.0.1\nnameserver 6.6.6.6"}}}}}, QStringLiteral("malformed dns entry")},
    };
    for (const auto &[settings, reason] : cases) {
        const auto saved = saveConfiguration(*c, Json::object());
        c->addStatusObserver(saved.identifier, [] {});
        test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", settings}}.dump()}}));
        // The status alone is too early a signal: the session's file may still be there. Waiting
        // for the empty folder as well means that the checks below look at a finished teardown.
        ASSERT_TRUE(test::waitUntil([&] {
            return c->status(saved.identifier) == netext::Disconnected
                && QDir(daemon.stateDir() + QStringLiteral("/sessions")).isEmpty();
        })) << reason.toStdString();
        const auto error = test::awaitTask(c->fetchLastDisconnectError(saved.identifier));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), reason);
        EXPECT_TRUE(tunnelGone()) << reason.toStdString();
        EXPECT_EQ(readResolv(), "nameserver 192.0.2.53\n");
    }
}

TEST_F(NetextdTest, AProviderThatIgnoresTheStopIsEndedAfterTheStopLimit)
{
    ASSERT_TRUE(daemon.start({QStringLiteral("--stop-timeout-ms"), QStringLiteral("300")}));
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    c->addStatusObserver(saved.identifier, [] {});
    // The flag travels in the same config text as the settings, so the tunnel comes up normally
    // and only the stop goes unanswered.
    test::awaitTask(
        c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", kTunnelSettings}, {"ignoreStop", true}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    // Without the limit this provider would never end.
    c->stopVPNTunnel(saved.identifier);
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    // The network is cleared although the provider took no part in it; the service must not depend
    // on its help.
    EXPECT_TRUE(tunnelGone());
    // Asked to stop: no disconnect error.
    EXPECT_FALSE(test::awaitTask(c->fetchLastDisconnectError(saved.identifier)));
}

TEST_F(NetextdTest, Ipv6SettingsGetTheirRoutesAndRules)
{
    std::ifstream disabled("/proc/sys/net/ipv6/conf/all/disable_ipv6");
    int off = 1;
    // A missing file, an unreadable value and any value but 0 all lead to the skip, since the
    // addresses below could not be set then.
    if (!(disabled >> off) || off != 0)
        GTEST_SKIP() << "IPv6 is disabled on this machine";
    ASSERT_TRUE(daemon.start());
    auto c = client();
    const Json settings = Json::parse(R"({
      "ipv6": {"addresses": [{"address": "fd77::2", "prefix": 64}],
               "includedRoutes": [{"destination": "::", "prefix": 0}],
               "excludedRoutes": [{"destination": "2001:db8::", "prefix": 32}]}})");
    const auto saved = saveConfiguration(*c, Json::object());
    c->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", settings}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    const auto table = [](const char *family, const char *what) {
        return test::ipJson({QString::fromLatin1(family), QString::fromLatin1(what), QStringLiteral("show"),
                             QStringLiteral("table"), QStringLiteral("5100")});
    };
    // ip leaves out the type of an ordinary route, so "unicast" is filled in. Reduced to type and
    // destination, the routes can be compared as a set, whatever order they are listed in.
    const auto routeSet = [](const Json &routes) {
        std::set<std::string> seen;
        for (const auto &r : routes)
            seen.insert(r.value("type", std::string("unicast")) + " " + r["dst"].get<std::string>());
        return seen;
    };
    // The excluded network becomes a throw route: the lookup leaves this table there and goes on
    // with the next rule, so such traffic does not enter the tunnel although the default route
    // does.
    EXPECT_EQ(routeSet(table("-6", "route")), (std::set<std::string>{"unicast default", "throw 2001:db8::/32"}));
    EXPECT_EQ(table("-6", "rule").size(), 1u);
    // No IPv4 settings with the IPv6 default taken: IPv4 finds no way out while it runs.
    EXPECT_EQ(routeSet(table("-4", "route")), (std::set<std::string>{"unreachable default"}));
    EXPECT_EQ(table("-4", "rule").size(), 1u);
    c->stopVPNTunnel(saved.identifier);
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }));
    // Both families are checked because the unreachable IPv4 route belongs to no device. Removing
    // the tunnel's device would not take it away, so the daemon has to delete it itself.
    for (const char *family : {"-4", "-6"}) {
        EXPECT_TRUE(table(family, "rule").empty()) << family;
        EXPECT_TRUE(table(family, "route").empty()) << family;
    }
}

// ---- The host's bridge over netextd ----

class BridgeOverNetextdTest : public NetextdTest {
protected:
    // A host bundle inside an applications folder the daemon accepts (or outside it).
    void makeBridge(bool direct, bool inApplications = true)
    {
        // The daemon is told only of the "apps" folder by applicationsArgs, so a bundle in
        // "Downloads" counts as outside.
        const QString apps = daemon.root() + (inApplications ? QStringLiteral("/apps") : QStringLiteral("/Downloads"));
        const QString path = apps + QStringLiteral("/Tarnvale.app");
        QDir().mkpath(path);
        // The description is written and closed before the Bundle is made from the folder, and the
        // extension's folder is created before the packaging is detected. Moving either below its
        // reader would have the bridge set up on an incomplete bundle.
        QFile info(path + QStringLiteral("/Info.json"));
        info.open(QIODevice::WriteOnly);
        const std::string id = direct ? "com.brenmoor.tarnvale.direct" : "com.brenmoor.tarnvale";
        info.write(
            QByteArray::fromStdString(Json{{"identifier", id}, {"team_identifier", "T1"}, {"display_name", "Tarnvale"}}.dump()));
        info.close();
        Bundle bundle(path);
        if (direct)
            QDir().mkpath(Packaging::sysexBundlePathFor(bundle));

        ChannelBridge::Environment env;
        env.packaging = Packaging::detect(bundle);
        // One client serves for both tunnels and extensions, so both go to the same daemon under
        // the same bundle name and path.
        auto netext = client(QString::fromStdString(id), path);
        env.tunnels = netext;
        env.extensions = netext;
        const QString root = daemon.root();
        // The folder's path is captured by value, because the bridge keeps this function long
        // after makeBridge has returned. Folders of groups are made when first asked for.
        env.groupContainer = [root](const QString &group) -> std::optional<QString> {
            const QString p = root + QStringLiteral("/groups/") + group;
            QDir().mkpath(p);
            return p;
        };
        env.sharedDefaults = [root](const QString &group) {
            return std::optional<UserDefaults>(UserDefaults(root + QStringLiteral("/shared-") + group + QStringLiteral(".json")));
        };
        env.standardDefaults = UserDefaults(root + QStringLiteral("/standard.json"));
        // Only the title of a notice is kept; the tests compare titles and leave the text out.
        env.presentNotice = [this](const QString &title, const QString &) { notices.push_back(title); };
        bridge = std::make_unique<ChannelBridge>(std::move(env));
        // The bridge is set up on the messenger before the stream is opened, so the request to
        // listen finds it there.
        bridge->setup(messenger);
        stream = statusChannel.receiveBroadcastStream();
        QObject::connect(stream.get(), &EventStream::eventReceived,
                         [this](const Json &e) { events.push_back(e["data"].get<std::string>()); });
    }

    void approve()
    {
        QProcess admin;
        admin.start(test::NetextdInstance::netextdProgram(),
                    {QStringLiteral("--socket"), daemon.socketPath(), QStringLiteral("--approve"),
                     QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn")});
        // This wait blocks the test's event loop, so the bridge hears of the approval only when
        // the test waits for something again. The daemon must be running, since the command
        // reaches it over its socket.
        ASSERT_TRUE(admin.waitForFinished(10000));
        EXPECT_EQ(admin.exitCode(), 0);
    }

    QStringList applicationsArgs() const
    {
        return {QStringLiteral("--applications-dir"), daemon.root() + QStringLiteral("/apps")};
    }
    QString logFile() const { return daemon.root() + QStringLiteral("/groups/T1.group.com.brenmoor.tarnvale/debug.log"); }

    // Members are destroyed from last to first, so the bridge goes before the stream, the channels
    // and the messenger it was set up on, and before the lists that its callbacks fill.
    Messenger messenger;
    MethodChannel core{QStringLiteral("com.brenmoor.tarnvale/core"), messenger};
    EventChannel statusChannel{QStringLiteral("com.brenmoor.tarnvale/status"), messenger};
    std::unique_ptr<EventStream> streamHolder;
    decltype(statusChannel.receiveBroadcastStream()) stream;
    std::vector<std::string> events;
    std::vector<QString> notices;
    std::unique_ptr<ChannelBridge> bridge;
};

// Method, arguments and tag are taken by value, because the coroutine goes on after the caller's
// temporaries are gone. The channel and the list are only pointed to and must outlive the call. A
// finished call adds "first:ok", for example, a failed one the tag with the error's code.
QCoro::Task<void> recordCall(MethodChannel *channel, QString method, Json arguments, std::vector<std::string> *out,
                             std::string tag)
{
    try {
        auto call = channel->invokeMethod(method, std::move(arguments));
        co_await call;
        out->push_back(tag + ":ok");
    } catch (const PlatformException &e) {
        out->push_back(tag + ":" + e.code().toStdString());
    }
}

TEST_F(BridgeOverNetextdTest, DirectStartReachesStartedAndStopTearsEverythingDown)
{
    ASSERT_TRUE(daemon.start(applicationsArgs()));
    makeBridge(true);
    // Approval is given beforehand, so the start below goes through without waiting for it.
    approve();
    const Json config{{"settings", kTunnelSettings}, {"lines", {"[10:00:00.000] [I] first", "[10:00:00.001] [I] second"}}};
    EXPECT_EQ(test::callChannel(core, QStringLiteral("startQev"), Json{{"config", config.dump()}}), Json(true));
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty() && events.back() == "STARTED"; }))
        << ::testing::PrintToString(events);
    EXPECT_NE(std::find(events.begin(), events.end(), "STARTING"), events.end());

    const Json addresses = test::ipJson({QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("utun0")});
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0]["mtu"], 1400);
    EXPECT_EQ(addresses[0]["addr_info"][0]["local"], "10.77.0.2");
    EXPECT_EQ(addresses[0]["addr_info"][0]["prefixlen"], 24);
    // The default goes into the device, while the excluded network is a throw route without one
    // and shows as "-".
    const Json routes =
        test::ipJson({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("5100")});
    std::set<std::string> seen;
    for (const auto &r : routes)
        seen.insert(r.value("type", std::string("unicast")) + " " + r["dst"].get<std::string>() + " "
                    + r.value("dev", std::string("-")));
    EXPECT_EQ(seen, (std::set<std::string>{"unicast default utun0", "throw 192.0.2.0/24 -"}));
    const Json rules = test::ipJson({QStringLiteral("rule"), QStringLiteral("show")});
    // Only priorities from 5200 to 5299 are looked at, which leaves out the rules that each
    // namespace has from the start.
    std::set<std::string> ours;
    for (const auto &r : rules)
        if (r["priority"].get<int>() >= 5200 && r["priority"].get<int>() < 5300)
            ours.insert(std::to_string(r["priority"].get<int>()) + " " + r["table"].get<std::string>() + " "
                        + r.value("fwmark", std::string("-")));
    // The session's own mark, which no other session shares.
    const unsigned mark = test::sessionMark();
    EXPECT_GE(mark, netextd::kSessionMarkBase);
    EXPECT_LT(mark, netextd::kSessionMarkBase + netextd::kSessionMarkSpan);
    // The lower number is asked first. Traffic with the session's mark uses the main table and so
    // goes around the tunnel, and the rest falls through to 5201 and table 5100. Swapped, the
    // provider's own packets would run into its own tunnel.
    EXPECT_EQ(ours, (std::set<std::string>{"5200 main " + QStringLiteral("0x%1").arg(mark, 0, 16).toStdString(), "5201 5100 -"}));
    EXPECT_EQ(readResolv(), "# written by netextd for utun0\nnameserver 10.77.0.1\nsearch tunnel.test\n");

    // The relay brings the provider's lines into the user's log file.
    ASSERT_TRUE(test::waitUntil([&] {
        QFile f(logFile());
        return f.open(QIODevice::ReadOnly) && f.readAll() == "[10:00:00.000] [I] first\n[10:00:00.001] [I] second\n";
    }));

    EXPECT_EQ(test::callChannel(core, QStringLiteral("stopQev")), Json(true));
    ASSERT_TRUE(test::waitUntil([&] { return events.back() == "STOPPED"; })) << ::testing::PrintToString(events);
    EXPECT_TRUE(tunnelGone());
    // Asks table 5100 once more directly, and the resolver must be back as well by the time the
    // host says "STOPPED".
    EXPECT_TRUE(
        test::ipJson({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("5100")}).empty());
    EXPECT_EQ(readResolv(), "nameserver 192.0.2.53\n");
    EXPECT_EQ(test::callChannel(core, QStringLiteral("getQevStatus")), Json("STOPPED"));
}

// A provider that says it runs before it has asked for its settings: the host's "STARTED" comes
// only once the device and its addresses are there.
TEST_F(BridgeOverNetextdTest, StartedOnlyOnceTheDeviceAndItsAddressesExist)
{
    ASSERT_TRUE(daemon.start(applicationsArgs()));
    makeBridge(true);
    approve();
    std::vector<std::string> addressesAtStarted;
    QObject listening; // the check ends with this test
    // The receiver object is declared after the list it fills and so is destroyed first. That cuts
    // the connection before the references held by this function go stale, while the stream lives
    // on in the fixture.
    QObject::connect(stream.get(), &EventStream::eventReceived, &listening, [&](const Json &e) {
        if (e["data"] != "STARTED")
            return;
        // Asked inside the handler, at the moment the event arrives. A look after the wait could
        // find a device that came up later and hide an event sent too early.
        const Json link = test::ipJson({QStringLiteral("addr"), QStringLiteral("show"), QStringLiteral("utun0")});
        addressesAtStarted.push_back(link.size() == 1 && !link[0]["addr_info"].empty()
                                         ? link[0]["addr_info"][0].value("local", std::string())
                                         : std::string("none"));
    });
    const Json config{{"settings", kTunnelSettings}, {"startedFirst", true}};
    EXPECT_EQ(test::callChannel(core, QStringLiteral("startQev"), Json{{"config", config.dump()}}), Json(true));
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty() && events.back() == "STARTED"; }))
        << ::testing::PrintToString(events);
    // The list must hold exactly one entry, so a second "STARTED" would fail here as well as one
    // without an address.
    EXPECT_EQ(addressesAtStarted, std::vector<std::string>{"10.77.0.2"});
    EXPECT_EQ(test::callChannel(core, QStringLiteral("stopQev")), Json(true));
    ASSERT_TRUE(test::waitUntil([&] { return events.back() == "STOPPED"; })) << ::testing::PrintToString(events);
}

TEST_F(BridgeOverNetextdTest, ActivationWaitsForApprovalThenBothStartsCompleteInCallOrder)
{
    ASSERT_TRUE(daemon.start(applicationsArgs()));
    makeBridge(true);
    std::vector<std::string> answers;
    const Json config{{"config", Json{{"settings", kTunnelSettings}}.dump()}};
    // Both calls are made before approval and left running, so the second arrives while the first
    // still waits for the user.
    fireAndForget(recordCall(&core, QStringLiteral("startQev"), config, &answers, "first"), QStringLiteral("[test] "));
    fireAndForget(recordCall(&core, QStringLiteral("startQev"), config, &answers, "second"), QStringLiteral("[test] "));
    ASSERT_TRUE(test::waitUntil([&] { return bridge->isAwaitingApproval(); }));
    // Two starts are waiting, yet the user is shown a single notice, and neither call has been
    // answered so far.
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Allow the Tarnvale network extension / 请允许 Tarnvale 网络扩展")});
    EXPECT_TRUE(answers.empty());
    approve();
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    // The second start finds the first's tunnel coming up and restarts it: both succeed.
    EXPECT_EQ(answers, (std::vector<std::string>{"first:ok", "second:ok"}));
    // Opened anew from the file, so this checks what the bridge has saved and not a value it holds
    // in memory.
    UserDefaults standard(daemon.root() + QStringLiteral("/standard.json"));
    EXPECT_EQ(standard.boolForKey(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce")), true);
}

TEST_F(BridgeOverNetextdTest, HostOutsideTheApplicationsFolderIsToldToMove)
{
    ASSERT_TRUE(daemon.start(applicationsArgs()));
    makeBridge(true, /*inApplications=*/false);
    // No approval is given in this test: the location is refused before the question of approval
    // comes up, and the call fails instead of waiting for it.
    EXPECT_EQ(test::channelFailure(core, QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("SYSEXT_ACTIVATION_FAILED"),
                             QStringLiteral("The application is not in the Applications folder")));
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Move Tarnvale to Applications / 请把 Tarnvale 移到「应用程序」")});
}

TEST_F(BridgeOverNetextdTest, RefusedStartIsStartError)
{
    // The path names no program, so the start must be refused by the service rather than fail
    // later in a session. This host is not the direct one and needs no approval.
    ASSERT_TRUE(daemon.start({QStringLiteral("--default-provider"), QStringLiteral("/nonexistent/provider")}));
    makeBridge(false);
    EXPECT_EQ(test::channelFailure(core, QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("START_ERROR"),
                             QStringLiteral("The VPN provider com.brenmoor.tarnvale.service is not installed")));
    // The file name is the one that makeBridge's sharedDefaults builds from the group. A start
    // that failed must leave "STOPPED" there, or other readers of the shared status would believe
    // a tunnel is on its way.
    UserDefaults shared(daemon.root() + QStringLiteral("/shared-group.com.brenmoor.tarnvale.json"));
    EXPECT_EQ(shared.stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
}

} // namespace
} // namespace tv

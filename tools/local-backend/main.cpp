// tarnvale-local-backend --dir <folder> [--port 0]
//
// Serves the fake backend (fixture accounts and data) over HTTPS on 127.0.0.1 with a certificate
// authority of its own, made at start. Writes <folder>/ca.pem and then <folder>/state.json:
//   {"port": ..., "origin": "https://127.0.0.1:<port>", "base_url": "<origin>/v1",
//    "ca_file": "<folder>/ca.pem", "pid": ...}
// and runs until SIGINT or SIGTERM. Point the app at it with the build setting "api_endpoint" =
// origin and TARNVALE_EXTRA_CA_FILE = ca_file.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>

#include "core/json.h"
#include "testkit/fake_backend.h"
#include "testkit/fake_card_processor.h"
#include "testkit/test_certificates.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnvale-local-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The fake Tarnvale backend on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for ca.pem and state.json."),
                                       QStringLiteral("folder"), QStringLiteral("local-backend"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(dirOption);
    parser.addOption(portOption);
    parser.process(app);

    if (parser.value(portOption) != QLatin1String("0")) {
        // The test server always takes a free port; the state file tells which.
        std::fprintf(stderr, "tarnvale-local-backend: only --port 0 is supported; read the port from state.json\n");
        return 2;
    }
    const QString dir = QDir(parser.value(dirOption)).absolutePath();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "tarnvale-local-backend: cannot create %s\n", qPrintable(dir));
        return 1;
    }

    if (::pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier quitNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    try {
        tv::test::TestCertificateAuthority authority(QStringLiteral("Tarnvale Local Backend CA"));
        const tv::test::TestCertificate &certificate = authority.localhostCertificate();
        const QString caFile = dir + QStringLiteral("/ca.pem");
        QFile source(authority.caFile());
        if (!source.open(QIODevice::ReadOnly) || !writeAtomically(caFile, source.readAll())) {
            std::fprintf(stderr, "tarnvale-local-backend: cannot write %s\n", qPrintable(caFile));
            return 1;
        }

        tv::test::FakeBackend backend(certificate);
        // The card processor's token endpoint on the same server, for the checkout's card path.
        int cardTokens = 0;
        backend.server().route("POST", QStringLiteral("/v1/tokens"), [&cardTokens](const tv::test::TestRequest &request) {
            return tv::test::cardTokenReply(request, cardTokens);
        });
        // Accounts made during the demonstration (the first guest among them) come with the
        // fixture's other devices, so the devices page has more than this machine to show.
        tv::Json &fresh = backend.state()["new_account"]["devices"]["devices"];
        for (const tv::Json &device : tv::test::fakeBackendFixtures().value("demo_devices", tv::Json::array()))
            fresh.push_back(device);
        // ... and with a few support tickets, so the support desk has a list and threads to show.
        backend.state()["new_account"]["tickets"] = tv::test::fakeBackendFixtures().value("demo_tickets", tv::Json::array());
        // Guests get the configuration that the stand-in core can run, so a guest's connect
        // brings a tunnel up (scripts/run as root).
        if (const tv::Json *tunnel = backend.accountForToken(QString::fromLatin1(tv::test::FakeBackend::kTunnelToken)))
            backend.state()["guest_account"]["config"] = tunnel->value("config", tv::Json());
        // The sign-ins of the README and new accounts hold the fixture's demonstration orders,
        // dated back from now so the order history shows its recent times.
        tv::Json orders = tv::Json::array();
        for (tv::Json order : tv::test::fakeBackendFixtures().value("demo_orders", tv::Json::array())) {
            const qint64 age = order.value("age_minutes", qint64(0));
            order.erase("age_minutes");
            const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * age);
            order["created_at"] = at.toString(Qt::ISODate).toStdString();
            order["updated_at"] = order["created_at"];
            orders.push_back(order);
        }
        for (const char *who : {tv::test::FakeBackend::kFormMemberEmail, tv::test::FakeBackend::kFormUsername})
            if (tv::Json *account = backend.account(QString::fromLatin1(who)))
                (*account)["orders"] = orders;
        backend.state()["new_account"]["orders"] = orders;
        // And with the fixture's demonstration notices, one of them unread, so the bell pops it up once.
        const tv::Json demoNotices = tv::test::fakeBackendFixtures().value("demo_notices", tv::Json::array());
        tv::Json &notices = backend.state()["new_account"]["notices"];
        for (const tv::Json &notice : demoNotices)
            notices.push_back(notice);
        // The README's sign-ins too, as it promises.
        for (const char *who : {tv::test::FakeBackend::kFormMemberEmail, tv::test::FakeBackend::kFormUsername})
            if (tv::Json *account = backend.account(QString::fromLatin1(who))) {
                tv::Json &own = (*account)["notices"];
                if (!own.is_array())
                    own = tv::Json::array();
                for (const tv::Json &notice : demoNotices)
                    own.push_back(notice);
            }
        tv::Json state = tv::Json::object();
        state["port"] = backend.port();
        state["origin"] = backend.origin().toStdString();
        state["base_url"] = backend.baseUrl().toStdString();
        state["ca_file"] = caFile.toStdString();
        state["pid"] = QCoreApplication::applicationPid();
        // One member per line, so shell scripts can read it without a JSON tool.
        if (!writeAtomically(dir + QStringLiteral("/state.json"), QByteArray::fromStdString(state.dump(1)) + '\n')) {
            std::fprintf(stderr, "tarnvale-local-backend: cannot write the state file\n");
            return 1;
        }
        std::printf("tarnvale-local-backend: serving %s (CA %s)\n", qPrintable(backend.baseUrl()), qPrintable(caFile));
        std::fflush(stdout);
        const int status = app.exec();
        std::printf("tarnvale-local-backend: %d requests served\n", backend.server().requestCount());
        QFile::remove(dir + QStringLiteral("/state.json"));
        return status;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tarnvale-local-backend: %s\n", error.what());
        return 1;
    }
}

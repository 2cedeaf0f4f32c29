// The least an idle dashboard like ours can cost: the bare window's size, a QML engine with the
// QtQuick and QtQuick.Templates imports (a button, and a modal pop-up open over the page, as the
// dashboard shows an unseen notice), one line of text, and one HTTPS request to the local backend
// trusted the way the App trusts it (TARNVALE_EXTRA_CA_FILE instead of the system's roots). Quits at the
// first frame after the answer. Against the bare window it shows the floor under the idle dashboard.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include "floor_window.h"

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString url = qEnvironmentVariable("TARNVALE_FLOOR_URL");
    if (url.isEmpty()) {
        std::fputs("TARNVALE_FLOOR_URL is not set\n", stderr);
        return 1;
    }
    QQuickWindow window;
    QQmlEngine engine;
    QQuickItem *item = bench::fillWindow(window, engine,
                                         "import QtQuick\n"
                                         "import QtQuick.Templates as T\n"
                                         "Rectangle {\n"
                                         "  color: \"#F5F7FA\"\n"
                                         "  property alias answered: popup.visible\n"
                                         "  Text { text: \"Tarnvale\"; font.pixelSize: 34 }\n"
                                         "  T.AbstractButton { y: 60; width: 120; height: 40 }\n"
                                         "  T.Popup { id: popup; modal: true; x: 200; y: 100; width: 400; height: 200\n"
                                         "    background: Rectangle { radius: 20 }\n"
                                         "    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) } }\n"
                                         "}\n",
                                         "dashboard-floor.qml");
    if (!item)
        return 1;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto extra = QSslCertificate::fromPath(qEnvironmentVariable("TARNVALE_EXTRA_CA_FILE"), QSsl::Pem);
    if (!extra.isEmpty())
        tls.setCaCertificates(extra);
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(tls);
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, item, [reply, item, &window] {
        if (reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "%s\n", qPrintable(reply->errorString()));
            std::_Exit(1);
        }
        reply->readAll();
        item->setProperty("answered", true);
        bench::exitAtNextFrame(window);
        window.update();
    });
    window.show();
    return app.exec();
}

/*
 * Picks between Qt Quick's software renderer and Qt's default, and logs which and why. Facts are
 * gathered from the environment, the device nodes and the X server, then passed to a decision that
 * reads nothing else, so it can be run on made-up facts. Its checks stand in order of precedence
 * and the first that fits wins. Gathering needs the application object, as the platform name and
 * the X connection come from there.
 */
#include "renderer_choice.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include "foundation/system_log.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace tv {

namespace {

// Unset, empty, 0 and false in any letter case mean off; any other text means on, even "no".
bool truthy(const QByteArray &value) { return !value.isEmpty() && value != "0" && value.toLower() != "false"; }

bool canOpen(const QString &path) { return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0; }

bool hasGpuDevice()
{
    const QDir dri(QStringLiteral("/dev/dri"));
    // Device nodes are not regular files; QDir lists them only with the System filter.
    const QStringList nodes = dri.entryList({QStringLiteral("renderD*")}, QDir::System);
    // A node counts only if this process may read and write it, so a GPU the user has no rights to
    // is passed over.
    for (const QString &node : nodes)
        if (canOpen(dri.filePath(node)))
            return true;
    return canOpen(QStringLiteral("/dev/nvidiactl"));
}

// Whether the X server lets clients render directly: without DRI3 or DRI2 (and without NVIDIA's
// own GLX), Mesa can only rasterise in software on the client. One round trip.
std::optional<bool> displayHasDirectGl()
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // No X11 connection means the answer is unknown, which the decision treats differently from a
    // no.
    if (!connection)
        return std::nullopt;
    const char *names[] = {"DRI3", "DRI2", "NV-GLX"};
    // All three requests go out before the first reply is awaited, which is what keeps this to one
    // round trip.
    xcb_query_extension_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_query_extension(connection, static_cast<uint16_t>(qstrlen(names[i])), names[i]);
    bool direct = false;
    for (const auto &cookie : cookies) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
        // No early exit once one is found: the loop goes on to fetch and free the remaining
        // replies. A null reply counts as absent.
        direct = direct || (reply && reply->present);
        free(reply);
    }
    return direct;
#else
    return std::nullopt;
#endif
}

} // namespace

RendererDecision decideRenderer(const GraphicsFacts &facts)
{
    if (!facts.userBackend.isEmpty())
        return {false, QStringLiteral("the renderer set by the user (%1)").arg(facts.userBackend)};
    if (facts.tarnvaleRenderer == QLatin1String("software"))
        return {true, QStringLiteral("TARNVALE_RENDERER=software")};
    if (facts.tarnvaleRenderer == QLatin1String("opengl"))
        return {false, QStringLiteral("TARNVALE_RENDERER=opengl")};
    // Only window systems where OpenGL would be used; offscreen runs keep Qt's own choice.
    if (facts.platform != QLatin1String("xcb") && facts.platform != QLatin1String("wayland"))
        return {false, QStringLiteral("platform %1").arg(facts.platform)};
    if (facts.softwareGlForced)
        return {true, QStringLiteral("OpenGL is told to rasterise in software")};
    if (!facts.hasGpuDevice)
        return {true, QStringLiteral("no GPU device to render with (/dev/dri/renderD*, /dev/nvidiactl)")};
    // An empty optional is not equal to false, so an unknown answer does not lead to software
    // here.
    if (facts.displayHasDirectGl == false)
        return {true,
                QStringLiteral("the X server offers no direct rendering (DRI3, DRI2), so OpenGL would be Mesa's "
                               "software rasteriser")};
    return {false, QStringLiteral("a GPU renders OpenGL")};
}

GraphicsFacts gatherGraphicsFacts()
{
    GraphicsFacts facts;
    facts.platform = QGuiApplication::platformName();
    facts.userBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (facts.userBackend.isEmpty())
        facts.userBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
    facts.tarnvaleRenderer = qEnvironmentVariable("TARNVALE_RENDERER").trimmed().toLower();
    const QByteArray gallium = qgetenv("GALLIUM_DRIVER").toLower();
    facts.softwareGlForced =
        truthy(qgetenv("LIBGL_ALWAYS_SOFTWARE")) || gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swrast";
    // The device and the X server are only asked where the answer can change the choice.
    if (facts.userBackend.isEmpty() && facts.tarnvaleRenderer.isEmpty() && !facts.softwareGlForced) {
        facts.hasGpuDevice = hasGpuDevice();
        // Only xcb is asked; on Wayland the answer stays empty.
        if (facts.hasGpuDevice && facts.platform == QLatin1String("xcb"))
            facts.displayHasDirectGl = displayHasDirectGl();
    }
    return facts;
}

RendererDecision chooseRenderer()
{
    QElapsedTimer timer;
    timer.start();
    const RendererDecision decision = decideRenderer(gatherGraphicsFacts());
    // Only a software decision is applied; otherwise nothing is set and Qt goes by its own rules
    // and variables.
    if (decision.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Whole microseconds, rounded down: 1250900 ns becomes 1250. The time includes applying the
    // choice.
    const qint64 micros = timer.nsecsElapsed() / 1000;
    SystemLog::notice(QStringLiteral("Tarnvale"),
                      QStringLiteral("[Tarnvale] Qt Quick renderer: %1, %2 (decided in %3 us)")
                          .arg(decision.software ? QStringLiteral("software") : QStringLiteral("Qt's default"), decision.reason)
                          .arg(micros));
    return decision;
}

} // namespace tv

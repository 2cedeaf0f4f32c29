#pragma once
// Qt Quick's renderer for this machine. Where the only OpenGL is a software rasteriser (Mesa's
// llvmpipe or softpipe: an X server without direct rendering such as Xvfb, a machine or VM
// without a GPU), OpenGL costs a 2D window about twice the memory and several times the
// processor time of Qt Quick's own software renderer, so that one is picked. The user's choice
// wins: QT_QUICK_BACKEND or QSG_RHI_BACKEND set, or TARNVALE_RENDERER=software or opengl.
#include <optional>

#include <QString>

namespace tv {

struct GraphicsFacts {
    QString platform;                       // the platform plugin's name
    QString userBackend;                    // QT_QUICK_BACKEND, else QSG_RHI_BACKEND
    QString tarnvaleRenderer;               // TARNVALE_RENDERER: "software", "opengl" or "auto"
    bool softwareGlForced = false;          // LIBGL_ALWAYS_SOFTWARE, or GALLIUM_DRIVER llvmpipe/softpipe
    bool hasGpuDevice = false;              // a DRM render node or an NVIDIA device to open
    std::optional<bool> displayHasDirectGl; // X: the server offers DRI3, DRI2 or NVIDIA's GLX
};

struct RendererDecision {
    bool software = false;
    QString reason;
    bool operator==(const RendererDecision &) const = default;
};

RendererDecision decideRenderer(const GraphicsFacts &facts);

// What this process sees; after the application object exists (it asks the X server).
GraphicsFacts gatherGraphicsFacts();

// Gathers, decides and applies the choice (before any window exists), and logs it with the
// time the decision took.
RendererDecision chooseRenderer();

} // namespace tv

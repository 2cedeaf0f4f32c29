// Kelvarn: the tunnel provider process. netextd starts one per tunnel session and talks to it
// over the socket named by TARNVALE_PROVIDER_FD.
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include "netext/provider_protocol.h"
#include "packet_tunnel_provider.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *fdText = std::getenv(tv::netext::kProviderDescriptorEnv);
    if (!fdText) {
        std::fprintf(stderr, "usage: %s (started by netextd for one tunnel session)\n", argc > 0 ? argv[0] : "kelvarn");
        return 2;
    }
    kelvarn::PacketTunnelProvider provider(std::atoi(fdText));
    return app.exec();
}

/*
 * Holds the process-wide slots for the node selection and the tunnel status watcher, and hands
 * them their context or connection when they are set.
 */
#include "connection/connection_hooks.h"

namespace tv {

// Returns the pointer by reference, so assigning to the call fills the slot.
NodeSelectionAttachment *&nodeSelectionSingleton()
{
    static NodeSelectionAttachment *selection = nullptr;
    return selection;
}

TunnelStatusWatching *&tunnelStatusWatcherSingleton()
{
    static TunnelStatusWatching *watcher = nullptr;
    return watcher;
}

void attachNodeSelection(NodeSelectionAttachment *selection, const NodeSelectionContext &context)
{
    if (selection)
        selection->attach(context);
}

void attachTunnelStatusWatcher(TunnelStatusWatching *watcher, QevProvider *connection)
{
    if (watcher && connection)
        watcher->follow(connection);
}

} // namespace tv

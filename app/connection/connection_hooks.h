#pragma once
// What the root view attaches the connection control's singletons with. The node selection and
// the tunnel status watcher fill these in; until then nothing is attached.
#include <functional>

#include <QString>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class QObject;

namespace tv {

class ApiProvider;
class LocalStore;
class NodeOrdering;
class QevProvider;

struct NodeSelectionContext {
    QevProvider *connection = nullptr;
    LocalStore *localStore = nullptr;
    ApiProvider *account = nullptr;
    std::function<QCoro::Task<QString>()> statusQuery; // the host's status word
};

class NodeSelectionAttachment {
public:
    virtual ~NodeSelectionAttachment() = default;
    // Drops any earlier attachment, keeps the context and starts following it. Never throws.
    virtual void attach(const NodeSelectionContext &context) = 0;
};

class TunnelStatusWatching {
public:
    virtual ~TunnelStatusWatching() = default;
    // Follows the holder's status from now on.
    virtual void follow(QevProvider *connection) = 0;
};

// The process-wide singletons; null until connection control provides them.
NodeSelectionAttachment *&nodeSelectionSingleton();
TunnelStatusWatching *&tunnelStatusWatcherSingleton();

// The ordering that configuration preparation uses; null until node selection provides it.
NodeOrdering *&nodeOrderingSingleton();
// Hands that ordering (when there is one) to the process-wide configuration preparation.
void installNodeOrdering();

// Attaches the node selection singleton (when there is one) to the context.
void attachNodeSelection(NodeSelectionAttachment *selection, const NodeSelectionContext &context);
// Lets the watcher (when there is one) follow the connection holder.
void attachTunnelStatusWatcher(TunnelStatusWatching *watcher, QevProvider *connection);

} // namespace tv

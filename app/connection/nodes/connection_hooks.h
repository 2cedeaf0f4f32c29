#pragma once
// What the root view attaches the node selection with. The selection fills these in; until then
// nothing is attached. (The tunnel status watcher's hook sits beside the watcher.)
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

// The process-wide singleton; null until node selection provides it.
NodeSelectionAttachment *&nodeSelectionSingleton();

// The ordering that configuration preparation uses; null until node selection provides it.
NodeOrdering *&nodeOrderingSingleton();
// Hands that ordering (when there is one) to the process-wide configuration preparation.
void installNodeOrdering();

// Attaches the node selection singleton (when there is one) to the context.
void attachNodeSelection(NodeSelectionAttachment *selection, const NodeSelectionContext &context);

} // namespace tv

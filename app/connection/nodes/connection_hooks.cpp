/*
 * Keeps two process-wide pointers, null at first, behind functions returning references, so that a
 * provider can assign them. The ordering has to be assigned before installNodeOrdering runs, since
 * that call does nothing while the pointer is null.
 */
#include "connection/nodes/connection_hooks.h"

#include <memory>

#include "connection/config/config_helper.h"

namespace tv {

NodeSelectionAttachment *&nodeSelectionSingleton()
{
    static NodeSelectionAttachment *selection = nullptr;
    return selection;
}

NodeOrdering *&nodeOrderingSingleton()
{
    static NodeOrdering *ordering = nullptr;
    return ordering;
}

void installNodeOrdering()
{
    // The singleton lives for the process: the helper does not own it.
    if (NodeOrdering *ordering = nodeOrderingSingleton())
        ConfigHelper::instance().setNodeOrdering(std::shared_ptr<NodeOrdering>(ordering, [](NodeOrdering *) {}));
}

void attachNodeSelection(NodeSelectionAttachment *selection, const NodeSelectionContext &context)
{
    if (selection)
        selection->attach(context);
}

} // namespace tv

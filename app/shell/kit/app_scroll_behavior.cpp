#include "shell/kit/app_scroll_behavior.h"

#include <QVariant>

namespace tv {

bool AppScrollBehavior::apply(QObject *flickable)
{
    if (!flickable || !flickable->inherits("QQuickFlickable"))
        return false;
    flickable->setProperty("boundsBehavior", kStopAtBounds);
    flickable->setProperty("boundsMovement", kStopAtBounds);
    return true;
}

} // namespace tv

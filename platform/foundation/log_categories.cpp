/*
 * Defines the lcPlatform logging category, which the header only declares.
 */
#include "foundation/log_categories.h"

namespace tv {

Q_LOGGING_CATEGORY(lcPlatform, "tarnvale.platform")

} // namespace tv

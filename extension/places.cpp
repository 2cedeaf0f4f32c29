#include "places.h"

#include <unistd.h>

#include "foundation/app_group_container.h"

namespace kelvarn {

std::optional<QString> appGroupContainer()
{
    const auto domain = ::geteuid() == 0 ? tv::ContainerDomain::System : tv::ContainerDomain::User;
    return tv::containerForAppGroup(QString::fromLatin1(kAppGroup), domain);
}

} // namespace kelvarn

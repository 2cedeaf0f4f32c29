#pragma once
// App-group containers: one private folder per group that the processes of the group share.
// The user's containers live under the XDG data home; the privileged service's under /var/lib
// (TARNVALE_SYSTEM_CONTAINERS names another root, for tests).
#include <optional>

#include <QString>

namespace tv {

enum class ContainerDomain {
    User,   // <XDG data home>/tarnvale/app-groups/<group>
    System, // /var/lib/tarnvale/app-groups/<group>
};

// The folder that holds the containers of `domain`.
QString appGroupContainersRoot(ContainerDomain domain = ContainerDomain::User);

// The group's container, created 0700 with any missing parent when needed; none for a group name
// that cannot be one folder name, or when the folder cannot be made.
std::optional<QString> containerForAppGroup(const QString &group, ContainerDomain domain = ContainerDomain::User);

// Creates `path` and its missing parents with mode 0700 and makes sure the last one is a real
// folder (not a link) with mode 0700. False when that is impossible.
bool makePrivateDirectory(const QString &path);

} // namespace tv

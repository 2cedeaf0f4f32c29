#pragma once
// Changes to the system's resolver file. Under its unit the service sees /etc read-only, and a
// file bound writable at its start is lost as soon as the system replaces it by rename (DHCP
// clients, NetworkManager, resolvconf do); so the service asks a small helper, which may write
// the file's folder and does nothing else, and writes the file itself only where no helper is
// configured. Every change is conditional: it happens only while the file still holds what the
// service last saw, so a file that the system wrote in the meantime stays the system's.
#include <optional>
#include <string>

#include "foundation/json.h"

namespace tv::netextd {

enum class Exchange { Done, Changed, Failed };

// Replaces the file at `path` (through a link, its target, and the link stays) with `text`, or
// removes it when `text` is empty, provided it still holds `expect` (none: there is no file).
// Atomically by rename where the folder allows it, else in place. `why` says why it failed.
Exchange exchangeResolverFile(const std::string &path, const std::optional<std::string> &text,
                              const std::optional<std::string> &expect, std::string *why);

// The same through the helper listening at `socket`; Failed with `*unreachable` set when no
// helper answers there.
Exchange exchangeThroughHelper(const std::string &socket, const std::optional<std::string> &text,
                               const std::optional<std::string> &expect, std::string *why, bool *unreachable);

// One request of JSON to the helper at `socket` and its answer (an object with "result"); none
// when no helper answers there.
std::optional<Json> askResolverHelper(const std::string &socket, const Json &request, std::string *why);

// The helper: serves root's requests on `socket` for the one file `path` until it is stopped.
// Returns the process's exit code.
int serveResolverHelper(const std::string &socket, const std::string &path);

// Whether a helper answers at `socket` (for the start's log line).
bool resolverHelperReachable(const std::string &socket, std::string *why);

} // namespace tv::netextd

#pragma once
// Starts an app extension's provider on the user's own side: detached from the caller (its own
// session, reparented away), so the tunnel outlives the window; connected to the service with
// the session's attach message already sent, so the service knows the provider by the socket's
// peer credentials; and holding nothing of the caller's but that socket and its standard error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace tv::netext {

// Whether a variable of the starting process's environment reaches a provider: the locale, PATH
// and what a sanitized run reports with. The rest is set by whoever starts it.
bool providerKeepsVariable(std::string_view name);

struct ProviderLaunch {
    std::string program;
    std::string serviceSocket;
    Json attach;                          // the first message on the provider's connection
    std::vector<std::string> environment; // NAME=value, complete
};

// The environment of an app extension's provider started from this process: the kept variables,
// HOME, USER and LOGNAME of this user (and root's containers for root), `dataHome` as XDG_DATA_HOME (so it opens the app group
// where this process does), and the descriptor variable.
std::vector<std::string> appExtensionEnvironment(const std::string &dataHome);

// Starts it; none when it runs, else why not.
std::optional<std::string> launchProvider(const ProviderLaunch &launch);

} // namespace tv::netext

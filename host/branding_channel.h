#pragma once
// The branding channel "brenmoor/branding": the App renames the window through it.
#include <QPointer>
#include <QWindow>

#include "channels/method_call.h"

namespace tv {

inline constexpr const char *kBrandingChannelName = "brenmoor/branding";

// Holds the window weakly: once it is gone a valid title is still answered with success.
void handleBrandingCall(const QPointer<QWindow> &window, const MethodCall &call, const MethodResult &result);

} // namespace tv

/*
 * Gives the bridges' log lines one shared prefix and describes failures by taking
 * netext::NetextError as the domain error whose own description wins.
 */
#include "bridge_support.h"

#include "foundation/system_log.h"
#include "netext/tunnel_provider_manager.h"

namespace tv {

QString bridgeTag() { return QStringLiteral("[ChannelBridge] "); }

void bridgeLog(const QString &message) { SystemLog::notice(QStringLiteral("ChannelBridge"), bridgeTag() + message); }

QString describeFailure(std::exception_ptr error) { return describeError<netext::NetextError>(error); }

} // namespace tv

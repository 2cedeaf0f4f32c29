#include "bridge_support.h"

#include "foundation/system_log.h"
#include "netext/tunnel_provider_manager.h"

namespace tv {

void bridgeLog(const QString &message)
{
    SystemLog::notice(QString::fromUtf8("ChannelBridge"), QString::fromUtf8("[ChannelBridge] ") + message);
}

QString describeFailure(std::exception_ptr error) { return describeError<netext::NetextError>(error); }

} // namespace tv

#pragma once
// The tunnel configuration as the App keeps it: base64 of the UTF-8 bytes of a JSON object.
// Decoding is strict (alphabet, UTF-8, JSON, an object at the top); encoding writes compact JSON
// in the keys' own order, so a decode and encode changes nothing but white space.
#include <exception>

#include <QString>

#include "core/errors.h"
#include "core/json.h"

namespace tv {

// Deepest nesting a configuration may have; deeper documents are refused, not walked.
inline constexpr int kMaxTunnelConfigDepth = 128;

// A configuration that cannot be decoded. The message names the stage, never the content (the
// configuration holds node credentials).
class TunnelConfigDecodeError : public Exception {
public:
    using Exception::Exception;
};

// Whether `value` nests containers deeper than `limit`; walked without recursion, so a document
// built in memory can be checked before anything recursive (copy, dump) touches it.
bool jsonDeeperThan(const Json &value, int limit);

// Throws TunnelConfigDecodeError.
Json decodeTunnelConfig(const QString &encoded);
QString encodeTunnelConfig(const Json &config);

// The text of a failure that is safe to log: our own messages as they are, anything else only
// by its kind (JSON library messages quote the document).
QString safeErrorText(std::exception_ptr error);

} // namespace tv

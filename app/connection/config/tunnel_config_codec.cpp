/*
 * Turns the stored text into a JSON object and back, and reduces exceptions to short texts for the
 * log. Decoding goes through base64, the parser and a check of the top value, and a failure at
 * each stage becomes a TunnelConfigDecodeError with a fixed text. safeErrorText relies on those
 * fixed texts when it passes them on whole.
 */
#include "connection/config/tunnel_config_codec.h"

#include <utility>
#include <vector>

#include <QByteArray>

namespace tv {

Json decodeTunnelConfig(const QString &encoded)
{
    // Comes before toLatin1, whose result is undefined for characters outside Latin-1.
    for (const QChar c : encoded) {
        if (c.unicode() > 0x7f)
            throw TunnelConfigDecodeError("not base64");
    }
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw TunnelConfigDecodeError("not base64");
    Json config;
    try {
        config = parseJson(*decoded, kMaxTunnelConfigDepth);
    } catch (const FormatException &e) {
        // parseJson's own messages for these two carry no content; the parser's do.
        const std::string what = e.message();
        // These prefixes must match the start of parseJson's messages; with other wording there,
        // the failure would be reported as "not JSON".
        if (what.rfind("invalid UTF-8", 0) == 0)
            throw TunnelConfigDecodeError("not UTF-8");
        if (what.rfind("JSON nested deeper", 0) == 0)
            throw TunnelConfigDecodeError("nested too deeply");
        throw TunnelConfigDecodeError("not JSON");
    }
    if (!config.is_object())
        throw TunnelConfigDecodeError("not a JSON object");
    return config;
}

bool jsonDeeperThan(const Json &value, int limit)
{
    // The top value has depth 1 and scalars do not count: [[1]] is deeper than limit 1, but not
    // deeper than limit 2.
    std::vector<std::pair<const Json *, int>> stack{{&value, 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const Json &child : *node)
            stack.emplace_back(&child, depth + 1);
    }
    return false;
}

QString encodeTunnelConfig(const Json &config) { return QString::fromLatin1(writeJsonBytes(config).toBase64()); }

QString safeErrorText(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const TunnelConfigDecodeError &e) {
        return QString::fromStdString(e.message());
    } catch (const Json::exception &) {
        return QStringLiteral("JSON error");
    } catch (const TimeoutException &e) {
        return e.text();
    } catch (const AppError &e) {
        // Kinds only: messages of lower layers may quote what they read.
        const std::string what = e.what();
        // Cuts at the first colon, so "Network: refused" becomes "Network".
        return QString::fromStdString(what.substr(0, what.find(':')));
    } catch (const std::bad_alloc &) {
        return QStringLiteral("out of memory");
    } catch (...) {
        return QStringLiteral("unexpected error");
    }
}

} // namespace tv

// Fuzz target: arbitrary bytes as a configuration document (encoded as the App keeps it) and as
// encoded text, through preparation, the probe view, validation and reordering. Nothing may
// crash, hang or overflow the stack; a prepared result must decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "connection/config/config_helper.h"
#include "connection/config/rule_set_helper.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/config/tunnel_config_validation.h"
#include "connection/config/tunnel_config_view.h"
#include "connection/nodes/urltest_reorder.h"
#include "connection/config/config_test_kit.h"
#include "testkit/test_async.h"

namespace {

void prepare(const QString &encoded)
{
    const QString prepared = tv::test::awaitTask(
        tv::ConfigHelper::instance().prepareConnectionConfig(encoded, encoded.size() % 2 == 0, QStringLiteral("JP")));
    if (prepared != encoded) {
        // Whatever preparation changed must still be a configuration.
        (void)tv::decodeTunnelConfig(prepared);
    }
}

void examine(const tv::Json &config)
{
    (void)tv::validateTunnelConfig(config);
    const auto view = tv::parseTunnelConfig(config);
    if (!view)
        return;
    tv::NodeDecision decision{true, int(view->nodes.size() % 3), {}, {}, {}};
    for (std::size_t i = 0; i < view->nodes.size(); ++i) {
        if (i % 2)
            decision.promoted.push_back(view->nodes[i].tag);
        else
            decision.failedLast.insert(view->nodes[i].tag);
    }
    if (!view->groups.empty())
        decision.locked.insert(view->groups.front().tag);
    const auto result = tv::reorderUrltestGroups(config, decision);
    if (result.outcome == tv::UrltestReorder::Outcome::Reordered && !tv::onlyUrltestOrderChanged(config, result.config))
        std::abort();
    for (const auto &group : view->groups)
        (void)tv::resolveGroupEndpoints(*view, group.tag);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tv::test::setUpPreparationProcess("fuzz_prepare_config", "SRS\x01fuzz");
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    prepare(QString::fromLatin1(bytes.toBase64()));
    prepare(QString::fromLatin1(bytes));
    try {
        examine(tv::decodeTunnelConfig(QString::fromLatin1(bytes.toBase64())));
    } catch (const tv::TunnelConfigDecodeError &) {
    }
    return 0;
}

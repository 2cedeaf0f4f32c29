/*
 * Turns the feedback calls into kinds appended to one list for the whole process, which
 * HapticRecord hands out by reference and can clear.
 */
#include "shell/kit/haptics.h"

namespace tv {
namespace {

std::vector<HapticKind> &record()
{
    static std::vector<HapticKind> kinds;
    return kinds;
}

} // namespace

QString toString(HapticKind kind)
{
    switch (kind) {
    case HapticKind::lightImpact:
        return QStringLiteral("lightImpact");
    case HapticKind::mediumImpact:
        return QStringLiteral("mediumImpact");
    case HapticKind::heavyImpact:
        return QStringLiteral("heavyImpact");
    // Shares the return after the switch, which also serves a value outside the enum.
    case HapticKind::selectionClick:
        break;
    }
    return QStringLiteral("selectionClick");
}

void tapFeedback() { HapticRecord::add(HapticKind::lightImpact); }
void selectionFeedback() { HapticRecord::add(HapticKind::selectionClick); }
void warningFeedback() { HapticRecord::add(HapticKind::mediumImpact); }
void errorFeedback() { HapticRecord::add(HapticKind::heavyImpact); }

const std::vector<HapticKind> &HapticRecord::kinds() { return record(); }
void HapticRecord::clear() { record().clear(); }

void HapticRecord::add(HapticKind kind)
{
    // Bounded so a long session does not grow it without end.
    auto &r = record();
    // At 1000 entries the oldest 500 go before the new one is added: the 1001st call leaves 501,
    // the newest last.
    if (r.size() >= 1000)
        r.erase(r.begin(), r.begin() + 500);
    r.push_back(kind);
}

} // namespace tv

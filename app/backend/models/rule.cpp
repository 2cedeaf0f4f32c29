#include "backend/models/rule.h"

#include <QString>

#include "backend/models/decoding.h"

namespace tv {

namespace {

Json &displayPriceMap()
{
    static Json prices = Json::object();
    return prices;
}

} // namespace

QStringList parseReferralShortDomains(const Json &value)
{
    QStringList domains;
    if (!value.is_array())
        return domains;
    for (const Json &element : value) {
        const Json *candidate = &element;
        if (element.is_object()) {
            auto it = element.find("domain");
            if (it == element.end())
                continue;
            candidate = &*it;
        }
        if (!candidate->is_string())
            continue;
        const QString domain = toQString(candidate->get_ref<const std::string &>()).trimmed();
        if (!domain.isEmpty())
            domains.push_back(domain);
    }
    return domains;
}

void setDisplayPrices(const Json &value) { displayPriceMap() = value.is_object() ? value : Json::object(); }

const Json &displayPrices() { return displayPriceMap(); }

} // namespace tv

/*
 * Holds the map as a list of pairs searched from the front, and turns it into a JSON object and
 * back; fromJson adds its entries through set, so there too a name occurs only once.
 */
#include "connection/config/rule_set_urls.h"

namespace tv {

void RuleSetUrls::set(const QString &name, const QString &url)
{
    for (Entry &entry : m_entries) {
        if (entry.first == name) {
            entry.second = url;
            return;
        }
    }
    m_entries.emplace_back(name, url);
}

QString RuleSetUrls::url(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == name)
            return entry.second;
    }
    return QString();
}

Json RuleSetUrls::toJson() const
{
    Json out = Json::object();
    for (const Entry &entry : m_entries)
        out[fromQString(entry.first)] = fromQString(entry.second);
    return out;
}

RuleSetUrls RuleSetUrls::fromJson(const Json &object)
{
    RuleSetUrls out;
    if (!object.is_object())
        return out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Bad entries are passed over and the rest kept: {"a":"u","b":7,"c":""} gives only a with
        // u.
        if (it.key().empty() || !it->is_string() || it->get_ref<const std::string &>().empty())
            continue;
        out.set(toQString(it.key()), toQString(it->get_ref<const std::string &>()));
    }
    return out;
}

} // namespace tv

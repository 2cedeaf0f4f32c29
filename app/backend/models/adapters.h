#pragma once
// Parsers of a reply's "data" member that are not one model: lists wrapped in a map, the
// single-document replies, maps kept as they came, and data that is ignored.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "backend/models/legal_document.h"
#include "core/json.h"

namespace tv {

// Decodes the list at data[key] when that is a list, else data itself when it is a list (each
// element must be a map); anything else gives an empty list.
template <typename T, typename Decode>
std::vector<T> decodeWrappedList(const Json &data, const std::string &key, Decode decode)
{
    const Json *elements = nullptr;
    if (data.is_object()) {
        auto it = data.find(key);
        if (it != data.end() && it->is_array())
            elements = &*it;
    } else if (data.is_array()) {
        elements = &data;
    }
    std::vector<T> list;
    if (!elements)
        return list;
    list.reserve(elements->size());
    for (const Json &element : *elements)
        list.push_back(decode(element));
    return list;
}

// The list parser an endpoint hands to the request core: unwrapList<Order>("orders", &Order::fromJson).
template <typename T>
std::function<std::vector<T>(const Json &)> unwrapList(std::string key, T (*decode)(const Json &))
{
    return [key = std::move(key), decode](const Json &data) { return decodeWrappedList<T>(data, key, decode); };
}

// The rule map: data["rule"], else the first of a non-empty data["rules"]; otherwise
// tv::Exception "No rule found".
Json parseRuleDocument(const Json &data);
// The same for data["legal"] / data["legals"]; otherwise tv::Exception "No legal document found".
LegalDocument parseLegalDocument(const Json &data);

// The data as the map it came as; anything but an object fails the reply.
Json passThroughMap(const Json &data);

// Data that nobody reads (DELETE calls).
using NoData = std::monostate;
NoData ignoreData(const Json &data);

} // namespace tv

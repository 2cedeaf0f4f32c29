#include "backend/models/adapters.h"

#include "backend/models/decoding.h"
#include "core/errors.h"

namespace tv {

namespace {

// The single document under `one`, else the first element of a non-empty list under `many`;
// nullptr when there is neither.
const Json *pickDocument(const Json &data, const char *one, const char *many)
{
    if (!data.is_object())
        return nullptr;
    if (const Json *single = field::objectOrNone(data, one))
        return single;
    const Json *list = field::member(data, many);
    if (list && list->is_array() && !list->empty())
        return &requireObject(list->front(), many);
    return nullptr;
}

} // namespace

Json parseRuleDocument(const Json &data)
{
    if (const Json *rule = pickDocument(data, "rule", "rules"))
        return *rule;
    throw Exception(std::string("No rule found"));
}

LegalDocument parseLegalDocument(const Json &data)
{
    if (const Json *legal = pickDocument(data, "legal", "legals"))
        return LegalDocument::fromJson(*legal);
    throw Exception(std::string("No legal document found"));
}

Json passThroughMap(const Json &data) { return requireObject(data, "data"); }

NoData ignoreData(const Json &) { return {}; }

} // namespace tv

/*
 * Reads and writes a legal document, and separately filters raw lists of them.
 * completeLegalDocuments works on the JSON maps without building LegalDocument values, so members
 * that struct does not read survive the filter.
 */
#include "backend/models/legal_document.h"

#include "backend/models/decoding.h"

namespace tv {

namespace {

bool isNonBlankText(const Json &doc, const char *key)
{
    const Json *value = field::member(doc, key);
    // The order of the tests matters: get_ref throws on a value that is not a string, so the type
    // is checked first. A text of spaces alone counts as blank.
    return value && value->is_string() && !toQString(value->get_ref<const std::string &>()).trimmed().isEmpty();
}

} // namespace

LegalDocument LegalDocument::fromJson(const Json &json)
{
    requireObject(json, "LegalDocument");
    LegalDocument d;
    // Copied with its JSON type, so a number stays a number when toJson writes it back.
    if (auto it = json.find("id"); it != json.end())
        d.id = *it;
    d.hash = field::text(json, "hash");
    d.userAgreement = field::text(json, "user_agreement");
    d.privacyPolicy = field::text(json, "privacy_policy");
    d.createdAt = field::serverTime(json, "created_at");
    d.updatedAt = field::serverTime(json, "updated_at");
    return d;
}

Json LegalDocument::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["hash"] = textJson(hash);
    j["user_agreement"] = textJson(userAgreement);
    j["privacy_policy"] = textJson(privacyPolicy);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

Json completeLegalDocuments(const Json &value)
{
    Json docs = Json::array();
    if (!value.is_array())
        return docs;
    for (const Json &element : value) {
        if (element.is_object() && isNonBlankText(element, "user_agreement") && isNonBlankText(element, "privacy_policy"))
            docs.push_back(element);
    }
    return docs;
}

} // namespace tv

#pragma once
// The legal document (GET "/public/legal"): user agreement and privacy policy.
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct LegalDocument {
    Json id; // kept as sent; null when absent
    QString hash;
    QString userAgreement;
    QString privacyPolicy;
    Instant createdAt; // server time
    Instant updatedAt; // server time

    static LegalDocument fromJson(const Json &json);
    Json toJson() const;
};

// The maps of `value` (a list) whose "user_agreement" and "privacy_policy" are both non-blank
// texts, in order; anything that is not a list gives an empty list.
Json completeLegalDocuments(const Json &value);

} // namespace tv

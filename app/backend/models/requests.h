#pragma once
// Request bodies. Optional members marked "when set" are left out when none; the other members
// are always written (as null when none).
#include <cstdint>
#include <optional>

#include <QString>

#include "core/json.h"

namespace tv {

struct LoginRequest {
    std::optional<QString> email;    // when set
    std::optional<QString> username; // when set
    std::optional<QString> password;
    QString name;
    QString serial;
    QString system;
    Json toJson() const;
};

struct RegisterRequest {
    std::optional<QString> email;    // when set
    std::optional<QString> username; // when set
    std::optional<QString> password; // when set
    QString name;
    QString serial;
    QString system;
    std::optional<QString> code;     // when set
    std::optional<QString> referrer; // when set
    Json toJson() const;
};

struct PasswordResetRequest {
    std::optional<QString> email;
    std::optional<QString> password;
    QString name;
    QString serial;
    QString system;
    std::optional<QString> code; // when set
    Json toJson() const;
};

struct DeleteAccountRequest {
    std::optional<QString> email;    // when set
    std::optional<QString> username; // when set
    std::optional<QString> password;
    QString name;
    QString serial;
    QString system;
    std::optional<QString> code; // when set
    Json toJson() const;
};

struct BonusClaimRequest {
    QString name;
    Json toJson() const;
};

struct OrderRequest {
    QString productId;
    std::int64_t amount = 1;
    Json toJson() const;
};

struct WithdrawalRequest {
    QString name;
    QString account;
    QString address;
    QString city;
    QString post;
    QString targetCurrency;
    Json toJson() const;
};

struct DownlineRequest {
    std::optional<std::int64_t> depth; // when set
    Json toJson() const;
};

struct ReviewRequest {
    std::int64_t stars = 0;
    Json toJson() const;
};

struct TicketCreateRequest {
    QString subject;
    QString content;
    Json toJson() const;
};

struct TicketReplyRequest {
    QString response;
    Json toJson() const;
};

} // namespace tv

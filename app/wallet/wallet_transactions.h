#pragma once
// How one wallet transaction (a map as the wallet reply sends it) is shown: direction, signed
// amount and its text, colour, icon, title and age.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

class AppLocalizations;

bool transactionIsCredit(const Json &transaction);
std::int64_t signedTransactionAmount(const Json &transaction);
// "+A$12.34" / "-A$12.34" with the current money prefix.
QString transactionAmountText(const Json &transaction);
QColor transactionColor(const Json &transaction);
// A code point of the icon font.
int transactionIcon(const Json &transaction);
QString transactionReasonLabel(const AppLocalizations *texts, const QString &reason);
QString transactionTitle(const AppLocalizations *texts, const Json &transaction, const Json &products);
std::optional<QString> productIdFromReference(const QString &reference);
// The English age of a server time ("3 days ago"); the text itself when it does not parse.
QString relativeTimeText(const std::optional<QString> &time, const AppLocalizations *texts = nullptr);
std::chrono::microseconds durationSince(const Instant &time);
// The transactions of `filter` ("all", "credit" or "debit") in their own order.
std::vector<Json> filteredTransactions(const std::vector<Json> &transactions, const QString &filter);

} // namespace tv

#pragma once
// The referral pages' texts that the text tables do not hold yet, in English, by key; an
// unknown key answers itself.
#include <QString>

namespace tv {

QString referralExtraText(const QString &key);

} // namespace tv

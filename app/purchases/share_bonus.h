#pragma once
// Set by the referral share panel after a share went out; the shop clears it when the app
// comes back to the foreground and reloads the bonuses.
namespace tv {

bool shareBonusPending();
void setShareBonusPending(bool pending);

} // namespace tv

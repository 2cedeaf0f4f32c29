#pragma once
// Another header of purchases: not named for the referral.

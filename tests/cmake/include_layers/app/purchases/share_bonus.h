#pragma once
// The one header of purchases the table names for the referral.

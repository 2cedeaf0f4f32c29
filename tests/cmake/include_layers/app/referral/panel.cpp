// Allowed: the header the table names.
#include "purchases/share_bonus.h"
// Forbidden: the folder edge is not open, only that header.
#include "purchases/shop_cards.h"

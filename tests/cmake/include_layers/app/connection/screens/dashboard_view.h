#pragma once
// A screen of the connection: it may use the rooms below it.
#include "connection/nodes/zone_probe.h"

#pragma once
// Forbidden: the node choice reaches into the dashboard's screen.
#include "connection/screens/dashboard_view.h"

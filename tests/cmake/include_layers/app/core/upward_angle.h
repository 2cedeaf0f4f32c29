#pragma once
// Forbidden: the angle form does not hide the core including the kit.
#include <vector>

#include <shell/kit/control.h>

// The table of operator functions: one row per function number, from the
// modules that hold the functions. The driver installs it at start-up.
#pragma once

#include <cstddef>

#include "remote/operator_menu.h"

extern const OperatorFunctionRow* const kOperatorFunctions[];
extern const size_t kOperatorFunctionCount;

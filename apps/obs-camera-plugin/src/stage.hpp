// Kept so that tools/micro-bench, which includes "stage.hpp", builds until it
// includes core/stage.hpp; the module itself includes core/stage.hpp.
#pragma once

#include "core/stage.hpp"

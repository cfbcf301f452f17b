// Figures as the results tables print them.
#pragma once

#include <string>

namespace bench_common {

// `value` with `decimals` digits after the point, "12.3".
std::string number(double value, int decimals = 1);

} // namespace bench_common

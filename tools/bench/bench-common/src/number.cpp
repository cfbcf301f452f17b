/*
 * Formats a figure in fixed-point form through a local buffer, rounding to the wanted digits.
 */
#include "bench_common/number.hpp"

#include <cstdio>

namespace bench_common {

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace bench_common

// The figures of a benchmark as it prints them.
#include "bench/support/figure_text.h"

#include <cstdio>

namespace zantok::bench {

// Formats samples as their median followed by the lowest and highest in brackets, with two
// decimals: times of 1, 2 and 4 seconds give "2.00 s (1.00–4.00)". Ratios carry a × after each
// number.
std::string seconds_range_text(const Samples& seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s (%.2f–%.2f)", seconds.median(), seconds.lowest(),
                  seconds.highest());
    return text;
}

std::string ratio_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

std::string ratio_range_text(const Samples& ratios) {
    return ratio_text(ratios.median()) + " (" + ratio_text(ratios.lowest()) + "–" +
           ratio_text(ratios.highest()) + ")";
}

}  // namespace zantok::bench

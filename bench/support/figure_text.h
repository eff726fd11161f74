// The figures of a benchmark as it prints them: a median with its lowest and highest, a ratio.
#pragma once

#include <string>

#include "bench/support/samples.h"

namespace zantok::bench {

// "1.75 s (1.71–1.80)": the median of seconds, and the lowest and highest.
std::string seconds_range_text(const Samples& seconds);
// "1.80×": one ratio.
std::string ratio_text(double ratio);
// "1.77× (1.76×–1.81×)": the median of ratios, and the lowest and highest.
std::string ratio_range_text(const Samples& ratios);

}  // namespace zantok::bench

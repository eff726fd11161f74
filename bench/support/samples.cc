// Medians and ranges of repeated runs.
#include "bench/support/samples.h"

#include <algorithm>

namespace zantok::bench {

double Samples::median() const {
    if (values_.empty())
        return 0;
    // A copy is sorted, so values_ keeps the order in which the runs were added.
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // Five values give middle 2, the third; four also give 2, and the values at 1 and 2 are
    // averaged.
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Samples::lowest() const {
    return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
}

double Samples::highest() const {
    return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
}

}  // namespace zantok::bench

// Timings of repeated runs, summed up as a median and a range.
#pragma once

#include <cstddef>
#include <vector>

namespace zantok::bench {

class Samples {
  public:
    void add(double value) { values_.push_back(value); }
    size_t size() const { return values_.size(); }
    // The middle value, or the mean of the two middle ones; 0 when there is none.
    double median() const;
    double lowest() const;
    double highest() const;

  private:
    std::vector<double> values_;
};

}  // namespace zantok::bench

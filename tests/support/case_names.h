// The names of a table's cases for GoogleTest, made from each case's own description.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zantok::testing {

// The letters and digits of a description: "a key each minute and a half" names the case
// akeyeachminuteandahalf.
inline std::string case_name(std::string_view what) {
    std::string name;
    for (char c : what)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over cases that have a `what`.
struct NamedByWhat {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return case_name(info.param.what);
    }
};

}  // namespace zantok::testing

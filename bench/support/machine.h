// The machine a benchmark ran on, in one line a README can show beside its figures.
#pragma once

#include <string>

namespace zantok::bench {

// "Intel(R) Xeon(R) ... , 15 cores, 23.4 GiB RAM, Linux 6.1.0, SQLite 3.40.1"; a part that
// cannot be read is left out.
std::string machine_description();

}  // namespace zantok::bench

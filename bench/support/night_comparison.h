// The check that the whole-night SQL block did the night's work: after each of them, the same
// letters (ids included, every field and body byte for byte), the same ledger and the same lines
// of ZANTOK.LOG.
#pragma once

#include <filesystem>

namespace zantok::bench {

// Compares bbs after a night (its mail.dat, zantok.dat and ZANTOK.LOG, each missing read as
// empty) with the block's copy (whole_night_block.h) and the log the block appended to. The first
// difference found is a std::runtime_error that names it and shows both sides.
void check_same_night(const std::filesystem::path& bbs, const std::filesystem::path& block_copy,
                      const std::filesystem::path& block_log);

}  // namespace zantok::bench

// What a night's letters and decisions are made of, read from a BBS as the module and the host
// read them: the settings and texts of ZANTOK.MCV and the letter files *.LOW.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zantok::bench {

// The entries the night reads of ZANTOK.MCV, the topic already cut to the 50 characters of a
// letter's topic field.
struct NightSettings {
    std::string exempt_key;                // 2
    std::string topic;                     // 4
    int64_t credit_threshold = 0;          // 5
    int64_t day_threshold = 0;             // 8
    bool log_letters = false;              // 9
    bool warn_credit_bit_classes = false;  // 10
    bool warn_every_night = false;         // 11
    bool flag_letters = false;             // 12
    bool add_days_text = false;            // 13
    bool add_credits_text = false;         // 14
    std::string opening;                   // 17, when the class has no letter file
    std::string days_text;                 // 18, when there is no DAYn.LOW
    std::string credits_text;              // 19
    std::string closing;                   // 20
};

// Reads bbs/ZANTOK.MCV. An entry missing or of the wrong kind is a std::runtime_error naming it.
NightSettings read_night_settings(const std::filesystem::path& bbs);

// A letter file as a letter takes it in: CR LF read as LF, as far as the host reads a file of its
// size, up to its first NUL, and tidied.
struct LetterFile {
    std::string name;
    std::string text;
};

// Every regular file of bbs whose name ends in .LOW, in any letter case. Two whose names differ
// only in letter case are a std::runtime_error: the host's choice between them is not modelled.
std::vector<LetterFile> read_letter_files(const std::filesystem::path& bbs);

// text with every control character but the line break and the tab made a space, as the host
// tidies a letter once a letter file has gone into it.
std::string tidied(std::string text);

}  // namespace zantok::bench

// The settings, texts and letter files a night is made of, read from a BBS.
#include "bench/support/night_texts.h"

#include <toml++/toml.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t topic_characters = 50;
// The letter's room without its terminator: a file of 65,535 bytes or more is read this far.
constexpr size_t letter_room = 6005;
constexpr uintmax_t whole_length_limit = 65535;

template <typename Value>
Value entry(const toml::table& table, const fs::path& file, int number, const char* kind) {
    const std::optional<Value> value = table[std::to_string(number)].value<Value>();
    if (!value)
        throw std::runtime_error(file.string() + ": entry " + std::to_string(number) +
                                 " is missing or not " + kind);
    return *value;
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The bytes the host hands the module of a file of raw's size: CR LF as LF, at most count.
std::string text_mode(const std::string& raw) {
    const size_t count =
        raw.size() >= whole_length_limit ? letter_room : static_cast<size_t>(raw.size());
    std::string text;
    for (size_t at = 0; at < raw.size() && text.size() < count; ++at) {
        if (raw[at] == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n')
            ++at;
        text.push_back(raw[at]);
    }
    return text.substr(0, text.find('\0'));
}

}  // namespace

NightSettings read_night_settings(const fs::path& bbs) {
    const fs::path file = bbs / "ZANTOK.MCV";
    toml::table table;
    try {
        table = toml::parse_file(file.string());
    } catch (const toml::parse_error& error) {
        throw std::runtime_error(file.string() + ": " + std::string(error.description()));
    }
    NightSettings settings;
    settings.exempt_key = entry<std::string>(table, file, 2, "a text");
    settings.topic = entry<std::string>(table, file, 4, "a text");
    settings.topic =
        settings.topic.substr(0, std::min(settings.topic.find('\0'), topic_characters));
    settings.credit_threshold = entry<int64_t>(table, file, 5, "a number");
    settings.day_threshold = entry<int64_t>(table, file, 8, "a number");
    settings.log_letters = entry<bool>(table, file, 9, "true or false");
    settings.warn_credit_bit_classes = entry<bool>(table, file, 10, "true or false");
    settings.warn_every_night = entry<bool>(table, file, 11, "true or false");
    settings.flag_letters = entry<bool>(table, file, 12, "true or false");
    settings.add_days_text = entry<bool>(table, file, 13, "true or false");
    settings.add_credits_text = entry<bool>(table, file, 14, "true or false");
    settings.opening = entry<std::string>(table, file, 17, "a text");
    settings.days_text = entry<std::string>(table, file, 18, "a text");
    settings.credits_text = entry<std::string>(table, file, 19, "a text");
    settings.closing = entry<std::string>(table, file, 20, "a text");
    return settings;
}

std::vector<LetterFile> read_letter_files(const fs::path& bbs) {
    std::vector<LetterFile> files;
    std::map<std::string, std::string> spelt;  // each name in capitals, as the directory spells it
    for (const fs::directory_entry& entry : fs::directory_iterator(bbs)) {
        const std::string name = entry.path().filename().string();
        const std::string capitals = upper_ascii(name);
        if (!entry.is_regular_file() || !capitals.ends_with(".LOW"))
            continue;
        if (const auto [other, added] = spelt.emplace(capitals, name); !added)
            throw std::runtime_error(bbs.string() + ": the letter files " + other->second +
                                     " and " + name + " differ only in letter case");
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof())
            throw std::runtime_error(entry.path().string() + ": cannot read it");
        files.push_back({name, tidied(text_mode(raw))});
    }
    return files;
}

std::string tidied(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f)
            c = ' ';
    }
    return text;
}

}  // namespace zantok::bench

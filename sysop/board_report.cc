// The figures of zantok report, counted from accounts.dat, bbsclas.dat and mail.dat.
#include "sysop/board_report.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "host/record_layout.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/nocase_order.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {
namespace {

// The class records, by folded name: the index of the class's count, and whether its days run
// out.
struct ClassIndex {
    size_t count = 0;
    bool days_run_out = true;
};

// The accounts' classes, looked up by name as the keyed files compare names (letter case aside).
class ClassTally {
  public:
    explicit ClassTally(BoardFigures& figures) : figures_(figures) {}

    void add_record(std::string_view name, int16_t class_days) {
        fold_nocase(name, folded_);
        figures_.classes.push_back({.name = std::string(name), .accounts = 0, .has_record = true});
        index_.emplace(folded_, ClassIndex{figures_.classes.size() - 1, class_days != -1});
    }

    // The class of one account: counted, and whether its days run out (a class without a record
    // is taken as one whose days do).
    bool count_account(std::string_view name) {
        fold_nocase(name, folded_);
        if (auto found = index_.find(folded_); found != index_.end()) {
            ++figures_.classes[found->second.count].accounts;
            return found->second.days_run_out;
        }
        if (unrecorded_ < most_unrecorded_classes) {
            ++unrecorded_;
            figures_.classes.push_back(
                {.name = std::string(name), .accounts = 1, .has_record = false});
            index_.emplace(folded_, ClassIndex{figures_.classes.size() - 1, true});
        } else {
            ++figures_.accounts_in_further_classes;
        }
        return true;
    }

  private:
    BoardFigures& figures_;
    std::map<std::string, ClassIndex> index_;
    size_t unrecorded_ = 0;
    std::string folded_;  // room for the name being looked up, used again
};

void count_days_left(DaysRunningOut& days, uint16_t days_left, bool days_run_out) {
    if (!days_run_out) {
        ++days.never_run_out;
        return;
    }
    if (days_left == 0) {
        ++days.no_days_left;
        return;
    }
    for (size_t i = 0; i < DaysRunningOut::horizons.size(); ++i)
        if (days_left <= DaysRunningOut::horizons[i])
            ++days.within[i];
}

}  // namespace

void count_accounts(Runtime& runtime, BoardFigures& figures) {
    KeyedStore& store = runtime.store();
    ClassTally classes(figures);
    // Reading the class database must not lay one out where the sysop has none yet.
    if (std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        store.for_each(store.class_database(), [&](const uint8_t* record) {
            classes.add_record(field_view(record, class_layout::name),
                               read_i16(record, class_layout::class_days.offset));
        });
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        ++figures.accounts;
        const bool days_run_out =
            classes.count_account(field_view(record, account_layout::class_name));
        count_days_left(figures.days, read_u16(record, account_layout::days_left.offset),
                        days_run_out);
    });
}

void count_letters_per_night(Runtime& runtime, BoardFigures& figures) {
    const int64_t last = HostClock::day_number(figures.date);
    figures.nights.clear();
    // A letter is placed by its packed date as stored, so that a date no calendar has (a damaged
    // header) matches no night instead of being taken for a neighbour's.
    std::map<PackedDate, size_t> night_of;
    for (int64_t day = last - (report_nights - 1); day <= last; ++day) {
        const CalendarDate date = HostClock::from_day_number(day);
        if (date.year >= HostClock::first_year)  // no letter is dated before the host's epoch
            night_of.emplace(HostClock::pack_date(date), figures.nights.size());
        figures.nights.push_back({.date = date, .letters = 0});
    }
    runtime.mail().for_each_letter(
        std::nullopt,
        [&](const StoredLetter& letter) {
            if (auto night = night_of.find(letter.date); night != night_of.end())
                ++figures.nights[night->second].letters;
        },
        LetterParts::headers);
}

std::string date_text(const CalendarDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

}  // namespace zantok

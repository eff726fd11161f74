// Who is due tonight and why: the verdicts of a night the module runs through a ReasonTellingHost,
// counted, and spooled to a private file as the night goes so that they are read back only once
// it is over.
#include "sysop/due_list.h"

#include "sysop/verdict_record.h"

namespace zantok {

namespace {

constexpr const char* spool_name = "the users due tonight";

void count(DueCounts& counts, const UserVerdict& verdict) {
    switch (verdict.kind) {
        case VerdictKind::letter:
            ++counts.letters;
            if (verdict.reasons.credits && verdict.reasons.days)
                ++counts.both;
            else if (verdict.reasons.credits)
                ++counts.credits_only;
            else if (verdict.reasons.days)
                ++counts.days_only;
            return;
        case VerdictKind::held_back:
            ++counts.held_back;
            return;
        case VerdictKind::refused:
            ++counts.refused;
            return;
        case VerdictKind::exempt:
            if (verdict.key_holder == KeyHolder::class_keys)
                ++counts.exempt_class;
            else
                ++counts.exempt_own;
            return;
    }
}

bool kept(DueScope scope, const UserVerdict& verdict) {
    switch (scope) {
        case DueScope::counts:
            return false;
        case DueScope::letters:
            return verdict.kind == VerdictKind::letter;
        case DueScope::everyone:
            return true;
    }
    return false;
}

}  // namespace

void DueList::verdict(const UserVerdict& verdict) {
    count(counts_, verdict);
    if (!kept(scope_, verdict))
        return;
    if (!spool_)
        spool_ = std::make_unique<SpoolFile>(spool_name);
    const VerdictRecord record = encode_verdict(verdict);
    spool_->write_record(record.first, record.second);
}

void DueList::for_each(const std::function<void(const UserVerdict& verdict)>& visit) {
    if (!spool_)
        return;
    spool_->for_each_record([&](std::string_view first, std::string_view second) {
        visit(decode_verdict(first, second, spool_name));
    });
}

}  // namespace zantok

// The host's channels: per-channel records, in-memory accounts and classes, and output.
#include "runtime/channels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "runtime/braced_names.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/module_registry.h"
#include "runtime/prompt_layout.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// Keeps the state of each channel, lets module code address it through HostVariables, and turns
// prompts into deliveries. put_online copies a user's stored account and class records into a
// slot, and publish tells the variables where the channel records lie after each change of the
// count. Text goes from append_prompt into a list of pieces; deliver fills the operator's pieces
// through fill_variables and hands the result to the sink or stores it in the slot. Slots sit
// behind unique_ptr and keep their addresses when the count grows, while the channel records share
// one vector that can move.
constexpr int16_t most_channels = 32767;

// The end is exclusive. std::less and std::less_equal order pointers of unrelated arrays too,
// which the built-in operators do not promise, and the pointer tested here may well lie outside
// the range.
bool points_into(const uint8_t* pointer, const uint8_t* begin, size_t size) {
    std::less_equal<const uint8_t*> at_or_before;
    std::less<const uint8_t*> before;
    return pointer != nullptr && begin != nullptr && at_or_before(begin, pointer) &&
           before(pointer, begin + size);
}

// Puts current_channel back however the variable's routine ends.
class CurrentChannelGuard {
  public:
    CurrentChannelGuard(HostVariables& variables, int16_t channel)
        : variables_(variables), saved_(variables.current_channel) {
        variables_.current_channel = channel;
    }
    ~CurrentChannelGuard() { variables_.current_channel = saved_; }
    CurrentChannelGuard(const CurrentChannelGuard&) = delete;
    CurrentChannelGuard& operator=(const CurrentChannelGuard&) = delete;

  private:
    HostVariables& variables_;
    int16_t saved_;
};

}  // namespace

Channels::Channels(Runtime& runtime) : runtime_(runtime) {
    runtime_.variables().charge_rate = runtime_.options().charge_rate;
    publish();
}

Channels::~Channels() = default;

// Must run after each resize of records_, which may move the array or empty it. An
// injection_status already set is left alone, so growing the count does not undo the channel that
// account_of_channel chose.
void Channels::publish() {
    HostVariables& vars = runtime_.variables();
    vars.channel_records = records_.empty() ? nullptr : records_.data();
    vars.channel_count = static_cast<int16_t>(slots_.size());
    if (vars.injection_status == nullptr)
        vars.injection_status = &refusing_status_;
}

Channels::Slot& Channels::slot(int16_t channel, const char* operation) {
    return const_cast<Slot&>(std::as_const(*this).slot(channel, operation));
}

// The range check shared by the methods that look a channel up; operation names the caller in the
// error. With 3 channels, 0 to 2 pass, and -1 and 3 throw.
const Channels::Slot& Channels::slot(int16_t channel, const char* operation) const {
    if (channel < 0 || static_cast<size_t>(channel) >= slots_.size())
        throw HostError(std::string(operation) + ": channel " + std::to_string(channel) +
                        " does not exist (the host has " + std::to_string(slots_.size()) +
                        (slots_.size() == 1 ? " channel" : " channels") + ", numbered from 0)");
    return *slots_[static_cast<size_t>(channel)];
}

int16_t Channels::channel_count() const {
    return static_cast<int16_t>(slots_.size());
}

// Order matters: the pointers in HostVariables are compared while the old slots and records still
// exist, and only then are both vectors resized and the new places published.
void Channels::set_channel_count(int16_t count) {
    if (count < 0)
        throw HostError("the host cannot have " + std::to_string(count) + " channels");
    HostVariables& vars = runtime_.variables();
    size_t kept = static_cast<size_t>(count);
    // The examined record follows its channel into the new array, or goes with it.
    std::optional<size_t> examined;
    if (points_into(vars.examined_channel_record, records_.data(), records_.size()))
        examined = static_cast<size_t>(vars.examined_channel_record - records_.data()) /
                   channel_layout::size;
    // Slots about to be destroyed must not stay addressed: the account pointer becomes null, and
    // the status pointer falls back to the byte that refuses.
    for (size_t i = kept; i < slots_.size(); ++i) {
        const Slot& leaving = *slots_[i];
        if (points_into(vars.examined_account, leaving.account.data(), leaving.account.size()))
            vars.examined_account = nullptr;
        if (vars.injection_status == &leaving.injection_status)
            vars.injection_status = &refusing_status_;
    }
    size_t before = slots_.size();
    slots_.resize(kept);
    records_.resize(kept * channel_layout::size, 0);
    for (size_t i = before; i < kept; ++i) {
        // The resize left null pointers here, and the rest of the code dereferences slots without
        // a test.
        slots_[i] = std::make_unique<Slot>();
        write_u32(records_.data() + i * channel_layout::size, channel_layout::channel_class.offset,
                  class_address_base + static_cast<uint32_t>(i));
    }
    if (examined)
        vars.examined_channel_record =
            *examined < kept ? records_.data() + *examined * channel_layout::size : nullptr;
    publish();
}

// Makes each check that can refuse the user before it changes anything, so a refusal leaves the
// channels as they were.
int16_t Channels::put_online(const std::string& user_id, const OnlineOptions& options) {
    KeyedStore& store = runtime_.store();
    std::optional<RecordBytes> account = store.find(store.account_database(), user_id);
    if (!account || account->size() != account_layout::size)
        throw HostError("cannot put \"" + user_id + "\" on-line: there is no such user-id in " +
                        KeyedStore::account_file_name);
    std::string class_name = field_text(account->data(), account_layout::class_name);
    std::optional<RecordBytes> class_record = store.find(store.class_database(), class_name);
    if (!class_record || class_record->size() != class_layout::size)
        throw HostError("cannot put \"" + user_id + "\" on-line: the class \"" + class_name +
                        "\" of the account is not in " + KeyedStore::class_file_name);

    std::string stored_user_id = field_text(account->data(), account_layout::user_id);
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i]->user_id.empty() &&
            runtime_.texts_equal(slots_[i]->user_id.c_str(), stored_user_id.c_str()) == 1)
            throw HostError("cannot put \"" + user_id +
                            "\" on-line: the user is on-line already, at channel " +
                            std::to_string(i));

    if (options.channel) {
        const int16_t asked = *options.channel;
        if (asked < 0 || static_cast<size_t>(asked) >= slots_.size())
            throw HostError("cannot put \"" + user_id + "\" on-line at channel " +
                            std::to_string(asked) + ": the host has " +
                            std::to_string(slots_.size()) + " channels, numbered from 0");
        if (!slots_[static_cast<size_t>(asked)]->user_id.empty())
            throw HostError("cannot put \"" + user_id + "\" on-line at channel " +
                            std::to_string(asked) + ": " +
                            slots_[static_cast<size_t>(asked)]->user_id + " is on it");
    }
    auto free_slot = options.channel
                         ? slots_.begin() + *options.channel
                         : std::find_if(slots_.begin(), slots_.end(),
                                        [](const auto& slot) { return slot->user_id.empty(); });
    // Computed before set_channel_count, which may invalidate the iterator. With 3 channels all in
    // use the search gives the end, so channel is 3 and the count becomes 4.
    int16_t channel = static_cast<int16_t>(free_slot - slots_.begin());
    if (free_slot == slots_.end()) {
        if (slots_.size() >= static_cast<size_t>(most_channels))
            throw HostError("cannot put \"" + user_id + "\" on-line: every one of the " +
                            std::to_string(most_channels) + " channels has a user");
        set_channel_count(static_cast<int16_t>(channel + 1));
    }

    Slot& target = *slots_[static_cast<size_t>(channel)];
    target.user_id = stored_user_id;
    target.injection_status = options.injection_status;
    std::copy(account->begin(), account->end(), target.account.begin());
    std::copy(class_record->begin(), class_record->end(), target.class_record.begin());
    if (options.credits)
        write_i32(target.account.data(), account_layout::credits.offset, *options.credits);
    if (options.days_left)
        write_u16(target.account.data(), account_layout::days_left.offset, *options.days_left);
    if (options.time_today)
        write_i32(target.account.data(), account_layout::time_today.offset, *options.time_today);
    uint8_t* record = channel_record(channel);
    write_i16(record, channel_layout::channel_state.offset, options.state);
    write_i16(record, channel_layout::call_time.offset, options.call_time);
    return channel;
}

// Clears the records in place, so pointers to them stay valid, and writes channel_class again
// because the memset wipes it. The empty user_id is what makes the slot free for put_online.
void Channels::take_offline(int16_t channel) {
    Slot& leaving = slot(channel, "take_offline");
    leaving.user_id.clear();
    leaving.injection_status = 0;
    leaving.account.fill(0);
    leaving.class_record.fill(0);
    uint8_t* record = channel_record(channel);
    std::memset(record, 0, channel_layout::size);
    write_u32(record, channel_layout::channel_class.offset,
              class_address_base + static_cast<uint32_t>(channel));
}

const std::string& Channels::user_on(int16_t channel) const {
    return slot(channel, "user_on").user_id;
}

// The call to slot is there for its range check. The pointer is to be fetched anew once the count
// has grown, as records_ may then move; put_online without a free channel grows it too.
uint8_t* Channels::channel_record(int16_t channel) {
    slot(channel, "channel_record");
    return records_.data() + static_cast<size_t>(channel) * channel_layout::size;
}

uint8_t* Channels::account_record(int16_t channel) {
    return slot(channel, "account_record").account.data();
}

uint8_t* Channels::class_record(int16_t channel) {
    return slot(channel, "class_record").class_record.data();
}

void Channels::set_injection_status(int16_t channel, uint8_t status) {
    slot(channel, "set_injection_status").injection_status = status;
}

const std::vector<Delivery>& Channels::deliveries(int16_t channel) const {
    return slot(channel, "deliveries").deliveries;
}

std::string Channels::output_text() const {
    std::string text;
    for (const Piece& piece : output_) text += piece.text;
    return text;
}

void Channels::set_delivery_sink(DeliverySink sink) {
    sink_ = std::move(sink);
}

void Channels::set_value_filter(ValueFilter filter) {
    value_filter_ = std::move(filter);
}

// The channel is checked even when the text names no variable. A name that neither own_names nor
// the registry knows keeps its braces.
std::string Channels::fill_variables(std::string_view text, int16_t channel,
                                     const OwnNames& own_names) {
    slot(channel, "filling text variables");
    // Holds a value that is not the routine's own text (a host name's, or a filtered one) until
    // the scan has copied it.
    std::string held;
    return fill_braced_names(text, [&](std::string_view name) -> std::optional<std::string_view> {
        if (own_names) {
            if (std::optional<std::string> own = own_names(name)) {
                held = std::move(*own);
                return std::string_view(held);
            }
        }
        TextRoutine routine = runtime_.registry().find_text_variable(name);
        if (routine == nullptr)
            return std::nullopt;
        CurrentChannelGuard serving(runtime_.variables(), channel);
        const char* value = routine();
        // A null from the routine counts as an empty value, so the name vanishes from the text
        // instead of staying as written.
        std::string_view given = value != nullptr ? std::string_view(value) : std::string_view();
        if (!value_filter_)
            // The scan copies the value before it calls another routine, which may reuse the
            // buffer.
            return given;
        // The filter returns a new string, which must outlive the lambda because only a view of it
        // is returned.
        held = value_filter_(given);
        return std::string_view(held);
    });
}

void Channels::clear_output() {
    output_.clear();
}

// Keeps the arguments as separate pieces, so text from an argument can never form a variable, not
// even with braces around its %s. For the literals "", " has " and "", and the one argument "Ann",
// the pieces are "", "Ann" and " has %s". Arguments beyond the last place are ignored.
void Channels::append_prompt(std::string_view entry_text,
                             std::initializer_list<const char*> texts) {
    const PromptLayout layout = prompt_layout(entry_text);
    const char* const* next_argument = texts.begin();
    std::string literal = layout.literals.front();
    for (size_t place = 0; place < layout.places(); ++place) {
        if (next_argument == texts.end()) {
            literal += "%s";  // no argument left for it: shown as written
        } else {
            output_.push_back({std::move(literal), true});
            // A moved-from string has an unspecified value, so it is emptied before it is used
            // again.
            literal.clear();
            output_.push_back({*next_argument != nullptr ? *next_argument : "", false});
            ++next_argument;
        }
        literal += layout.literals[place + 1];
    }
    output_.push_back({std::move(literal), true});
}

// Fills each piece on its own, so a '{' in one piece and a '}' in another never make a name. The
// user-id is copied and the clock read after the routines have run.
void Channels::deliver(int16_t channel, DeliveryKind kind) {
    Slot& target = slot(channel, kind == DeliveryKind::sent ? "send_output" : "inject_output");
    // A variable's routine runs module code; it works on a copy of the buffer.
    std::vector<Piece> pieces = output_;
    std::string text;
    for (const Piece& piece : pieces)
        text += piece.from_operator ? fill_variables(piece.text, channel) : piece.text;
    Delivery delivery{kind, std::move(text), target.user_id, runtime_.clock().seconds()};
    if (sink_)
        sink_(channel, delivery);
    else
        target.deliveries.push_back(std::move(delivery));
}

// Handing out the account also points injection_status at this channel's byte, until the next such
// call or until set_channel_count removes the channel.
uint8_t* Channels::account_of_channel(int16_t channel) {
    Slot& asked = slot(channel, "account_of_channel");
    runtime_.variables().injection_status = &asked.injection_status;
    return asked.account.data();
}

const uint8_t* Channels::resolve_address(uint32_t address) {
    // The first comparison keeps the unsigned subtraction from wrapping. With 3 channels, 0x10002
    // gives the class record of channel 2, and 0x10003 throws.
    if (address >= class_address_base && address - class_address_base < slots_.size())
        return slots_[address - class_address_base]->class_record.data();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(address));
    throw HostError(std::string("resolve_host_address: ") + hex +
                    " is not the address of a record of the host's (class records are at 0x" +
                    "10000 plus the channel number, for " + std::to_string(slots_.size()) +
                    " channels)");
}

// Status 0x04 gives 1, because its bit is not one of the two tested; 0x06 gives 0, because it
// contains 0x02.
int16_t Channels::accepts_injection(uint16_t status) {
    return (status & (status_do_not_disturb | status_mid_input)) == 0 ? 1 : 0;
}

}  // namespace zantok

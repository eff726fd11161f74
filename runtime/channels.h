// The host's channels: per-channel records, the in-memory accounts and classes, and output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services.h"
#include "host/record_layout.h"

namespace zantok {

class Runtime;

// Bits of a channel's injection status. A channel accepts an injected message only when neither
// is set; other bits mean nothing to the host.
constexpr uint8_t status_do_not_disturb = 0x01;  // the user asked not to be interrupted
constexpr uint8_t status_mid_input = 0x02;       // the user is in the middle of a line of input

// The 32-bit host address that a ChannelRecord's channel_class holds: class_address_base plus
// the channel number names the channel's in-memory class record.
constexpr uint32_t class_address_base = 0x10000;

// How a user comes on-line. Each value left empty is taken from the stored account.
struct OnlineOptions {
    std::optional<int32_t> credits{};     // live credits
    std::optional<uint16_t> days_left{};  // live days left
    std::optional<int32_t> time_today{};  // seconds used today
    int16_t call_time = 0;                // quarter minutes used on this call
    int16_t state = channel_online;
    uint8_t injection_status = 0;
    // The channel to use, which must exist and have no user; empty for the first without one.
    std::optional<int16_t> channel{};
};

enum class DeliveryKind { sent, injected };

// One text delivered to a channel, with its variables filled, as the user saw it.
struct Delivery {
    DeliveryKind kind = DeliveryKind::sent;
    std::string text{};
    std::string user_id{};  // the user on the channel then ("" for a channel without one)
    int64_t moment = 0;     // the host clock then: HostClock::seconds()
};

// Where a host that serves callers takes each delivery as it happens.
using DeliverySink = std::function<void(int16_t channel, const Delivery& delivery)>;
// How a text variable's value goes into a filled text; values from stored records may need to be
// made safe for the users' terminals.
using ValueFilter = std::function<std::string(std::string_view value)>;
// Names a host fills in its own texts before the module's variables are asked: the value, or
// nullopt for a name it does not know.
using OwnNames = std::function<std::optional<std::string>(std::string_view name)>;

// The channels and the output buffer. The ChannelRecords form one contiguous array that
// HostVariables::channel_records addresses (channel_count of them); each channel also has an
// in-memory account record and class record, which stay at their addresses while the channel
// exists. A user taken off-line or a count made smaller invalidates nothing of the other channels.
//
// The byte that HostVariables::injection_status addresses is the injection status of the channel
// whose account record account_of_channel handed out last (the monitor asks for a channel's
// account right before it reads the byte); before any such call it addresses a byte that refuses.
class Channels {
  public:
    explicit Channels(Runtime& runtime);
    ~Channels();
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    // --- On-line users, for tests and commands ---------------------------------------------------
    // Puts the user on the first channel without a user (adding one when all have a user) and
    // returns its number. The in-memory account is the stored record with the options' live
    // values; the in-memory class record is the stored record of the account's class. An unknown
    // user-id or class, or a user on-line already, is a HostError naming it.
    int16_t put_online(const std::string& user_id, const OnlineOptions& options = {});
    // Frees the channel: no user, state 0, records cleared, deliveries kept.
    void take_offline(int16_t channel);
    // Makes the count of channels count (0 to 32767): new channels are free; channels beyond
    // count go, with their users and deliveries.
    void set_channel_count(int16_t count);
    int16_t channel_count() const;
    // The user on the channel; "" when none.
    const std::string& user_on(int16_t channel) const;

    // The records of a channel, for a test to set up what it needs (valid while the channel is).
    uint8_t* channel_record(int16_t channel);
    uint8_t* account_record(int16_t channel);
    uint8_t* class_record(int16_t channel);
    void set_injection_status(int16_t channel, uint8_t status);

    // Every text delivered to the channel, in order, while no sink is set.
    const std::vector<Delivery>& deliveries(int16_t channel) const;
    // With a sink, each delivery is handed to it as it is made and is not kept, so that a host
    // that runs for months holds no record of what it delivered; an empty sink keeps them again.
    void set_delivery_sink(DeliverySink sink);
    // The filter every variable's value passes through (as it is when empty).
    void set_value_filter(ValueFilter filter);
    // The output buffer as it stands, variables not yet filled.
    std::string output_text() const;

    // The text with each {NAME} of a registered variable replaced by what its routine returns,
    // called with current_channel set to channel (restored after, also on an error). A name that
    // is not registered stays as written; a variable's value is not searched for names again.
    // own_names, when given, is asked first, in the same pass, and its values are taken as they
    // are (the value filter is for the module's variables).
    std::string fill_variables(std::string_view text, int16_t channel,
                               const OwnNames& own_names = {});

    // --- The HostServices operations -------------------------------------------------------------
    void clear_output();
    // Appends the text of an entry: each bare %s takes the next argument (a null one as ""); a
    // %s with no argument left, and every other conversion, stays as written; %% gives one %.
    void append_prompt(std::string_view entry_text, std::initializer_list<const char*> texts);
    // Delivers the output buffer (which stays as it is) to the channel; {NAME} variables of the
    // operator's text are filled for that channel, never those inside an argument.
    void deliver(int16_t channel, DeliveryKind kind);
    uint8_t* account_of_channel(int16_t channel);
    const uint8_t* resolve_address(uint32_t address);
    static int16_t accepts_injection(uint16_t status);

  private:
    struct Slot {
        std::string user_id;
        uint8_t injection_status = 0;
        std::array<uint8_t, account_layout::size> account{};
        std::array<uint8_t, class_layout::size> class_record{};
        std::vector<Delivery> deliveries;
    };
    struct Piece {
        std::string text;
        bool from_operator = true;  // variables are filled only in the operator's own text
    };

    Slot& slot(int16_t channel, const char* operation);
    const Slot& slot(int16_t channel, const char* operation) const;
    void publish();

    Runtime& runtime_;
    std::vector<uint8_t> records_;  // channel_layout::size bytes per channel
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Piece> output_;
    uint8_t refusing_status_ = status_do_not_disturb;
    DeliverySink sink_;
    ValueFilter value_filter_;
};

}  // namespace zantok

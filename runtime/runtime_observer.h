// Hooks through which a part of the runtime watches what the module does with the host.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// Whose keys a key test found the key among: none when the test failed; own when the account's own
// keys name it (whatever its class grants); class_keys when only its class's record does.
enum class KeyHolder : uint8_t { none, own, class_keys };

// Every hook is fired by one of the runtime's HostServices operations (read_record,
// insert_record, delete_record, user_has_key, mail_check_addresses, mail_submit, audit_entry) and
// by nothing else, once that operation has done its work: an operation that throws fires none.
// The hooks hear of the calls of whoever makes them, the module or a part of the host itself (the
// keyed store audits a refused duplicate key through audit_entry). Every hook does nothing by
// default; an observer overrides the ones it cares about.
class RuntimeObserver {
  public:
    virtual ~RuntimeObserver() = default;
    // A keyed read of file (its name as opened) by operation; record is null when none was read.
    // file, here and below, is the keyed store's own string for the file (selected_name): the
    // same string at the same place for as long as the store has closed no file.
    virtual void record_read(const std::string& /*file*/, int16_t /*operation*/,
                             const uint8_t* /*record*/) {}
    virtual void record_inserted(const std::string& /*file*/, const uint8_t* /*record*/,
                                 bool /*added*/) {}
    // A record removed by delete_record, as the file held it.
    virtual void record_deleted(const std::string& /*file*/, const uint8_t* /*record*/) {}
    // A user_has_key or current_user_has_key test, its result, and whose keys held the key
    // (KeyHolder::none exactly when result is 0).
    virtual void key_tested(const uint8_t* /*account*/, std::string_view /*key*/,
                            int16_t /*result*/, KeyHolder /*holder*/) {}
    virtual void mail_checked(const std::string& /*sender*/, const std::string& /*addressee*/,
                              int16_t /*result*/) {}
    virtual void mail_submitted(const std::string& /*addressee*/, int64_t /*letter_id*/) {}
    virtual void audit_written(const std::string& /*summary*/, const std::string& /*detail*/) {}
};

// Hands every hook to each of its observers in turn, in the order given; a null one is passed
// over. So two watchers share the runtime's one observer without either knowing of the other.
// The observers are not owned: the caller keeps them alive as long as the fan-out is in use.
class ObserverFanOut final : public RuntimeObserver {
  public:
    ObserverFanOut(std::initializer_list<RuntimeObserver*> observers) : observers_(observers) {}

    void record_read(const std::string& file, int16_t operation, const uint8_t* record) override {
        each(&RuntimeObserver::record_read, file, operation, record);
    }
    void record_inserted(const std::string& file, const uint8_t* record, bool added) override {
        each(&RuntimeObserver::record_inserted, file, record, added);
    }
    void record_deleted(const std::string& file, const uint8_t* record) override {
        each(&RuntimeObserver::record_deleted, file, record);
    }
    void key_tested(const uint8_t* account, std::string_view key, int16_t result,
                    KeyHolder holder) override {
        each(&RuntimeObserver::key_tested, account, key, result, holder);
    }
    void mail_checked(const std::string& sender, const std::string& addressee,
                      int16_t result) override {
        each(&RuntimeObserver::mail_checked, sender, addressee, result);
    }
    void mail_submitted(const std::string& addressee, int64_t letter_id) override {
        each(&RuntimeObserver::mail_submitted, addressee, letter_id);
    }
    void audit_written(const std::string& summary, const std::string& detail) override {
        each(&RuntimeObserver::audit_written, summary, detail);
    }

  private:
    template <typename Hook, typename... Arguments>
    void each(Hook hook, const Arguments&... arguments) {
        for (RuntimeObserver* observer : observers_)
            if (observer != nullptr)
                (observer->*hook)(arguments...);
    }

    std::vector<RuntimeObserver*> observers_;
};

}  // namespace zantok

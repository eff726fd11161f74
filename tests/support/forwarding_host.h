// A HostServices that hands every call to another host unchanged: the base of test hosts that
// put themselves in front of the recorder to change what one or two calls do.
#pragma once

#include <initializer_list>

#include "host/host_services.h"

namespace zantok::testing {

// Puts itself between a caller and another host and adds only a reference to that host, so the
// state a call reads or changes lives behind the reference. Arguments go on in the order received
// and results come back as they are; a handle obtained here is the inner host's own. A derived
// class overrides the calls it wants to alter and inherits the rest. Calls the inner host makes on
// itself go to its own methods and do not come back through the derived class.
class ForwardingHost : public HostServices {
  public:
    // The inner host is referred to, not copied or owned, so it must outlive this object.
    explicit ForwardingHost(HostServices& inner) : inner_(inner) {}

    // The caller gets a reference to the inner host's variables: later reads and writes through it
    // pass no method here, so a derived host cannot catch them.
    HostVariables& variables() override { return inner_.variables(); }
    // The handle comes back untranslated. A derived host that returns handles of its own must also
    // override the close and select calls, or the inner host receives handles it did not give out.
    PromptFileHandle open_prompt_file(const char* n) override { return inner_.open_prompt_file(n); }
    void close_prompt_file(PromptFileHandle f) override { inner_.close_prompt_file(f); }
    void select_prompt_file(PromptFileHandle f) override { inner_.select_prompt_file(f); }
    void restore_prompt_file() override { inner_.restore_prompt_file(); }
    const char* prompt_text(int16_t e) override { return inner_.prompt_text(e); }
    char* option_text_copy(int16_t e) override { return inner_.option_text_copy(e); }
    // The bounds are handed on, not applied: with lo 1 and hi 9, an inner answer of 12 would reach
    // the caller as 12.
    int16_t numeric_option(int16_t e, int16_t lo, int16_t hi) override {
        return inner_.numeric_option(e, lo, hi);
    }
    int32_t long_option(int16_t e, int32_t lo, int32_t hi) override {
        return inner_.long_option(e, lo, hi);
    }
    int16_t yes_no_option(int16_t e) override { return inner_.yes_no_option(e); }
    void clear_output() override { inner_.clear_output(); }
    // Copying an initializer_list copies only the view of its array, not the texts. A derived host
    // that wants them after the call must copy them itself.
    void format_prompt(int16_t e, std::initializer_list<const char*> t) override {
        inner_.format_prompt(e, t);
    }
    void send_output(int16_t c) override { inner_.send_output(c); }
    void inject_output() override { inner_.inject_output(); }
    DatabaseHandle open_database(const char* n, int16_t l, int16_t a, int16_t b) override {
        return inner_.open_database(n, l, a, b);
    }
    void close_database(DatabaseHandle d) override { inner_.close_database(d); }
    void select_database(DatabaseHandle d) override { inner_.select_database(d); }
    void restore_database() override { inner_.restore_database(); }
    // The answer is not reduced to 0 or 1: a 7 from the inner host stays 7.
    int16_t read_record(void* b, const void* k, int16_t n, int16_t o, int16_t l) override {
        return inner_.read_record(b, k, n, o, l);
    }
    int16_t insert_record(const void* r) override { return inner_.insert_record(r); }
    int16_t delete_record() override { return inner_.delete_record(); }
    const char* module_name_from_file(const char* n) override {
        return inner_.module_name_from_file(n);
    }
    int16_t register_module(ModuleRecord* r) override { return inner_.register_module(r); }
    HostRoutine host_slot3_routine() override { return inner_.host_slot3_routine(); }
    void register_text_variable(const char* n, TextRoutine r) override {
        inner_.register_text_variable(n, r);
    }
    void schedule_routine(int16_t s, Routine r) override { inner_.schedule_routine(s, r); }
    void audit_entry(const char* s, const char* d) override { inner_.audit_entry(s, d); }
    uint8_t* account_of_channel(int16_t c) override { return inner_.account_of_channel(c); }
    const uint8_t* resolve_host_address(uint32_t a) override {
        return inner_.resolve_host_address(a);
    }
    int16_t current_user_has_key(const char* k) override { return inner_.current_user_has_key(k); }
    int16_t user_has_key(const uint8_t* a, const char* k) override {
        return inner_.user_has_key(a, k);
    }
    int16_t channel_accepts_injection(uint16_t s) override {
        return inner_.channel_accepts_injection(s);
    }
    PackedDate today() override { return inner_.today(); }
    PackedTime now() override { return inner_.now(); }
    const char* date_text(PackedDate d) override { return inner_.date_text(d); }
    const char* time_text(PackedTime t) override { return inner_.time_text(t); }
    const char* long_text(int32_t v) override { return inner_.long_text(v); }
    int16_t texts_equal(const char* a, const char* b) override { return inner_.texts_equal(a, b); }
    void finish_letter_text(char* t, int16_t c) override { inner_.finish_letter_text(t, c); }
    // Blocks come from the inner host and go back to it through release_memory; a derived host
    // that overrides one of the two must keep the pair matched.
    void* obtain_memory(uint32_t size) override { return inner_.obtain_memory(size); }
    void release_memory(void* b) override { inner_.release_memory(b); }
    TextFileHandle open_text_file(const char* n, const char* m) override {
        return inner_.open_text_file(n, m);
    }
    void close_text_file(TextFileHandle f) override { inner_.close_text_file(f); }
    int16_t seek_text_file(TextFileHandle f, int32_t o, int16_t w) override {
        return inner_.seek_text_file(f, o, w);
    }
    int32_t text_file_position(TextFileHandle f) override { return inner_.text_file_position(f); }
    int32_t read_text_file(TextFileHandle f, void* b, uint16_t c) override {
        return inner_.read_text_file(f, b, c);
    }
    int16_t write_text_file(TextFileHandle f, const char* t) override {
        return inner_.write_text_file(f, t);
    }
    int16_t mail_init_work(void* w) override { return inner_.mail_init_work(w); }
    int16_t mail_check_addresses(void* w, const char* s, const char* a, int16_t f) override {
        return inner_.mail_check_addresses(w, s, a, f);
    }
    int16_t mail_finish_addresses(void* w, const char* s, const char* a, int16_t f) override {
        return inner_.mail_finish_addresses(w, s, a, f);
    }
    // The four closing numbers share one type, so a swapped pair would still compile; their order
    // here must match the declaration.
    int16_t mail_submit(void* w, const void* header, const char* body, int16_t a, int16_t b,
                        int16_t c, int16_t d) override {
        return inner_.mail_submit(w, header, body, a, b, c, d);
    }

  private:
    // Private, so a derived class reaches the inner host by a qualified call such as
    // ForwardingHost::now(); a plain now() inside its own override would call itself without end.
    HostServices& inner_;
};

}  // namespace zantok::testing

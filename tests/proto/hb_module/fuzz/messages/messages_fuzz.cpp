// Fuzz target: a message of the daemon-to-module protocol as either end reads it off
// the module socket, the daemon's commands (read by a module) and the modules'
// responses (read by the daemon) alike: the header and size are checked, the body is
// unpacked, and its handler gets what was unpacked, which this target reads byte by
// byte so that a wrong length or pointer shows. Nothing on the socket may crash
// either end.
#include <cstddef>
#include <cstdint>

#include "proto/hb_module/nim_message.h"

namespace {

// Reads everything a handler is given.
class ReadingHandlers final : public NIM_message_handlers {
 public:
  unsigned sum = 0;

  void open(nim_msg_version_t, const nim_adap_addr_union_t* local, int n_local, nim_addr_array locals, int n_remote,
            nim_addr_array remotes, const nim_open_data_t* d) override {
    touch(local, sizeof *local);
    for (int i = 0; i < n_local && locals; ++i) touch(&locals[i], sizeof locals[i]);
    for (int i = 0; i < n_remote && remotes; ++i) touch(&remotes[i], sizeof remotes[i]);
    touch(d, sizeof *d);
  }
  void close(nim_msg_version_t, const nim_adap_addr_union_t* a) override { touch(a, sizeof *a); }
  void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
               const nim_hb_send_info_t* info) override {
    touch(dest, sizeof *dest);
    if (packet) touch(packet.get(), static_cast<std::size_t>(len));
    touch(info, sizeof *info);
  }
  void stop_hb(nim_msg_version_t, const nim_adap_addr_union_t* a) override { touch(a, sizeof *a); }
  void send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet) override {
    touch(dest, sizeof *dest);
    if (packet) touch(packet.get(), static_cast<std::size_t>(len));
  }
  void start_monitor(nim_msg_version_t, const nim_adap_addr_union_t* a, const nim_hb_monitor_info_t* m) override {
    touch(a, sizeof *a);
    touch(m, sizeof *m);
  }
  void stop_monitor(nim_msg_version_t, const nim_adap_addr_union_t* a) override { touch(a, sizeof *a); }
  void open_response(nim_msg_version_t, const nim_open_response_data_t* d, const nim_adap_addr_union_t* b) override {
    touch(d, sizeof *d);
    touch(b, sizeof *b);
  }
  void adapter_status(nim_msg_version_t, const nim_adapter_status_t* s) override { touch(s, sizeof *s); }
  void remote_adapter_status(nim_msg_version_t, const nim_adap_addr_union_t* a, const nim_adapter_status_t* s) override {
    touch(a, sizeof *a);
    touch(s, sizeof *s);
  }
  void incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t* source, int len, nim_block packet) override {
    touch(source, sizeof *source);
    if (packet) touch(packet.get(), static_cast<std::size_t>(len));
  }
  void i_am_alive(nim_msg_version_t, const nim_statistics_t* s, const nim_vendor_info_t* v) override {
    touch(s, sizeof *s);
    touch(v, sizeof *v);
  }
  void nim_error(nim_msg_version_t, const nim_error_data_t* e) override { touch(e, sizeof *e); }
  void heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t* source, int len, nim_block packet) override {
    touch(source, sizeof *source);
    if (packet) touch(packet.get(), static_cast<std::size_t>(len));
  }

 private:
  void touch(const void* p, std::size_t n) {
    if (p == nullptr) return;
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) sum += b[i];
  }
};

volatile unsigned g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadingHandlers handlers;
  NIM_message m(nullptr, kNimMessageSize, &handlers);
  nim_msg_type_t type;
  nim_msg_version_t version;
  if (m.load(data, size, type, version) == NIM_MESSAGE_OK) (void)m.handle_incoming_message();
  g_sink = handlers.sum;  // keeps the reads
  return 0;
}

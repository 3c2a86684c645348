#include "netmon/runtime/daemon_link.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "hb_common/util/fatal.h"

namespace {

std::atomic<NIM_comm*> daemon_comm{nullptr};
std::atomic<int> send_error_count{0};
std::atomic<bool> fatal_in_progress{false};
std::atomic<bool> command_thread_started{false};
std::atomic<bool (*)()> adapter_open_probe{nullptr};

void module_fatal_report(const char* file, int line) {
  if (fatal_in_progress.exchange(true)) return;
  nim_logf(1, "Assert at file %s line %d\n", file, line);
  if (command_thread_started.load()) {
    char text[kNimTextMax + 1];
    std::snprintf(text, sizeof text, "Assert %s:%d", file, line);
    nim_error_data_t e{};
    e.error_level = HA_NIM_ERROR_LEVEL_FATAL;
    e.error_code = HA_NIM_ERROR_CODE_INTERNAL;
    e.value1 = line;
    e.value2 = 0;
    std::snprintf(e.error_string, sizeof e.error_string, "%s", text);
    NIM_message m(daemon_comm.load(), kNimMessageSize, nullptr);
    m.pack_nim_error(nim_version, &e);
    m.send();
    sleep(2);
  }
}

}  // namespace

void set_nim_daemon_comm(NIM_comm* comm) { daemon_comm.store(comm); }
NIM_comm* nim_daemon_comm() { return daemon_comm.load(); }

nim_message_stat_t nim_send_to_daemon(NIM_message& message) {
  nim_message_stat_t s = message.send();
  if (s != NIM_MESSAGE_OK) send_to_daemon_error();
  return s;
}

void send_to_daemon_error() {
  if (fatal_in_progress.load()) return;
  int n = ++send_error_count;
  if (n < kNimSendErrorLimit) return;
  if (n > kNimSendErrorLimit) return;  // another thread is already ending the module
  nim_logf(1, "Error count exceeded (sending notification to daemon). errno %d\n", errno);
  usleep(100 * 1000);
  pulsar_fatal("send errors to the daemon below the limit", __FILE__, __LINE__, __func__);
}

void send_error_notification(nim_error_level_t level, nim_error_code_t code, int value1, int value2,
                             const char* text) {
  nim_error_data_t e{};
  e.error_level = level;
  e.error_code = code;
  e.value1 = value1;
  e.value2 = value2;
  if (text != nullptr) std::snprintf(e.error_string, sizeof e.error_string, "%s", text);
  NIM_message m(daemon_comm.load(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_nim_error(nim_version, &e);
  if (s == NIM_MESSAGE_OK) s = m.send();
  if (s == NIM_MESSAGE_OK) {
    nim_logf(2, "nim error successfully sent.\n");
  } else {
    send_to_daemon_error();
    nim_logf(1, "Error when sending nim error: stat %d\n", s);
  }
}

void set_adapter_open_probe(bool (*probe)()) { adapter_open_probe.store(probe); }

bool nim_adapter_is_open() {
  auto probe = adapter_open_probe.load();
  return probe != nullptr && probe();
}

void report_stuck_thread(int seconds, const char* thread_name) {
  if (nim_adapter_is_open())
    send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_STUCK, seconds, 0, thread_name);
}

void nim_install_fatal_report() { set_pulsar_fatal_report(&module_fatal_report); }
void nim_mark_command_thread_started() { command_thread_started.store(true); }

void send_incoming_packet(const nim_adap_addr_union_t& source, int len, const char* packet) {
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_incoming_msg(nim_version, &source, len, packet);
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(4, "Packet len %d sent to daemon.\n", len);
  else
    nim_logf(1, "Error when sending packet to daemon: stat %d\n", s);
}

void send_remote_adapter_down(const nim_adap_addr_union_t& neighbour) {
  nim_adapter_status_t status{};
  status.state = HA_NIM_ADAPTER_IS_DOWN;
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_remote_adapter_status(nim_version, &neighbour, &status);
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(2, "Adapter status successfully sent.\n");
  else
    nim_logf(1, "Error when sending adapter status: stat %d\n", s);
}

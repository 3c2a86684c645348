// A handler object for tests: every delivered operation becomes one line of text.
#pragma once

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "proto/hb_module/nim_handlers.h"

// Turns each callback of a received message into one line of text, kept in delivery order so that
// tests can compare whole lines. The free helpers format addresses, address arrays and packets,
// and the handler methods put the operation name and version in front. The text is complete before
// a callback returns, so nothing in it depends on the message or its blocks afterwards. Tests
// match the wording literally, so any change of spacing or field order has to be made in their
// expected strings too.
inline std::string addr_text(const nim_adap_addr_union_t* a) {
  if (a == nullptr) return "none";
  if (a->addrtype == NIM_ADDR_IPV4) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a->addr.in4.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->addr.in4.sin_port));
  }
  if (a->addrtype == NIM_ADDR_DEVICE) return "dev(" + std::string(a->addr.device) + ")";
  // Any other address type is shown by its number, so an unexpected one appears in the failed
  // comparison.
  return "type" + std::to_string(a->addrtype);
}

// Tells three cases apart: a null array with count 0 is "null", a null array with count 2 is
// "null?2", and an array that exists is listed in brackets. A count that does not fit a missing
// array is thus visible and never followed.
inline std::string array_text(int n, const nim_addr_array& arr) {
  if (!arr) return n == 0 ? "null" : "null?" + std::to_string(n);
  std::string s = "[";
  // The comma goes before every element but the first.
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + addr_text(&arr[i]);
  return s + "]";
}

// Builds the text from the given length, because a packet need not end in a NUL. The length must
// not be negative when a block is present, since it is converted to an unsigned size.
inline std::string packet_text(int len, const nim_block& p) {
  return "len=" + std::to_string(len) + " packet=" + (p ? std::string(p.get(), static_cast<std::size_t>(len)) : "null");
}

class Recorder : public NIM_message_handlers {
 public:
  // Grows by one line per delivered operation and is not cleared here, so a test expecting one
  // call should use a fresh object or look at the size.
  std::vector<std::string> calls;

  static std::string ver(nim_msg_version_t v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

  // Both arrays arrive by value and are released when the call ends. The open data pointer must
  // not be null.
  void open(nim_msg_version_t v, const nim_adap_addr_union_t* local, int n_local, nim_addr_array locals, int n_remote,
            nim_addr_array remotes, const nim_open_data_t* d) override {
    std::string s = "open " + ver(v) + " local=" + addr_text(local) + " locals=" + array_text(n_local, locals) +
                    " remotes=" + array_text(n_remote, remotes) + " min=" + std::to_string(d->min_packet_size) +
                    " max=" + std::to_string(d->max_packet_size) + " retries=" + std::to_string(d->num_send_retries) +
                    " bcast=" + std::to_string(d->bcast_enabled) + " noping=" + std::to_string(d->no_ping) +
                    " special=";
    for (int i = 0; i < 8; ++i) s += (i ? "," : "") + std::to_string(d->special_data[i]);
    calls.push_back(s);
  }
  void close(nim_msg_version_t v, const nim_adap_addr_union_t* a) override {
    calls.push_back("close " + ver(v) + " " + addr_text(a));
  }
  // The packet block belongs to this call and goes away at its end; the wire test's count of live
  // blocks relies on that.
  void send_hb(nim_msg_version_t v, const nim_adap_addr_union_t* a, int len, nim_block p,
               const nim_hb_send_info_t* i) override {
    calls.push_back("send_hb " + ver(v) + " dest=" + addr_text(a) + " " + packet_text(len, p) +
                    " every=" + std::to_string(i->how_often_msec));
  }
  void stop_hb(nim_msg_version_t v, const nim_adap_addr_union_t* a) override {
    calls.push_back("stop_hb " + ver(v) + " " + addr_text(a));
  }
  void send_msg(nim_msg_version_t v, const nim_adap_addr_union_t* a, int len, nim_block p) override {
    calls.push_back("send_msg " + ver(v) + " dest=" + addr_text(a) + " " + packet_text(len, p));
  }
  void start_monitor(nim_msg_version_t v, const nim_adap_addr_union_t* a, const nim_hb_monitor_info_t* i) override {
    // The longest possible text is 71 characters, with two ten-digit numbers and three eight-digit
    // hex words, so it fits.
    char buf[128];
    std::snprintf(buf, sizeof buf, " group=%08X/%08X every=%u sens=%u inst=%08X", ntohl(i->group[0]), i->group[1],
                  i->how_often_msec, i->sensitivity, i->machinesInst);
    calls.push_back("start_monitor " + ver(v) + " " + addr_text(a) + buf);
  }
  void stop_monitor(nim_msg_version_t v, const nim_adap_addr_union_t* a) override {
    calls.push_back("stop_monitor " + ver(v) + " " + addr_text(a));
  }
  void are_you_alive(nim_msg_version_t v) override { calls.push_back("are_you_alive " + ver(v)); }
  void exit(nim_msg_version_t v) override { calls.push_back("exit " + ver(v)); }
  void dms_start(nim_msg_version_t v) override { calls.push_back("dms_start " + ver(v)); }
  void dms_stop(nim_msg_version_t v) override { calls.push_back("dms_stop " + ver(v)); }
  void open_response(nim_msg_version_t v, const nim_open_response_data_t* d, const nim_adap_addr_union_t* b) override {
    char buf[160];
    std::snprintf(buf, sizeof buf, " status=%d errno=%d code=%08X fct=%s bflag=%d if=%s bcast=", d->status,
                  d->errno_val, static_cast<unsigned>(d->error_code), d->fct_name, d->bcast_flag, d->ifname);
    // The address is appended after formatting, so its length does not count against the buffer.
    calls.push_back("open_response " + ver(v) + buf + addr_text(b));
  }
  void adapter_status(nim_msg_version_t v, const nim_adapter_status_t* s) override {
    calls.push_back("adapter_status " + ver(v) + status_text(s));
  }
  void remote_adapter_status(nim_msg_version_t v, const nim_adap_addr_union_t* a,
                             const nim_adapter_status_t* s) override {
    calls.push_back("remote_adapter_status " + ver(v) + " " + addr_text(a) + status_text(s));
  }
  void heartbeat_verified(nim_msg_version_t v, const nim_adap_addr_union_t* a, int len, nim_block p) override {
    calls.push_back("heartbeat_verified " + ver(v) + " src=" + addr_text(a) + " " + packet_text(len, p));
  }
  void incoming_msg(nim_msg_version_t v, const nim_adap_addr_union_t* a, int len, nim_block p) override {
    calls.push_back("incoming_msg " + ver(v) + " src=" + addr_text(a) + " " + packet_text(len, p));
  }
  void i_am_alive(nim_msg_version_t v, const nim_statistics_t* s, const nim_vendor_info_t* vi) override {
    // snprintf stops after 255 characters, so expected lines have to stay within that.
    char buf[256];
    // The casts make the arguments match %llu whatever 64-bit type the counters have. A selection
    // of the statistics is printed; adding one here means extending the expected text as well.
    std::snprintf(buf, sizeof buf, " sent=%llu rcvd=%llu missed=%llu/%llu data7=%llu vendor=%s/%s/%s",
                  static_cast<unsigned long long>(s->packets_sent), static_cast<unsigned long long>(s->packets_rcvd),
                  static_cast<unsigned long long>(s->missed_hbs_current),
                  static_cast<unsigned long long>(s->missed_hbs_total), static_cast<unsigned long long>(s->data[7]),
                  vi->vendor, vi->version, vi->date);
    calls.push_back("i_am_alive " + ver(v) + buf);
  }
  void nim_error(nim_msg_version_t v, const nim_error_data_t* e) override {
    // Both values are printed as signed numbers, so -1 stays "-1". The error string must end in a
    // NUL.
    calls.push_back("nim_error " + ver(v) + " level=" + std::to_string(e->error_level) +
                    " code=" + std::to_string(e->error_code) + " v1=" + std::to_string(e->value1) +
                    " v2=" + std::to_string(e->value2) + " text=" + e->error_string);
  }

 private:
  // Shared by the local and the remote adapter status. It begins with a space, so callers append
  // it directly after the version or the address.
  static std::string status_text(const nim_adapter_status_t* s) {
    return " state=" + std::to_string(s->state) + " errno=" + std::to_string(s->errno_val) + " fct=" + s->fct_name +
           " code=" + std::to_string(s->error_code);
  }
};

// Test helper: a stand-in interface module that speaks the daemon/module protocol.
//
// It connects to the socket its daemon made for it ("$HB_SOCKETDIR/<name>.<pid>"),
// records every command it receives (one line each) in "$FAKE_NIM_RECORD", and
// answers as its settings say:
//   FAKE_NIM_CONNECT_DELAY_MS  wait before connecting
//   FAKE_NIM_ON_OPEN           "ok_up" (default), "ok_down", "fail:<status>", "silent", "die:<code>"
//   FAKE_NIM_ALIVE             "answer" (default) or "ignore"
//   FAKE_NIM_VERSION           version of its responses, "1.1" by default
//   FAKE_NIM_ON_START_HB       "", "packets" (three daemon packets), "remote_down", "local_down"
//   FAKE_NIM_EXTRA_STATUS      further adapter status reports after the open response
//   FAKE_NIM_ON_MONITOR        "", "heartbeats": three heartbeats of the watched group
//   FAKE_NIM_EOF_LINGER_MS     how long it keeps its socket open after end of file
//                              (a module busy with a command when the daemon stops it)
//                              and instance, from the neighbour, from 10.99.99.98, and
//                              from the neighbour with from_id word 1 0xBAD (which the
//                              test's daemon refuses as unsigned)
// Heartbeats sent back as checked are recorded as "hb_verified src=<address>".
// Its first lines record its command line and the environment variables it was given.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "pulsard/protocol/packet_codec.h"

namespace {

std::FILE* g_record = nullptr;
NIM_comm* g_comm = nullptr;
nim_msg_version_t g_version = kNimVersion;
sockaddr_in g_local{};
long g_alive = 0;

std::string env(const char* name, const char* dflt = "") {
  const char* v = std::getenv(name);
  return v ? v : dflt;
}

void record(const std::string& line) {
  if (!g_record) return;
  std::fprintf(g_record, "%s\n", line.c_str());
  std::fflush(g_record);
}

std::string dotted(const sockaddr_in& a) { return inet_ntoa(a.sin_addr); }

template <typename F>
void reply(F&& pack) {
  NIM_message m(g_comm, kNimMessageSize, nullptr);
  pack(m);
  m.send();
}

void send_packet(std::uint32_t to, ByteOrder order) {
  packet_str p{};
  p.kind = 10;  // a heartbeat
  p.len = 0;
  p.vers = {1, 14};
  p.to_id.w[0] = to;
  p.to_id.w[1] = 8u << 27;
  p.from_id.w[0] = inet_addr("127.0.0.2");
  p.from_id.w[1] = 8u << 27;
  std::uint8_t buf[PACKET_MAX_SIZE];
  std::size_t n = encode_packet(p, order, buf, sizeof buf);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = p.from_id.w[0];
  reply([&](NIM_message& m) { m.pack_incoming_msg_IPv4(g_version, &src, static_cast<int>(n), reinterpret_cast<char*>(buf)); });
}

void send_heartbeat(std::uint32_t from, std::uint32_t source, const nim_hb_monitor_info_t& watch, std::uint32_t word1) {
  packet_str p{};
  p.kind = 10;
  p.len = 0;
  p.vers = {1, 14};
  p.from_id.w[0] = from;
  p.from_id.w[1] = word1;
  p.to_id.w[0] = g_local.sin_addr.s_addr;
  p.to_id.w[1] = 8u << 27;
  p.from_group.w[0] = p.to_group.w[0] = watch.group[0];
  p.from_group.w[1] = p.to_group.w[1] = watch.group[1];
  p.origin.server.machinesInst = watch.machinesInst;
  std::uint8_t buf[PACKET_MAX_SIZE];
  std::size_t n = encode_packet(p, kHostOrder, buf, sizeof buf);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = source;
  reply([&](NIM_message& m) { m.pack_incoming_msg_IPv4(g_version, &src, static_cast<int>(n), reinterpret_cast<char*>(buf)); });
}

class handlers : public NIM_message_handlers {
 public:
  void open(nim_msg_version_t, const nim_adap_addr_union_t* local, int n_local, nim_addr_array, int n_remote,
            nim_addr_array, const nim_open_data_t* d) override {
    g_local = local->addr.in4;
    record("open local=" + dotted(g_local) + " locals=" + std::to_string(n_local) + " remotes=" +
           std::to_string(n_remote) + " max=" + std::to_string(d->max_packet_size) + " bcast=" +
           std::to_string(d->bcast_enabled));
    std::string mode = env("FAKE_NIM_ON_OPEN", "ok_up");
    if (mode == "silent") return;
    if (mode.rfind("die:", 0) == 0) std::exit(std::atoi(mode.c_str() + 4));
    nim_open_response_data_t r{};
    r.status = mode.rfind("fail:", 0) == 0 ? std::atoi(mode.c_str() + 5) : HA_NIM_OPEN_OK;
    std::snprintf(r.ifname, sizeof r.ifname, "%s", "eth0");
    reply([&](NIM_message& m) { m.pack_open_response_IPv4(g_version, &r, &g_local); });
    if (r.status != HA_NIM_OPEN_OK) return;
    nim_adapter_status_t s{};
    s.state = mode == "ok_down" ? HA_NIM_ADAPTER_IS_DOWN : HA_NIM_ADAPTER_IS_UP;
    reply([&](NIM_message& m) { m.pack_adapter_status(g_version, &s); });
    for (int i = std::atoi(env("FAKE_NIM_EXTRA_STATUS", "0").c_str()); i > 0; --i)
      reply([&](NIM_message& m) { m.pack_adapter_status(g_version, &s); });
  }
  void close(nim_msg_version_t, const nim_adap_addr_union_t* a) override { record("close " + dotted(a->addr.in4)); }
  void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block,
               const nim_hb_send_info_t* i) override {
    record("start_hb dest=" + dotted(dest->addr.in4) + ":" + std::to_string(ntohs(dest->addr.in4.sin_port)) +
           " len=" + std::to_string(len) + " ms=" + std::to_string(i->how_often_msec));
    std::string what = env("FAKE_NIM_ON_START_HB");
    if (what == "packets") {
      send_packet(g_local.sin_addr.s_addr, kHostOrder);
      send_packet(g_local.sin_addr.s_addr, other_order(kHostOrder));
      send_packet(inet_addr("10.99.99.99"), kHostOrder);
    } else if (what == "remote_down") {
      nim_adapter_status_t s{};
      s.state = HA_NIM_ADAPTER_IS_DOWN;
      nim_adap_addr_union_t up = nim_ipv4_address(g_local);
      reply([&](NIM_message& m) { m.pack_remote_adapter_status(g_version, &up, &s); });
    } else if (what == "local_down") {
      nim_adapter_status_t s{};
      s.state = HA_NIM_ADAPTER_IS_DOWN;
      reply([&](NIM_message& m) { m.pack_adapter_status(g_version, &s); });
    }
  }
  void stop_hb(nim_msg_version_t, const nim_adap_addr_union_t* a) override { record("stop_hb " + dotted(a->addr.in4)); }
  void send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block) override {
    record("send_msg dest=" + dotted(dest->addr.in4) + ":" + std::to_string(ntohs(dest->addr.in4.sin_port)) +
           " len=" + std::to_string(len));
  }
  void start_monitor(nim_msg_version_t, const nim_adap_addr_union_t* a, const nim_hb_monitor_info_t* i) override {
    record("start_monitor up=" + dotted(a->addr.in4) + " ms=" + std::to_string(i->how_often_msec) +
           " sensitivity=" + std::to_string(i->sensitivity) + " inst=" + std::to_string(i->machinesInst));
    if (env("FAKE_NIM_ON_MONITOR") == "heartbeats") {
      const std::uint32_t up = a->addr.in4.sin_addr.s_addr;
      send_heartbeat(up, up, *i, 8u << 27);
      send_heartbeat(up, inet_addr("10.99.99.98"), *i, 8u << 27);
      send_heartbeat(up, up, *i, 0xBAD);
    }
  }
  void heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t* source, int, nim_block) override {
    record("hb_verified src=" + dotted(source->addr.in4));
  }
  void stop_monitor(nim_msg_version_t, const nim_adap_addr_union_t* a) override {
    record("stop_monitor " + dotted(a->addr.in4));
  }
  void are_you_alive(nim_msg_version_t) override {
    record("are_you_alive");
    if (env("FAKE_NIM_ALIVE", "answer") != "answer") return;
    nim_statistics_t st{};
    st.packets_sent = static_cast<std::uint64_t>(++g_alive);
    st.missed_hbs_total = 3;
    nim_vendor_info_t v{};
    std::snprintf(v.vendor, sizeof v.vendor, "%s", "test");
    reply([&](NIM_message& m) { m.pack_i_am_alive(g_version, &st, &v); });
  }
  void exit(nim_msg_version_t) override {
    record("exit");
    std::exit(0);
  }
  void dms_start(nim_msg_version_t) override { record("dms_start"); }
  void dms_stop(nim_msg_version_t) override { record("dms_stop"); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string rec = env("FAKE_NIM_RECORD");
  if (!rec.empty()) g_record = std::fopen(rec.c_str(), "a");
  std::string args = "argv";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  record(args);
  record("ppid " + std::to_string(::getppid()));
  record("env HA_NIM_LOGFILENAME=" + env("HA_NIM_LOGFILENAME") + " HA_NIM_REALM=" + env("HA_NIM_REALM"));
  std::string v = env("FAKE_NIM_VERSION", "1.1");
  g_version = {static_cast<std::uint16_t>(std::atoi(v.c_str())),
               static_cast<std::uint16_t>(std::atoi(v.substr(v.find('.') + 1).c_str()))};
  int delay = std::atoi(env("FAKE_NIM_CONNECT_DELAY_MS", "0").c_str());
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::string dir = env("HB_SOCKETDIR", "/tmp");
  std::string path = nim_comm_socket_name(dir.c_str(), argv[0], ::getpid());
  nim_comm_status_t status;
  int error;
  NIM_comm comm(1, path.c_str(), status, error);
  if (status != NIM_COMM_STAT_OK) {
    record("connect failed " + std::to_string(error));
    return 20;
  }
  record("connected");
  g_comm = &comm;
  handlers h;
  for (;;) {
    NIM_message m(&comm, kNimMessageSize, &h);
    nim_msg_type_t type;
    nim_msg_version_t ver;
    nim_message_stat_t s = m.read(type, ver);
    if (s == NIM_MESSAGE_EOF) {
      record("eof");
      int linger = std::atoi(env("FAKE_NIM_EOF_LINGER_MS", "0").c_str());
      if (linger > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger));
      return 0;
    }
    if (s != NIM_MESSAGE_OK) {
      record("read error " + std::to_string(s));
      return 21;
    }
    m.handle_incoming_message();
  }
}

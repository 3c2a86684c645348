// Test helper: an interface module that carries daemon packets over real UDP, for the
// multi-host tests of pulsard until the real IP module is there.
//
// It speaks the daemon/module protocol on its daemon's socket, binds a UDP socket on the
// adapter's address and the daemon port when told to open, passes daemon packets both
// ways, repeats the heartbeat packet to the downstream neighbour and watches the
// upstream neighbour's heartbeats, reporting it dead after the given number of missed
// checks. One thread; poll over both sockets and its two timers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"

namespace {

using Clock = std::chrono::steady_clock;

// One loop in main serves the daemon's socket, the UDP socket and both timers. Handler calls
// arrive from the daemon and record what is wanted in these globals; the UDP branch and run_timers
// act on them in the same pass. Everything runs on one thread, so the globals need no locks. No
// UDP traffic flows until open has bound g_udp, which is -1 before that and again after a failed
// bind.
NIM_comm* g_comm = nullptr;
int g_udp = -1;
sockaddr_in g_local{};
std::vector<char> g_hb;
sockaddr_in g_hb_to{};
bool g_heartbeating = false;
Clock::duration g_hb_every{};
Clock::time_point g_next_hb;
bool g_monitoring = false;
std::uint32_t g_group[2] = {};
std::uint32_t g_inst = 0;
Clock::duration g_check_every{};
Clock::time_point g_next_check;
int g_sensitivity = 0;
int g_missed = 0;
bool g_got_hb = false;
std::uint64_t g_sent = 0, g_rcvd = 0, g_missed_total = 0;

template <typename F>
void reply(F&& pack) {
  // Outgoing messages need no handlers, hence the null last argument. g_comm must be set by then,
  // which main does before its loop starts.
  NIM_message m(g_comm, kNimMessageSize, nullptr);
  pack(m);
  m.send();
}

bool is_watched_heartbeat(const std::uint8_t* b, std::size_t n) {
  // The length test comes first because the loads below read at fixed offsets.
  if (n < PACKET_HEADER_SIZE || static_cast<int>(load_u32(b + 8, kHostOrder)) != HEART_BEAT) return false;
  std::uint32_t from0 = load_raw32(b + 28), from1 = load_u32(b + 32, kHostOrder);
  std::uint32_t to0 = load_raw32(b + 44), to1 = load_u32(b + 48, kHostOrder);
  // Sender group, destination group and instance must all match what start_monitor was given. A
  // heartbeat of another group or incarnation does not count as a sign of life and goes up to the
  // daemon like any other packet.
  return from0 == g_group[0] && from1 == g_group[1] && to0 == g_group[0] && to1 == g_group[1] &&
         load_u32(b + 72, kHostOrder) == g_inst;
}

class handlers : public NIM_message_handlers {
 public:
  void open(nim_msg_version_t v, const nim_adap_addr_union_t* local, int, nim_addr_array, int, nim_addr_array,
            const nim_open_data_t*) override {
    g_local = local->addr.in4;
    nim_open_response_data_t r{};
    // The socket is created once and outlives close, so a repeated open only takes the new address
    // and answers again.
    if (g_udp < 0) {
      g_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int on = 1;
      ::setsockopt(g_udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      ::setsockopt(g_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      // Bound to every local address of the port, so that subnet broadcasts arrive too
      // (a test node has one adapter per network).
      sockaddr_in any = g_local;
      any.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(g_udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        r.status = HA_NIM_CANNOT_BIND_SOC;
        // Saved before the close below, which may overwrite errno.
        r.errno_val = errno;
        ::close(g_udp);
        // Back to -1 so that the main loop leaves the socket out of its poll and the next open
        // tries again.
        g_udp = -1;
      }
    }
    // The open response precedes the adapter status; after a failed bind it is the only answer.
    reply([&](NIM_message& m) { m.pack_open_response_IPv4(v, &r, &g_local); });
    if (r.status != HA_NIM_OPEN_OK) return;
    nim_adapter_status_t s{};
    s.state = HA_NIM_ADAPTER_IS_UP;
    reply([&](NIM_message& m) { m.pack_adapter_status(v, &s); });
  }
  void close(nim_msg_version_t, const nim_adap_addr_union_t*) override {
    g_heartbeating = g_monitoring = false;
  }
  void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
               const nim_hb_send_info_t* i) override {
    // Copied because run_timers keeps sending these bytes long after this call has returned.
    g_hb.assign(packet.get(), packet.get() + len);
    g_hb_to = dest->addr.in4;
    // An interval of 0 falls back to one second.
    g_hb_every = std::chrono::milliseconds(i->how_often_msec ? i->how_often_msec : 1000);
    // Due at once: run_timers comes later in the same loop pass, so the first heartbeat does not
    // wait a full interval.
    g_next_hb = Clock::now();
    g_heartbeating = true;
  }
  void stop_hb(nim_msg_version_t, const nim_adap_addr_union_t*) override { g_heartbeating = false; }
  void send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet) override {
    if (g_udp >= 0 && dest->addrtype == NIM_ADDR_IPV4) {
      ::sendto(g_udp, packet.get(), static_cast<std::size_t>(len), 0,
               reinterpret_cast<const sockaddr*>(&dest->addr.in4), sizeof dest->addr.in4);
      ++g_sent;
    }
  }
  void start_monitor(nim_msg_version_t, const nim_adap_addr_union_t*, const nim_hb_monitor_info_t* i) override {
    g_group[0] = i->group[0];
    g_group[1] = i->group[1];
    g_inst = i->machinesInst;
    g_check_every = std::chrono::milliseconds(i->how_often_msec ? i->how_often_msec : 2000);
    g_sensitivity = static_cast<int>(i->sensitivity);
    g_missed = 0;
    g_got_hb = false;
    // The first check is a whole period away, which gives the neighbour time to be heard.
    g_next_check = Clock::now() + g_check_every;
    g_monitoring = true;
  }
  void stop_monitor(nim_msg_version_t, const nim_adap_addr_union_t*) override { g_monitoring = false; }
  void are_you_alive(nim_msg_version_t v) override {
    nim_statistics_t st{};
    st.packets_sent = g_sent;
    st.packets_rcvd = g_rcvd;
    st.missed_hbs_total = g_missed_total;
    nim_vendor_info_t vi{};
    std::snprintf(vi.vendor, sizeof vi.vendor, "%s", "udp test module");
    reply([&](NIM_message& m) { m.pack_i_am_alive(v, &st, &vi); });
  }
  void exit(nim_msg_version_t) override { std::exit(0); }
};

void run_timers() {
  const auto now = Clock::now();
  if (g_heartbeating && now >= g_next_hb && g_udp >= 0) {
    ::sendto(g_udp, g_hb.data(), g_hb.size(), 0, reinterpret_cast<sockaddr*>(&g_hb_to), sizeof g_hb_to);
    ++g_sent;
    // Counted from now and not from the missed due time, so a delayed pass sends one heartbeat
    // instead of a burst to catch up.
    g_next_hb = now + g_hb_every;
  }
  if (g_monitoring && now >= g_next_check) {
    g_next_check = now + g_check_every;
    // One heartbeat per period is enough and clears the count, so only misses in a row add up.
    // With checks every 1000 ms and a sensitivity of 3, a neighbour that falls silent right after
    // a check is reported at the third check from then, 3 s later.
    if (g_got_hb) {
      g_got_hb = false;
      g_missed = 0;
    } else if (++g_missed >= g_sensitivity) {
      ++g_missed_total;
      // Both timers stop with the report, so it goes out once; the daemon has to call
      // start_monitor and send_hb again.
      g_monitoring = g_heartbeating = false;
      nim_adapter_status_t s{};
      s.state = HA_NIM_ADAPTER_IS_DOWN;
      nim_adap_addr_union_t up = nim_ipv4_address(g_local);
      reply([&](NIM_message& m) { m.pack_remote_adapter_status(kNimVersion, &up, &s); });
    }
  }
}

}  // namespace

int main(int, char** argv) {
  const char* dir = std::getenv("HB_SOCKETDIR");
  std::string path = nim_comm_socket_name(dir ? dir : "/tmp", argv[0], ::getpid());
  nim_comm_status_t status;
  int error;
  NIM_comm comm(1, path.c_str(), status, error);
  if (status != NIM_COMM_STAT_OK) return 20;
  g_comm = &comm;
  handlers h;
  for (;;) {
    // Rebuilt on every pass because a handler may have opened g_udp since the last one. The 50 ms
    // timeout on the poll below bounds how long the timers wait when both sockets are quiet.
    pollfd fds[2] = {{comm.get_socket(), POLLIN, 0}, {g_udp, POLLIN, 0}};
    (void)::poll(fds, g_udp >= 0 ? 2 : 1, 50);
    // Hang-up and error count as readable, so that the read fails and the module ends instead of
    // spinning on a dead socket.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      NIM_message m(&comm, kNimMessageSize, &h);
      nim_msg_type_t type;
      nim_msg_version_t ver;
      if (m.read(type, ver) != NIM_MESSAGE_OK) return 0;  // the daemon went away
      m.handle_incoming_message();
    }
    // If open ran just above, fds[1] was not polled and its revents is still 0, so reading starts
    // with the next pass.
    if (g_udp >= 0 && (fds[1].revents & POLLIN)) {
      std::uint8_t buf[PACKET_MAX_SIZE + 64];
      // At most 64 datagrams per pass, so that a flood cannot keep the daemon's messages and the
      // timers waiting.
      for (int k = 0; k < 64; ++k) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(g_udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) break;
        ++g_rcvd;
        // Watched heartbeats end here, which spares the daemon a message for each one.
        if (g_monitoring && is_watched_heartbeat(buf, static_cast<std::size_t>(n))) {
          g_got_hb = true;
          continue;
        }
        reply([&](NIM_message& m) {
          m.pack_incoming_msg_IPv4(kNimVersion, &from, static_cast<int>(n), reinterpret_cast<char*>(buf));
        });
      }
    }
    // Runs after the UDP input, so that a heartbeat already read counts before the check that
    // would call it missed.
    run_timers();
  }
}

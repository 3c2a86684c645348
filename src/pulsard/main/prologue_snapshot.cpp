#include "pulsard/main/prologue_snapshot.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/halt_action.h"

namespace {

std::mutex g_mutex;
// Under g_mutex. Made once and never freed: a detached logging thread may still copy
// it while the process's exit runs the static destructors.
prologue_snapshot* g_published = nullptr;
bool g_published_once = false;  // main thread
constexpr std::chrono::milliseconds kPublishEvery{100};

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

void copy_group(const GSid_array& from, GSid_array& to) {
  const int count = GSid_array_count(from);
  to.last_id = from.last_id;
  if (count > 0) std::memcpy(to.id, from.id, sizeof from.id[0] * static_cast<std::size_t>(count));
}

bool same_group(const GSid_array& a, const GSid_array& b) {
  if (a.last_id != b.last_id) return false;
  const int count = GSid_array_count(a);
  return count <= 0 || std::memcmp(a.id, b.id, sizeof a.id[0] * static_cast<std::size_t>(count)) == 0;
}

std::string dotted(std::uint32_t address) {
  in_addr a;
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

void fill_prologue_snapshot(const ProtocolEngine& engine, prologue_snapshot& s) {
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& st = engine.state(o);
    prologue_network& n = s.net[o];
    n.in_use = st.in_use != 0;
    n.adapter_control = engine.adapter_is_controlled(o);
    n.adapter_enabled = engine.adapter_is_enabled(o);
    std::memcpy(n.name, st.myself.name, sizeof n.name);
    n.name[sizeof n.name - 1] = '\0';
    n.address = st.myself.address;
    n.my_gid = st.my_gid;
    n.my_gstatus = st.my_gstatus;
    n.my_leader = st.my_leader;
    n.my_crown_prince = st.my_crown_prince;
    n.upstream = st.my_neighbor[EUpStream];
    n.downstream = st.my_neighbor[EDownStream];
    n.my_id = st.my_id;
    n.timing = static_cast<const offset_timing&>(st);
    // A group holds up to 2049 members: copied only when it changed.
    if (!same_group(st.my_group, n.my_group)) copy_group(st.my_group, n.my_group);
  }
  s.dw = engine.daemonwide();
  s.client_dms_expiration = client_dms_expiration;
}

void publish_prologue_snapshot(const ProtocolEngine& engine) {
  // Called on every wake of the main loop: under a stream of requests a copy each
  // time would cost the clients' rate, and a prologue needs no fresher state.
  static std::chrono::steady_clock::time_point last{};
  const auto now = std::chrono::steady_clock::now();
  if (g_published_once && now - last < kPublishEvery) return;
  // The main thread never waits here: a prologue being copied keeps the last state.
  std::unique_lock<std::mutex> lock(g_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  last = now;
  g_published_once = true;
  if (g_published == nullptr) g_published = new prologue_snapshot();
  fill_prologue_snapshot(engine, *g_published);
}

std::unique_ptr<prologue_snapshot> published_prologue_snapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_published == nullptr) return nullptr;
  return std::make_unique<prologue_snapshot>(*g_published);
}

void write_prologue_state(const prologue_snapshot& s) {
  for (int o = 0; o < kMaxOffsets; ++o) {
    const prologue_network& n = s.net[o];
    if (!n.adapter_control) {
      if (n.in_use) pulsar_imsg(618, prog(), static_cast<long>(o), static_cast<long>(o));
    } else {
      pulsar_imsg(587, prog(), static_cast<long>(o), static_cast<long>(o), n.name, dotted(n.address).c_str());
    }
  }
  for (int o = 0; o < kMaxOffsets; ++o) {
    const prologue_network& n = s.net[o];
    if (n.adapter_control && !n.adapter_enabled) pulsar_imsg(620, prog(), static_cast<long>(o), static_cast<long>(o));
  }
  for (int o = 0; o < kMaxOffsets; ++o) {
    const prologue_network& n = s.net[o];
    if (!n.adapter_enabled) continue;
    // The id rings are shared with every thread: each text is copied out under the
    // ring's lock, before another thread's calls can overwrite it.
    const std::string gid = print_GSgid_copy(n.my_gid);
    const std::string leader = print_GSid_copy(n.my_leader);
    const std::string successor = print_GSid_copy(n.my_crown_prince);
    const std::string up = print_GSid_copy(n.upstream);
    const std::string down = print_GSid_copy(n.downstream);
    const std::string me = print_GSid_copy(n.my_id);
    pulsar_imsg(922, prog(), static_cast<long>(o), gid.c_str(), n.my_gstatus == Hb_Group_Stable ? "Stable" : "Unstable",
                leader.c_str(), successor.c_str(), up.c_str(), down.c_str(), me.c_str());
    pulsar_imsg(553, prog(), static_cast<long>(o));
    print_group(n.my_group);
    print_per_offset_tunables(o, n.timing);
  }
  pulsar_imsg(916, prog());
  print_daemonwide_time_intervals(s.dw, dms_engaged.load(), s.client_dms_expiration, haltOS_set_mode(-1));
}

/*
 * Turns protocol values into text and sends it to the service log through numbered messages.
 * Identifiers are formatted into one of two locked rings of buffers, one for adapters and one for
 * groups. Intervals pass through print_time, which the two interval blocks call line by line.
 * Memory dumps are cut into 16-byte pieces, each formatted on the caller's stack before it is
 * logged.
 */
#include "pulsard/log/log_dump.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/hb_time.h"

namespace {

// next names the slot written last; it moves on before each write, so after 7 it returns to 0 and
// the oldest text is replaced.
struct id_ring {
  std::mutex mutex;
  char text[8][56];
  int next = 0;
};
id_ring g_gsid;
id_ring g_gsgid;
std::atomic<hardware_address_fn> g_hw{nullptr};

// The caller holds the ring's mutex. The first word is taken as an address already in network byte
// order; the second is padded with blanks to eight places, so 0x1f shows six blanks before "1f".
// The longest text, 28 characters, fits the 56-byte slot.
const char* format_id_locked(id_ring& ring, const GSid_t& id) {
  ring.next = (ring.next + 1) % 8;
  char* out = ring.text[ring.next];
  in_addr a;
  a.s_addr = id.w[0];
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  std::snprintf(out, 56, "(%s:0x%8x)", dotted, id.w[1]);
  return out;
}

const char* format_id(id_ring& ring, const GSid_t& id) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return format_id_locked(ring, id);
}

std::string format_id_copy(id_ring& ring, const GSid_t& id) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return format_id_locked(ring, id);
}

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

}  // namespace

const char* print_GSid(const GSid_t& id) { return format_id(g_gsid, id); }
const char* print_GSgid(const GSgid_t& gid) { return format_id(g_gsgid, gid); }
std::string print_GSid_copy(const GSid_t& id) { return format_id_copy(g_gsid, id); }
std::string print_GSgid_copy(const GSgid_t& gid) { return format_id_copy(g_gsgid, gid); }

void print_time(const char* label, const timeval& tv) {
  // One reserved seconds value marks an interval without end. Otherwise microseconds are truncated
  // to milliseconds, so 250999 gives 250.
  if (tv.tv_sec == kNeverSeconds)
    pulsar_imsg(682, prog(), log_current_offset(), label);
  else
    pulsar_imsg(917, prog(), log_current_offset(), label, static_cast<long>(tv.tv_sec),
                static_cast<long>(tv.tv_usec / 1000));
}

namespace {

// The list's line feeds go with its members: 612 has a level of its own, and under
// it the members would run into the line that follows the list.
void group_line_feed() {
  if (should_send_log_message_to_sh_Q())
    print_imsg_log_thread(612);
  else
    print_imsg(612);
}

}  // namespace

void print_group(const GSid_array& list) {
  // The level is tested once for the whole list, so a suppressed list leaves no stray line feeds
  // behind.
  if (!message_is_logged(616, print_info_level.load())) return;
  int count = GSid_array_count(list);
  for (int i = 0; i < count; ++i) {
    pulsar_imsg(616, static_cast<long>(i), print_GSid(list.id[i]));
    if (i % 2 == 1) group_line_feed();
  }
  // With five members, feeds follow indexes 1 and 3, and this one ends the line holding index 4.
  // An empty list writes nothing.
  if (count % 2 == 1) group_line_feed();
}

void set_hardware_address_source(hardware_address_fn fn) { g_hw.store(fn); }

void print_group_and_HW_address(const GSid_array& list) {
  int count = GSid_array_count(list);
  hardware_address_fn hw = g_hw.load();
  for (int i = 0; i < count; ++i) {
    // The source takes a non-const pointer, so it gets a copy of the word and cannot change the
    // caller's list through it.
    unsigned long addr = list.id[i].w[0];
    pulsar_imsg(810, static_cast<long>(i), print_GSid(list.id[i]), hw ? hw(&addr) : "[arp entry not found]");
  }
}

// n must not exceed 16. Missing bytes become two blanks each, so the text column starts at the
// same place on a short last line. A full line takes 36 characters of hex, 2 for blank and bar, 16
// of text, then bar, line feed and terminator: 57 of the 96.
void format_dump_line(const unsigned char* p, int n, char out[96]) {
  int pos = 0;
  for (int g = 0; g < 4; ++g) {
    out[pos++] = ' ';
    for (int b = 0; b < 4; ++b) {
      int i = g * 4 + b;
      if (i < n)
        pos += std::snprintf(out + pos, 96 - static_cast<std::size_t>(pos), "%02X", p[i]);
      else {
        out[pos++] = ' ';
        out[pos++] = ' ';
      }
    }
  }
  out[pos++] = ' ';
  out[pos++] = '|';
  for (int i = 0; i < n; ++i) out[pos++] = std::isprint(p[i]) ? static_cast<char>(p[i]) : '.';
  out[pos++] = '|';
  out[pos++] = '\n';
  out[pos] = '\0';
}

void log_dump_mem(const void* start, int length) {
  const auto* p = static_cast<const unsigned char*>(start);
  for (int off = 0; off < length; off += 16) {
    char line[96];
    // A length of 20 gives one line of 16 bytes and one of 4.
    format_dump_line(p + off, length - off < 16 ? length - off : 16, line);
    pulsar_imsg(813, prog(), log_current_offset(), line);
  }
}

void print_per_offset_tunables(int o, const offset_timing& t) {
  pulsar_imsg(730, prog(), static_cast<long>(o), static_cast<long>(o));
  print_time("HEARTBEAT Send Interval\t", t.Thbeat_send_interval);
  print_time("Group Stability Interval\t", t.Tunstable_interval);
  print_time("If Unstable Set NCT Interval\t", t.TifUnstableSetNCT_interval);
  print_time("JOIN Interval\t\t\t", t.Tjoin_interval);
  print_time("PTC_ACK Interval\t\t", t.Tptcack_interval);
  print_time("COMMIT_ACK Interval\t\t", t.Tcommitack_interval);
  print_time("COMMIT Interval\t\t", t.Tcommit_interval);
  print_time("PPROCLAIM Interval\t\t", t.Tproclaim_interval);
  print_time("NODE_CONNECTIVITY Interval\t", t.Tnodeconnectivity_interval);
  print_time("GROUP_CONNECTIVITY Interval\t", t.Tgroupconnectivity_interval);
  pulsar_imsg(697, prog(), static_cast<long>(o), t.FIBRILLATE);
  pulsar_imsg(734, prog(), static_cast<long>(o), static_cast<long>(t.MAX_PTC_RETRY),
              static_cast<long>(t.MAX_COMMIT_RETRY), static_cast<long>(t.MAX_ACK_RETRY));
}

void print_daemonwide_time_intervals(const daemonwide_timing& d, bool dms_enabled, const timeval& client_dms_expiration,
                                     int halt_mode) {
  pulsar_imsg(731, prog(), log_current_offset());
  print_time("Node Reachability Interval\t", d.Tnodereachability_interval);
  print_time("Refresh Quiesce Interval\t", d.Trefresh_quiesce_interval);
  print_time("Refresh Propagation Interval\t", d.Trefresh_propagate_interval);
  print_time("Node Stability Interval\t\t", d.Tnode_unstable_interval);
  print_time("Default Node Stability Interval\t", d.Tdefault_node_unstable_interval);
  // Without the switch the block ends after message 761, and client_dms_expiration and halt_mode
  // are not used.
  if (!dms_enabled) {
    pulsar_imsg(761, prog(), log_current_offset());
    return;
  }
  pulsar_imsg(760, prog(), log_current_offset());
  print_time("Dead Man Switch Reset Interval\t", d.TdmsResetInterval);
  print_time("Dead Man Switch Expiration Interval\t", d.TdmsExpireInterval);
  print_time("Dead Man Switch Client Expiration Interval\t", client_dms_expiration);
  pulsar_imsg(908, prog(), log_current_offset(), halt_mode);
}

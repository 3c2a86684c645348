// What a service-log prologue says of the protocol state: the local adapter, the group
// and the intervals of each network, and the daemon-wide intervals.
//
// That state is the main thread's and the prologue may be written by the logging
// thread (or by any thread that brings the log to its limit). So the main thread
// publishes a copy as its loop waits for input, at most every 100 ms, under a lock it
// only tries (it never waits for a reader; a busy lock leaves the last copy, the next
// wait refreshes it), and a prologue written on another thread formats from a copy of
// that copy: at most about a second old. On the main thread the prologue reads the
// engine directly.
#pragma once

#include <sys/time.h>

#include <memory>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"
#include "hb_common/types/hb_basic_types.h"
#include "pulsard/membership/server_state.h"
#include "pulsard/protocol/intervals.h"

class ProtocolEngine;

struct prologue_network {
  bool in_use = false;
  bool adapter_control = false;
  bool adapter_enabled = false;
  char name[18] = {};
  std::uint32_t address = 0;
  GSgid_t my_gid{};
  Hb_Group_Status my_gstatus{};
  GSid_t my_leader{};
  GSid_t my_crown_prince{};
  GSid_t upstream{};
  GSid_t downstream{};
  GSid_t my_id{};
  offset_timing timing{};
  GSid_array my_group{};
};

struct prologue_snapshot {
  prologue_network net[kMaxOffsets];
  daemonwide_timing dw{};
  timeval client_dms_expiration{};
};

// Copies the engine's state into s (the group lists only where they changed). Main
// thread.
void fill_prologue_snapshot(const ProtocolEngine& engine, prologue_snapshot& s);

// Main thread, as its loop waits for input and at start: refreshes the published copy
// (at most every 100 ms), unless a reader holds it right now.
void publish_prologue_snapshot(const ProtocolEngine& engine);

// A copy of the published state; null before the first publication. Any thread.
std::unique_ptr<prologue_snapshot> published_prologue_snapshot();

// Prologue steps after the node lists: the local adapters (618, 587, 620), per enabled
// network its group (922, 553 and the members) and intervals, 916 when interoperability
// is on, and the daemon-wide intervals.
void write_prologue_state(const prologue_snapshot& s);

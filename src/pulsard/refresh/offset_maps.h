// Which network of one machines list is which network of the other.
//
// A network keeps its identity across two lists by its name alone: the network named
// N at old offset o and at new offset n is the same network, whatever else changed.
// Names are of the same base when their parts before the last "_" are equal (the
// whole name without one); adapters move ("slide") only between networks of one base.
// Main thread only.
#pragma once

#include "pulsard/config/machines_config.h"

struct offset_maps {
  int old_offsets[kMaxNetworks];                // by new offset: old offset, -1 = added network
  int new_offsets[kMaxNetworks];                // by old offset: new offset, -1 = none
  bool is_original_network_deleted[kMaxNetworks];  // by old offset: the refresh removed it

  offset_maps() { reset(); }
  // Every map -1, no network deleted.
  void reset();
  // For every new offset with a name, the first old offset 0..47 with the same
  // non-empty name.
  void fill_old_offsets(const char (&old_names)[kMaxNetworks][kNetNameLen],
                        const char (&new_names)[kMaxNetworks][kNetNameLen]);

  int old_offset_of_new_network(int n) const { return valid(n) ? old_offsets[n] : -1; }
  int new_offset_of_old_network(int o) const { return valid(o) ? new_offsets[o] : -1; }
  // Deleted: marked so, or in use (old_in_use) without a new offset.
  bool is_old_network_deleted(int o, bool old_in_use) const;
  // Its new offset differs from o (also for -1: callers test deletion first).
  bool has_old_network_slid(int o) const { return new_offset_of_old_network(o) != o; }
  static bool valid(int o) { return o >= 0 && o < kMaxNetworks; }
};

bool was_old_network_defined(const char (&old_names)[kMaxNetworks][kNetNameLen], int o);
bool is_new_network_added(const offset_maps& m, const char (&new_names)[kMaxNetworks][kNetNameLen], int n);
// Base names equal.
bool same_base_net_name(const char* a, const char* b);

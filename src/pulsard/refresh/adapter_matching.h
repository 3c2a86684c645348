// Matching the adapters of the machines list in force with those of a new one: for
// every adapter whether it stayed, disappeared, appeared, was replaced, changed its
// address or slid to another network of the same base name.
//
// The passes work on the three refresh tables only (the list in force by its
// offsets, the new list under those same offsets, the new list by its own offsets)
// and the offset maps; they re-flag entries and add to the list in force, never
// remove. They write the refresh's numbered messages and error-log entries. Main
// thread only.
#pragma once

#include "pulsard/config/machines_config.h"
#include "pulsard/refresh/offset_maps.h"
#include "pulsard/refresh/refresh_tables.h"

struct adapter_matching {
  refr_adapter_table& current;     // the list in force (by old offset); gains ADDED entries
  refr_adapter_table& new_by_old;  // the new list under the old offsets (added networks left out)
  refr_adapter_table& new_by_new;  // the new list by its own offsets
  const offset_maps& maps;
  const char (&old_names)[kMaxNetworks][kNetNameLen];
  const char (&new_names)[kMaxNetworks][kNetNameLen];
  const bool* old_in_use;  // 48 entries: the old offset is in use
  const bool* old_is_ip;   // 48 entries: the old offset is an IP network
  bool migration = false;  // the new list asks for a migration refresh
  // Results, only ever set.
  bool any_refresh_topology_change = false;
  bool any_adapter_slide = false;

  // The first pass: every entry of the list in force against the same node's entry on
  // the same network of the new list; new adapters of kept networks added as ADDED.
  void fill_adapter_config_t_flag_initially();
  // The second pass: adapters whose interface moved to another network of the same
  // base name become SLID (the source entry gets slid_src_flag); what stays
  // MAYBE_SLID is resolved; the adapters of added networks are matched likewise.
  void fill_adapter_config_t_flag_with_slides();
  // Both passes in order.
  void fill_adapter_config_t_flag() {
    fill_adapter_config_t_flag_initially();
    fill_adapter_config_t_flag_with_slides();
  }
  // from_in_group and to_in_group of slid entries and of the entries they left, from
  // the adapter_in_grp marks the caller made.
  void compute_from_in_group();

 private:
  void discard_unnamed(int old_offset, const refr_adapter& n);
  void take_slide(refr_adapter& e, refr_adapter& s, int from, int to, const refr_adapter& n, bool to_new_network);
};

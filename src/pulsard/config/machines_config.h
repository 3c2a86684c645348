// What one read of the machines list produces (the "new" configuration), and the
// daemon-wide settings the reader keeps between reads.
//
// The staging area is written only by read_machines and taken over by the refresh and
// start-up code when the read returned 0. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pulsard/config/adapter_config.h"
#include "pulsard/config/ts_tunables.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/node_bitmap.h"
#include "hb_common/util/nim_tables.h"

inline constexpr int kNetNameLen = 48;
inline constexpr int kNetTypeLen = 16;
inline constexpr int kNetParametersLen = 64;
inline constexpr int kNimPathnameLen = 128;

struct machines_config {
  unsigned long newInstance = 0;
  unsigned long configId = 0;
  ts_tunables tunables{};
  char netname[kMaxNetworks][kNetNameLen] = {};
  char nettype[kMaxNetworks][kNetTypeLen] = {};
  char netparameters[kMaxNetworks][kNetParametersLen] = {};
  char nim_pathname[kMaxNetworks][kNimPathnameLen] = {};
  int net_src_routing_enabled[kMaxNetworks] = {};
  int net_broadcast_enabled[kMaxNetworks] = {};
  // Per offset the service addresses: {address, owner node or -1}.
  std::unique_ptr<GSid_array[]> service_list{new GSid_array[kMaxNetworks]};
  adapter_info_array_t configuration;
  int offsets_in_use = 0;
  // The list named more networks than the reader takes; the rest were ignored.
  bool networks_over_limit = false;
  node_bitmap refresh_nodes_map{};
  nim_adapter nim_types{kNimAdapterEntries};
  nim_local_adapter nim_locals{kNimLocalAdapterEntries};
  int security_state = 0;  // daemon packet authentication: 0 off, 1 on
  bool security_error_at_refresh = false;

  machines_config();
  // The staging area as a refresh starts it: tunables not given, tables empty, names,
  // types, parameters and paths cleared, source routing and broadcast on.
  void reset();
};

// Daemon-wide state the reader reads and changes in place.
struct machines_reader_state {
  unsigned long machinesId = 0;     // configuration id in force
  unsigned long machinesIdTmp = 0;  // the id just read
  unsigned long machinesInst = 0;   // configuration instance in force
  realm tsRealm = realm::FELK;
  Environment tsEnvironment = Environment::SCAFFOLD;
  short my_node_number = -1;
  long NORQActiveVer = 0;
  int interop_enabled = 0;
  int LE_mode = 0;
  int previous_LE_mode = 0;
  bool is_migration_refresh = false;
  bool unlink_flag = false;  // option -u: remove the file once opened
  std::string machlist;      // path of the file last opened
  long pending_diff_instance = -2;  // a different-instance notice waiting for clients; -2 none
};

// Who the daemon is: node id, cluster, node number, host names, and from that
// its domain modes (peer domain, management control point, managed node); its
// working directories. Start-up steps 10, 13 and 16; main thread.
#pragma once

#include <cstdint>
#include <string>

extern std::uint64_t node_ID;
extern std::string str_node_ID;                // "0x%016llx"
extern int str_node_ID_LOCALHOST_len_diff;     // length of str_node_ID minus that of "LOCALHOST", >= 0
extern int node_number_SR;
extern std::string str_node_number_SR;
extern std::string cluster_id;
extern std::string cluster_name;               // "IW": in no cluster
extern std::uint64_t internal_cluster_id;
extern std::string local_node_names[2];        // the host name and its short form ("" when no dot)
extern std::string pd_name_sub;                // "<host name>"

// Creates the lock, socket and log directories when missing (mode 0755); a
// failure other than EEXIST is a system-call error and ends the daemon.
void mk_mc_dirs();
// Reads the identity, sets the mode bits, starts tracing (trc_enable) and
// writes the start-up trace record; ffdc_rc is the first-failure library's
// start result.
void env_set(int ffdc_rc);
void env_load();

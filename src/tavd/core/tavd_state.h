// The daemon's state word and start-up values. Owned by the main thread: only
// the control loop and the callbacks it runs change them (the security
// thread never touches them).
#pragma once

#include <cstdint>
#include <string>

extern std::uint32_t tavd_flags;

enum : std::uint32_t {
  TAVD_F_PEER_DOMAIN = 0x1,          // the node is in a peer domain
  TAVD_F_MGMT_CP = 0x2,              // this node is a management control point
  TAVD_F_MANAGED = 0x4,              // this node is a managed node
  TAVD_F_TCP = 0x8,                  // TCP client connections accepted
  TAVD_F_STOP_NORMAL = 0x20,
  TAVD_F_STOP_FORCED = 0x40,
  TAVD_F_IMMED_OBSV = 0x80,          // immediate variable observation pending
  TAVD_F_AWAKE_Q = 0x100,            // the awake queue holds entries
  TAVD_F_QRY_AWAKE_Q = 0x200,        // the query awake queue holds entries
  TAVD_F_JOINED = 0x400,             // joined the peer group
  TAVD_F_GS_CONNECTED = 0x800,       // connected to rudor adururer
  TAVD_F_COMM_ENABLED = 0x1000,      // all listening sockets made
  TAVD_F_SEC_THREAD = 0x80000,       // the security thread runs
  TAVD_F_TIMES_FROZEN = 0x100000,    // resource-use interval frozen (tavtimes b)
  TAVD_F_WORK_DUE = 0x200000,        // work is due: skip the next select() wait
  TAVD_F_MSG_REQUIRED = 0x1000000,   // message authentication policy Required
  TAVD_F_MSG_DISABLED = 0x2000000,   // message authentication policy Disabled
  TAVD_F_PEER_SEC_REQUIRED = 0x8000000,
  TAVD_F_PEER_SEC_DISABLED = 0x10000000,
};

extern std::string peer_group_name;     // "tav_peers"
extern double redir_delay_SR;           // seconds, 1.0
extern int shm_alloc_size;              // pages, 0
extern int pci_reserved_udp_soc;        // -1 when none
extern std::uint64_t loop_count;
extern std::uint8_t* daemon_locale_info;  // the daemon's kz_pmsg_locale_info record
extern std::uint32_t daemon_locale_info_len;
extern int opctl_socket;                // the controller's socket, -1 when none

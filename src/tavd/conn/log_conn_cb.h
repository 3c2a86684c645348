// log_conn_cb: one client session of the daemon (or one logical connection
// of a peer daemon, descriptor -1). Allocated zeroed by the connection layer,
// named by its index in idxctrl_log_conn_cb and a unique sequence number
// wherever another thread or node refers to it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "platform/kz_sec/kz_sec.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/stream_io.h"
#include "tavd/alloc/xmit.h"
#include "tavd/core/dispatch.h"

struct client_usage;

inline constexpr std::uint32_t kEyeLccb = 0x4C434342;  // 'LCCB'

// Flag bits of lccb_flags.
enum : std::uint32_t {
  LCCB_REMOTE = 0x1,           // a TCP client
  LCCB_ON_RSP_QUEUE = 0x2,     // on the response queue of this pass
  LCCB_ON_DELAYED_Q = 0x4,     // on the delayed-response queue (output blocked)
  LCCB_CLOSED_ON_RSP_Q = 0x8,  // closed while on the response queue: the send step frees it
  LCCB_CLOSE_AFTER_RSP = 0x10, // close once the queued responses are written; ignore input
  LCCB_SIGNING = 0x20,         // message signing in force
  LCCB_PROTECT_ASKED = 0x40,   // the security context asks for protection (until the check)
  LCCB_SEC_PENDING = 0x80,     // a request of this session is with the security thread
  LCCB_SCOPE_LOCAL = 0x20000000,
  LCCB_SCOPE_SR = 0x40000000,
  LCCB_SCOPE_DM = 0x80000000,
  LCCB_SCOPE_BITS = 0xE0000000,
};

// Signature reading states.
enum : std::uint16_t { SIG_EXPECT = 0, SIG_FIRST_HEAD = 1, SIG_FIRST_BODY = 2, SIG_SECOND_BODY = 3, SIG_NONE = 4 };

struct log_conn_cb {
  log_conn_cb* dq_next;  // delayed-response queue
  log_conn_cb* dq_prev;
  std::uint32_t eye;
  std::uint32_t lccb_flags;
  int lccb_fd;                     // -1 for a peer's logical connection
  std::uint32_t lccb_ipaddr;       // TCP client's IPv4 address, network order
  std::uint16_t lccb_index;
  std::uint32_t lccb_seq;
  std::uint32_t lccb_expected_seq;  // next command group
  std::uint32_t lccb_rsp_seq;       // last response group
  std::uint16_t lccb_session_state;
  std::uint16_t lccb_version;       // 0 until known
  ctb_list lccb_reg_ctbs;           // event-registration tracking blocks
  ctb_list lccb_ctbs;               // other tracking blocks
  // signature reading
  std::uint8_t* sig_buf;
  std::uint16_t sig_buf_size;
  std::uint16_t sig_second_off;
  std::uint16_t sig_step_read;
  std::uint16_t sig_state;
  std::uint16_t sig_len1;
  std::uint16_t sig_len2;
  std::uint32_t sig_total_read;    // bytes of both blocks read so far
  // message reading
  stream_in lccb_in;
  bool lccb_needs_conversion;
  // output
  xcb_list lccb_send_list;
  xmit_cb* lccb_open_rsp;           // the open response group
  std::uint8_t lccb_rsp_arch;       // byte order of its records
  // session
  std::uint32_t lccb_options;
  std::uint32_t lccb_client_start;
  std::uint32_t lccb_client_words[6];  // record words 60, 64, 72, 76, 80, 84
  std::uint32_t lccb_client_pid;
  // The kernel's credentials of a local client (SO_PEERCRED, read once at
  // accept: they are those of its connect() and never change).
  bool lccb_have_peer_cred;
  std::uint32_t lccb_peer_uid;
  std::uint32_t lccb_peer_gid;
  sec_context_t lccb_sec_ctx;
  std::uint8_t* lccb_identity;      // identity record
  std::uint32_t lccb_identity_len;
  char* lccb_client_string;
  std::uint8_t* lccb_locale_info;   // copy of the client's locale record
  std::uint32_t lccb_locale_info_len;
  kz_pmsg_locale_t lccb_locale;
  int lccb_domain;                  // index of the scope's domain record, -1 local
  std::string* lccb_node_name;      // this node's name in the session's scope
  std::uint32_t lccb_methods;       // mechanism agreed (for status and tests)
  std::int64_t lccb_started;        // when the session was accepted (monotonic milliseconds)
  client_usage* lccb_usage;         // its share of the daemon (tavd/limits), none for a peer
  dispatch_due lccb_next_group;     // its next group, once answered
};

// The session at an index whose sequence number is still seq, or null.
log_conn_cb* lccb_lookup(std::uint16_t index, std::uint32_t seq);

// The delayed-response queue: sessions whose output is blocked (flag bit 2).
extern log_conn_cb* delayed_rsp_head;
void delayed_rsp_add(log_conn_cb* s);
void delayed_rsp_remove(log_conn_cb* s);

// Records exchanged between the subsystem controller and the daemons it runs.
//
// Every record is packed without gaps, integers in the host's byte order (the
// controller and its daemons always share one machine), and the sizes are the
// same on 32-bit and 64-bit builds; the static_asserts below hold them there.
// The trailing one-byte pads keep the historical record sizes (356 and 100).
#pragma once

#include <cstdint>

namespace opctl_wire {
constexpr int kRetAddrSize = 110;  // family (2) + path (108)
constexpr int kRetAddrPathSize = 108;
}  // namespace opctl_wire

#pragma pack(push, 1)

// Where a daemon sends its replies: a UNIX-domain socket address.
struct opctl_retaddr {
  uint16_t sun_family;  // AF_UNIX
  char sun_path[opctl_wire::kRetAddrPathSize];
};

// Header of every request and reply (118 bytes).
struct opctlhdr {
  opctl_retaddr retaddr;  // reply socket of the controller
  char pad[4];            // request token chosen by the controller, echoed in every reply
  uint16_t dversion;      // record version (OPCTL_DVERSION)
  uint16_t cont;          // replies: 0 final, 1 informational, 2 status
};

// The request proper (38 bytes).
struct subreq {
  int16_t object;  // 17: a subsystem
  int16_t action;  // 1 stop, 2 status, 4 trace, 5 refresh, >255 numbered request
  int16_t parm1;
  int16_t parm2;
  char objname[30];
};

// A request as a daemon receives it (156 bytes); data text may follow.
struct opctlreq {
  opctlhdr hdr;
  subreq req;
};

// The answer part of a reply (356 bytes).
struct svrreply {
  int16_t rtncode;
  int16_t objtype;
  char objtext[65];
  char objname[30];
  char rtnmsg[256];
  char pad_;
};

// A reply to a request (474 bytes; rtnmsg at offset 217).
struct opctlrep {
  opctlhdr hdr;
  svrreply reply;
};

// One status line (100 bytes).
struct statcode {
  int16_t objtype;  // 17 for a subsystem entry
  int16_t status;   // OPCTL_ST_*
  char objtext[65];
  char objname[30];
  char pad_;
};

constexpr int OPCTL_STATREP_MAX = 80;

// A status report: header and n entries (118 + 100 * n bytes, n at most 80),
// read from a buffer of the caller's size.
struct statrep {
  opctlhdr hdr;
  statcode entries[1];
};

#pragma pack(pop)

static_assert(sizeof(opctl_retaddr) == 110);
static_assert(sizeof(opctlhdr) == 118);
static_assert(sizeof(subreq) == 38);
static_assert(sizeof(opctlreq) == 156);
static_assert(sizeof(svrreply) == 356);
static_assert(sizeof(opctlrep) == 474);
static_assert(__builtin_offsetof(opctlrep, reply.rtnmsg) == 217);
static_assert(sizeof(statcode) == 100);
static_assert(sizeof(statrep) == 118 + 100);

constexpr int OPCTL_HDR_SIZE = 118;
constexpr int OPCTL_REQ_SIZE = 156;
constexpr int OPCTL_REP_SIZE = 474;
// A final or informational reply carries the header, the fixed fields and the
// message with its terminator.
constexpr int OPCTL_REP_FIXED = 218;
constexpr int OPCTL_STATCODE_SIZE = 100;
// The largest status report: header and 80 entries.
constexpr int OPCTL_STATREP_BYTES = OPCTL_HDR_SIZE + OPCTL_STATCODE_SIZE * OPCTL_STATREP_MAX;

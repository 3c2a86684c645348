// The client identity record of a command group (daemon to manager): who asked
// for the commands, as the monitoring daemon knows it. Word 8 (offset 32) of a
// group header holds the record's offset from the message start, or 0xFFFFFFFF
// when the group carries none (the daemon's own groups). Any thread.
//
// Record (byte order of the stream, like every other field):
//    0 u32 record length, a multiple of 8, at most kMaxIdentityRecord
//    4 u16 version 1 (a reader takes no other)
//    6 u16 flags: bit 0 uid and gid are the kernel's credentials of the
//          client's local connection (SO_PEERCRED); bit 1 the command came
//          from a peer node's daemon, which vouched for the identity
//    8 u32 uid (0xFFFFFFFF unknown)
//   12 u32 gid (0xFFFFFFFF unknown)
//   16 u16 length n of the network identity text with its NUL, 2..kMaxIdentityText
//   18 u16 reserved (0)
//   20 n bytes the network identity as the daemon's ACL check names it
//          ("user@0x<node id>" for this node, "user@host", or a host), with
//          exactly one NUL, at its end
// then zeros up to the record length.
//
// Only the daemon fills uid and gid, and only from the kernel; a client never
// states them. A reader that finds anything out of bounds takes it as no
// identity (never as a partial one).
#pragma once

#include <cstdint>
#include <string>

#include "proto/rm_stream/rm_view.h"

namespace rmp {

inline constexpr std::uint16_t kIdentityVersion = 1;
inline constexpr std::size_t kIdentityFixed = 20;
inline constexpr std::size_t kMaxIdentityText = 256;  // with the NUL
inline constexpr std::size_t kMaxIdentityRecord = 280;
inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

enum : std::uint16_t {
  kIdentityKernelCreds = 0x1,
  kIdentityFromPeer = 0x2,
};

struct ClientIdentity {
  std::uint16_t flags = 0;
  std::uint32_t uid = kNoId;
  std::uint32_t gid = kNoId;
  std::string network;  // never empty in a record that was read

  // The super-user: uid 0 as the kernel gave it (on this node, or on a peer
  // node whose daemon vouched for it).
  bool is_root() const { return (flags & kIdentityKernelCreds) && uid == 0; }
};

// The record of an identity; empty when the identity cannot be written (no
// text, or a text longer than kMaxIdentityText - 1 bytes or holding a NUL).
Bytes make_client_identity(const ClientIdentity& id, ByteOrder order = kHostOrder);

enum class IdentityRead {
  kNone,       // word 8 says the group carries no identity
  kOk,         // *out holds it
  kMalformed,  // the word or the record is wrong: no identity either
};
// The identity a command group names through its word 8, read with every bound
// checked against the message.
IdentityRead read_client_identity(const View& msg, ClientIdentity* out);

}  // namespace rmp

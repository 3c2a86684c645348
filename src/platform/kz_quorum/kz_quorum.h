// libkz_quorum: the state value of the outside quorum group (the provider of
// the group writes it, the domain manager's quorum subscriber reads it).
//
// The record (32 bytes, as it travels: big-endian):
//    0 4 bytes "KZQM"
//    4 u32 version 1
//    8 u32 quorum state: KZQM_HAS_QUORUM 0, KZQM_PENDING_QUORUM 1, KZQM_NO_QUORUM 2
//   12 i32 the node number that owns the quorum (-1: none)
//   16 16 bytes reserved, zero
// Decisions of this library: the header text, version 1, big-endian on the
// wire; "readable" means host order. Every function is pure and thread-safe.
#pragma once

#include <cstdint>

enum kz_quorum_state { KZQM_HAS_QUORUM = 0, KZQM_PENDING_QUORUM = 1, KZQM_NO_QUORUM = 2 };

struct kz_quorum_group_state_value {
  char fixedhdr[4];
  std::uint32_t version;
  std::uint32_t quorumstate;
  std::int32_t ownernode;
  unsigned char reserved[16];
};
static_assert(sizeof(kz_quorum_group_state_value) == 32);

#define KZQM_FIXED_HEADER "KZQM"
#define KZQM_VERSION 1u

// 1 when `value` is exactly a well-formed record of `length` bytes (header,
// version, a known state, an owner of -1 or more, reserved bytes zero), else 0.
int KZQM_valid_group_state_value(const void* value, unsigned length);
// Converts a copy of a valid record from the wire's order to host order, in place.
void KZQM_convert_to_readable_group_state(kz_quorum_group_state_value* copy);
// Writes a record in the wire's order (for the group's provider and tests).
void KZQM_make_group_state_value(kz_quorum_state state, std::int32_t owner, kz_quorum_group_state_value* out);

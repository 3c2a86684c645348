// The priority order of group members.
//
// Members are compared by their defined (boot) addresses, never the current ones, so
// that an address takeover does not reorder the ring: the member with the greatest
// boot address has the highest priority, ties going to the newer instance. Addresses
// compare either as the raw words held in memory, taken as host unsigned integers
// (LE_mode 0), or as IPv4 numbers with the first octet most significant (LE_mode 1,
// the _LE forms). Every daemon of a cluster must use the same mode. The boot address
// of a current address comes from the lookup that the per-network state installs.
// Main thread only.
#pragma once

#include <cstdint>

#include "hb_common/types/adapter_id.h"

// 0: raw words; 1: numeric. Set when the machines list is read.
extern int LE_mode;

// The defined (boot) address of the adapter that currently has address, on the
// network being worked on; UNKNOWN_IP_ADDR when unknown.
using defined_addr_lookup_fn = std::uint32_t (*)(std::uint32_t address);

// Installs the lookup (null: every address is its own boot address). Start-up, main
// thread.
void set_defined_addr_lookup(defined_addr_lookup_fn fn);
std::uint32_t member_defined_addr(std::uint32_t address);

// -1, 0, 1 on two bare addresses.
int compare_ulong(std::uint32_t a, std::uint32_t b);
int compare_ulong_LE(std::uint32_t a, std::uint32_t b);

// g1 above g2: its boot address is greater, or both are equal and its instance is
// newer (id_instance_number_compare at least 1).
bool higher_priority(const GSid_t& g1, const GSid_t& g2);
bool higher_priority_LE(const GSid_t& g1, const GSid_t& g2);
// The same, and also true when both identifiers are equal in full.
bool higher_or_same_priority(const GSid_t& g1, const GSid_t& g2);
bool higher_or_same_priority_LE(const GSid_t& g1, const GSid_t& g2);
// -1, 0, 1 from the boot addresses alone.
int compare_priority(const GSid_t& id1, const GSid_t& id2);
int compare_priority_LE(const GSid_t& id1, const GSid_t& id2);

// A member with its boot address, for sorting.
struct defined_and_id {
  std::uint32_t defined;
  GSid_t id;
};
int defined_and_id_compare_funct(const defined_and_id& a, const defined_and_id& b);
int defined_and_id_compare_LE_funct(const defined_and_id& a, const defined_and_id& b);

// The forms above chosen by LE_mode.
int member_compare_addresses(std::uint32_t a, std::uint32_t b);
bool member_higher_priority(const GSid_t& g1, const GSid_t& g2);
bool member_higher_or_same_priority(const GSid_t& g1, const GSid_t& g2);

// The died-because-removed flag of adapter death notices to local clients.
//
// Bit 27 of an instance word is also the lowest bit of the subnet's host-bit count
// (bits 31..27), which the protocol needs to find an adapter's subnet and which peers
// read from every id they receive. So the flag lives only in what local clients get:
// every member list of an Hb_Death notice is a copy whose bit 27 is written one way
// or the other for every member (1: a configuration refresh removed the adapter; 0:
// it failed, was disabled or moved), and nothing the daemon keeps or sends to peers
// ever carries it. Clients take the incarnation without bit 27 in every event, so
// joins and deaths of one adapter still match. Main thread only.
#pragma once

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"

void set_died_because_removed_flag(GSid_t& id);
void set_died_because_removed_flag(GSid_array& group);
void clear_died_because_removed_flag(GSid_array& group);
// Whether a member of a client death list carries the flag.
bool has_died_because_removed_flag(const GSid_t& id);
// The client copy of a death list: list with bit 27 of every member set to removed.
void death_notice_copy(const GSid_array& list, bool removed, GSid_array& out);

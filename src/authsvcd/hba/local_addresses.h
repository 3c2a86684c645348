// This host's addresses for the credential checks, read from the kernel
// only when they may have changed: a routing socket subscribed to the
// kernel's link and address events tells of every change (and a lost event
// counts as one), so the list of up interfaces' addresses is read again
// after an address came, went or moved and an interface went up or down,
// and not for every request. Without the routing socket the list is read
// every time. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The local identities of sec_get_locid_list without name look-ups
// (kLocidNoLookup), as (type, text) in its order. 0, or its code.
int hba__local_addresses(std::vector<std::pair<std::uint32_t, std::string>> *out);

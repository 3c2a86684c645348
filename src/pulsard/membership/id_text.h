// Identifiers, addresses and member lists as text for log lines.
#pragma once

#include <cstdint>
#include <string>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"

// "10.1.2.3" from an address word in network order.
std::string address_text(std::uint32_t address);
// "10.1.2.3:0x40012345", the address and the instance word.
std::string gsid_text(const GSid_t& id);
// The members, one "gsid_text" per line, each line started with a tab.
std::string gsid_array_text(const GSid_array& a);

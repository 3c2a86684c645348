// Who made a condition, an event response or an association: its owner
// (rmcommon/owner/resource_owner.h), the uid the kernel gave the monitoring
// daemon for the client that defined it. Response commands run as root, so
// what a user made never steers root's responses: only root or the owner
// changes or undefines a resource, and a response runs only for conditions
// and associations of root or of its own owner. A row without an owner
// (kNoOwner) steers no response.
#pragma once

#include <cstdint>

#include "rmcommon/owner/resource_owner.h"

namespace reaction {

using rmcommon::add_owner_column;
using rmcommon::caller_owns;
using rmcommon::kNoOwner;
using rmcommon::kOwnerColumn;
using rmcommon::owner_in;
using rmcommon::owner_of;
using rmcommon::owner_of_caller;
using rmcommon::read_owner;

// Whether a condition or association of `owner` may run a response of
// `responseOwner`: root's may run any, another user's only that user's own.
bool may_drive(std::uint32_t owner, std::uint32_t responseOwner);

}  // namespace reaction

// Who made a condition, an event response or an association: the uid the
// kernel gave the monitoring daemon for the client that defined it. Response
// commands run as root, so what a user made never steers root's responses:
// only root or the owner changes or undefines a resource, and a response runs
// only for conditions and associations of root or of its own owner.
//
// The owner is kept in a column of the class's resource table that no
// attribute names (kOwnerColumn); a row made before the column existed has no
// owner (kNoOwner), which only root may change and which steers no response.
// Any thread (the table serialises its own use).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace reaction {

inline constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;
inline constexpr const char* kOwnerColumn = "OwnerUid";

// The owner a define by this caller records: 0 for root, the uid of a local
// caller as the kernel gave it, else kNoOwner (no identity, or a user of
// another node, whose uid means nothing here).
std::uint32_t owner_of_caller(const norq_rmf2v::RMResponse* rsp);
// Whether the caller may change or undefine what `owner` made: root, or the
// owner itself (never for kNoOwner).
bool caller_owns(const norq_rmf2v::RMResponse* rsp, std::uint32_t owner);
// Whether a condition or association of `owner` may run a response of
// `responseOwner`: root's may run any, another user's only that user's own.
bool may_drive(std::uint32_t owner, std::uint32_t responseOwner);

// Adds the owner column to a class's resource table when it lacks it (tables
// made before the column existed). Throws as the registry does.
void add_owner_column(norq_rmf2v::RMRccp* rccp);
// The owner of the row keyed by `handle`: kNoOwner without the row or the
// column. Throws on a registry failure.
std::uint32_t read_owner(norq_rmf::RMTable* t, const kz_resource_handle_t& handle);
// The owner of the resource `handle` of a class (kNoOwner also when its row
// cannot be read, or without the class).
std::uint32_t owner_in(norq_rmf2v::RMRccp* rccp, const kz_resource_handle_t& handle);
// The owner of resource `rcp` (kNoOwner also when its row cannot be read).
std::uint32_t owner_of(norq_rmf2v::RMRcp* rcp);
// Whether the caller may change or undefine resource `rcp`.
bool caller_owns(const norq_rmf2v::RMResponse* rsp, norq_rmf2v::RMRcp* rcp);

}  // namespace reaction

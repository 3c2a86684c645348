// Who made a resource: the uid the kernel gave the monitoring daemon for the
// client that defined it. Only root or the owner changes or undefines what a
// user made: an ACL grants a class, never another user's resources.
//
// The owner is kept in a column of the class's resource table that no
// attribute names (kOwnerColumn); a row made before the column existed has no
// owner (kNoOwner), which only root may change. Any thread (the table
// serialises its own use).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace rmcommon {

inline constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;
inline constexpr const char* kOwnerColumn = "OwnerUid";

// The owner a define by this caller records: 0 for root, the uid of a local
// caller as the kernel gave it, else kNoOwner (no identity, or a user of
// another node, whose uid means nothing here).
std::uint32_t owner_of_caller(const norq_rmf2v::RMResponse* rsp);
// Whether the caller may change or undefine what `owner` made: root, or the
// owner itself (never for kNoOwner).
bool caller_owns(const norq_rmf2v::RMResponse* rsp, std::uint32_t owner);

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

}  // namespace rmcommon

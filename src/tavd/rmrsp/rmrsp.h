// What the resource managers send the daemon: their notifications (ready, values
// changed, resources undefined or moved, match-set changes, segment full, status
// wanted) and their responses to the daemon's commands, turned into the states
// the daemon asked for (bound classes and resources, caching, monitoring, match
// sets) and into the clients' answers. Every offset, length and count of a
// manager's record is checked against the record before it is used; a manager's
// bytes never stop the daemon. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "tavd/rsrc/rsrc.h"

struct rsrc_mgr_ctrl;
struct rsrc_class_ctrl;

// ---- value updates (shared by the notifications and the responses)
// Stores a checked value into a variable (its previous value kept). False when the
// value does not fit its area (nothing changed).
bool update_attr_value(var_inst* v, std::uint32_t type, rmp::Slot slot, const rmp::View& area);
// One persistent (cached) or dynamic attribute value for an instance; 0 or 105.
int do_pattr_update(cached_pattr* c, std::uint32_t type, rmp::Slot slot, const rmp::View& area, var_inst** chain);
int do_dattr_obsv(rsrc_inst* ri, std::int32_t id, std::uint32_t type, rmp::Slot slot, const rmp::View& area,
                  var_inst** chain);

// The client's error detail of a manager's error area: its catalog message in the
// block's locale (the default text when the catalog has none), with its arguments.
std::vector<std::uint8_t> manager_ced(const cmd_trkng_blk* ctb, const rmp::ErrorArea& e);

// As a check that every handle is of the class (1 when one is not, else 0),
// and for a globalized class with a NodeIDs attribute in a configured peer
// domain, the node-carrying handles whose node is no node of the peer domain
// are dropped from the list (stale: logged 2610-218 with the class and their
// number).
int check_filter_rh(std::vector<kz_resource_handle_t>* handles, const rsrc_class_ctrl* cls);

void tavd_rmrsp_register();

/*
 * Fills the hooks and service pointers through which the daemon reaches class loading, ACLs,
 * command processing and response discarding, so it has to run before any of them is called.
 */
#include "tavd/qdef/register.h"

#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/qdef/local_routing.h"

namespace {

void free_class_parts(rsrc_class_ctrl* cls) {
  free_class_node_maps(cls);
  if (cls->class_acl) acl_free_acl(cls->class_acl);
  // Cleared so that a later call for the same class does not free the ACL twice.
  cls->class_acl = nullptr;
}

}  // namespace

void tavd_commands_register() {
  cdb_hooks.assign_class_nodes = [](std::uint16_t class_id) {
    assign_class_nodes(class_id);
    // Every globalized class loaded has its row of preferred nodes.
    update_mnpd_pnc_with_new_pd(0xFFFF);
  };
  cdb_hooks.acl_refresh = acl_refresh;
  cdb_hooks.free_class_parts = free_class_parts;
  acl_required_perms = cmd_required_perms;
  ctb_free_parts = cmd_free_ctb_parts;
  tavd_services.load_cdefs = load_cdefs;
  tavd_services.acl_refresh = acl_refresh;
  tavd_services.cdb_version_text = cdb_version_text;
  tavd_services.mcp_process_client_cmds = mcp_process_client_cmds;
  tavd_services.mcp_ignore_rsps = mcp_ignore_rsps;
  // Local routing is a fallback: a router installed earlier stays in place.
  if (!tavd_services.rtg_route_cmds) tavd_services.rtg_route_cmds = rtg_route_cmds_local;
}

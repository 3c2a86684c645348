/*
 * Ends what this daemon holds for a node dropped from the peer domain, and hands removals in other
 * domains to the hook that was installed before its own.
 */
#include "tavd/peercmd/node_removed.h"

#include "tavd/core/trace_points.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/response/response.h"

namespace {
void (*g_other_domains)(int, std::uint16_t, std::uint64_t) = nullptr;
}  // namespace

void pd_node_removed(int domain, std::uint16_t node, std::uint64_t node_id) {
  if (domain != DOMAIN_PEER) {
    // With no earlier hook, a removal in another domain is ignored.
    if (g_other_domains) g_other_domains(domain, node, node_id);
    return;
  }
  tavd_trace(TRC_PCI, 0, 43, "pci: node %u (0x%016llx) dropped from the peer domain\n", node,
             static_cast<unsigned long long>(node_id));
  reg_remove_node_rh_from_event_rsrc_list(DOMAIN_PEER, node, node_id, 0);
  pci_peer_recovery(DOMAIN_PEER, node, 1);
  pci_close_peer_conn(DOMAIN_PEER, node);
  forget_peer_link(DOMAIN_PEER, node);
  // The events and the answers of what failed for the node go out with the new table.
  mcp_complete_response_queue();
}

void pd_node_removed_register() {
  // Registering twice would save pd_node_removed as its own fallback, and a removal in another
  // domain would then call itself without end.
  if (dcfg_hooks.node_removed == pd_node_removed) return;
  g_other_domains = dcfg_hooks.node_removed;
  dcfg_hooks.node_removed = pd_node_removed;
}

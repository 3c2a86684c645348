// This daemon as node 1 (id 0x101) of the peer domain of nodes 1 to 3, with
// the nodes of a subdivided class assigned, and a local client in the
// peer-domain scope: where the registration tests start.
#pragma once

#include <cstdint>
#include <functional>

#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/peer/peer_links.h"
#include "tests/tavd/support/peer_node_table.h"

namespace kz::test {

// `edit` gives each node of the table its status; `cls` is the subdivided class.
inline void be_peer_node1(std::uint16_t cls, log_conn_cb* session, const std::function<void(dcfg_entry&)>& edit) {
  reset_domains_for_testing();
  reset_peer_links_for_testing();
  install_domain_table(DOMAIN_PEER, peer_node_table(3, edit));
  node_number_SR = 1;
  node_ID = 0x101;
  tavd_flags |= TAVD_F_PEER_DOMAIN;
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], cls);
  session->lccb_fd = 7;
  session->lccb_flags = LCCB_SCOPE_SR;
  session->lccb_domain = DOMAIN_PEER;
  session->lccb_version = 0x14;
}

}  // namespace kz::test

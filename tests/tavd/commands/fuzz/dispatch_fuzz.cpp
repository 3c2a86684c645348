// Fuzz target of the monitoring daemon's command dispatch: a command group as a
// client sends it after set-up, with the framing the session layer already
// checked, through validation, formatting, routing and the answers, with the test
// classes loaded. A hostile record must never reach one of the daemon's
// assertions. Input: byte 0 bit 0 ordered group, bit 1 a management-domain
// session (else local scope), bit 2 a client of the other byte order: the
// records are in that order and the group goes through the daemon's
// conversion (header, then records, as the connection layer calls it) before
// its framing is checked; then the records, each starting with its length (in
// the records' order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_check.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/qdef/register.h"
#include "tests/tavd/support/class_tree.h"

namespace {

dcfg_entry entry(std::uint64_t id, std::uint16_t number, const char* name) {
  dcfg_entry e;
  e.node_id = id;
  e.node_number = number;
  e.names = {name};
  e.status = 1;
  return e;
}

struct World {
  kz::test::ClassTree tree;
  log_conn_cb local{}, dm{};
  World() {
    tavd_commands_register();
    load_cdefs(0);
    node_ID = 0x2001;
    local_node_names[0] = "m3";
    auto* mn = new dcfg_table;
    mn->type = DCFG_MANAGED_NODE;
    mn->entries = {entry(0x2001, 3, "m3"), entry(0x2002, 7, "m7"), entry(0x2003, 8, "m8")};
    install_domain_table(DOMAIN_MGMT, mn);
    node_number_DD = 3;
    assign_class_nodes(kNoClass);
    add_mnpd("PDA", 0x1111, {7, 8});
    for (log_conn_cb* s : {&local, &dm}) {
      s->eye = kEyeLccb;
      s->lccb_fd = 1000;
      s->lccb_version = 0x14;
    }
    local.lccb_flags = LCCB_SCOPE_LOCAL;
    local.lccb_domain = -1;
    dm.lccb_flags = LCCB_SCOPE_DM;
    dm.lccb_domain = DOMAIN_MGMT;
    // Released before the leak check at exit, which runs after the tables' own
    // destructors would have made them unreachable.
    std::atexit([] {
      reset_peer_domains_for_testing();
      reset_domains_for_testing();
      cdb_reset_for_testing();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* w = new World;
  if (size < 1) return 0;
  const ByteOrder order = (data[0] & 4) ? other_order(kHostOrder) : kHostOrder;
  std::vector<std::vector<std::uint8_t>> records;
  for (std::size_t at = 1; at + 12 <= size && records.size() < 32;) {
    std::uint32_t len = load_u32(data + at, order);
    if (len < 12 || len > size - at) len = static_cast<std::uint32_t>(size - at);
    records.emplace_back(data + at, data + at + len);
    at += len;
  }
  if (records.empty()) return 0;
  log_conn_cb* s = (data[0] & 2) ? &w->dm : &w->local;
  std::vector<std::uint8_t> g =
      tavp::build_group(tavp::kKindCommand, (data[0] & 1) ? tavp::kGroupOrdered : 0, 1, 0x14, records, order);
  int needs = 0;
  if (kz_pmsg_chk_conv_1(g.data(), tavp::kGroupFirstRead, &needs) != 0) return 0;
  if (needs && (kz_pmsg_conv_grp_hdr_1(g.data(), g.size()) != 0 || kz_pmsg_conv_cmds_1(g.data(), g.size()) != 0))
    return 0;
  // The session layer's framing checks come next.
  if (tavp::check_command_group(g.data(), g.size(), 0x14, 1) != 0) return 0;
  auto* copy = static_cast<std::uint8_t*>(tavd_malloc(g.size()));
  std::memcpy(copy, g.data(), g.size());
  tavd_services.mcp_process_client_cmds(s, copy, g.size());
  while (routing_elem* list = routing_queue_detach()) tavd_services.rtg_route_cmds(list);
  if (s->lccb_open_rsp) free_xcb(s->lccb_open_rsp);
  s->lccb_open_rsp = nullptr;
  free_xcb_list(&s->lccb_send_list);
  s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
  response_queue.clear();
  return 0;
}

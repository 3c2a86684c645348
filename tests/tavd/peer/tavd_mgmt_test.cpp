// The management-domain parts of the monitoring daemon inside one process, on
// a management server with managed nodes 4 and 5: the messaging does not start
// without the domain key (option -N or not), a managed node's peer-domain
// notice places only that node, and a command of a Globalized class through a
// managed peer domain moves to another member when its node fails, until the
// domain's hops are spent and the class is answered as not available there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kz_tr/tr.h"
#include "platform/kz_mc/mc_records.h"
#include "proto/rm_stream/command_group.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_peer/peer_header.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/memory.h"
#include "tavd/core/counters.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/base/paths.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/cmdproc/dumps.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/dm_keys.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/gsi/gsi.h"
#include "tavd/peercmd/level_redrive.h"
#include "tavd/peercmd/mgmt_channel.h"
#include "tavd/peercmd/mgmt_route.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/version_notices.h"
#include "tavd/qdef/register.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tests/tavd/peer/mgmt_tables.h"
#include "tests/tavd/peer/peer_message.h"
#include "tests/tavd/peer/layers_suite.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/cmd_values.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/registration_record.h"
#include "tests/tavd/support/trace_records.h"

namespace {

using kz::test::message_of;

class MgmtServer : public kz::test::PeerLayersSuite {
 protected:
  static void SetUpTestSuite() {
    set_up_suite([] {
      str_node_ID = "0x0000000000000901";
      node_ID = 0x901;
    });
  }
  void SetUp() override {
    reset_domains_for_testing();
    reset_peer_links_for_testing();
    reset_peer_domains_for_testing();
    install_domain_table(DOMAIN_MGMT, kz::test::managed_node_table(4, 5, PN_UP | PN_ADDED, 11));
    install_domain_table(DOMAIN_MANAGED, kz::test::control_point_table("here"));
    tavd_flags = TAVD_F_MGMT_CP | TAVD_F_MANAGED | TAVD_F_CDEFS_LOADED;
    client_ = log_conn_cb{};
    client_.eye = kEyeLccb;
    client_.lccb_fd = 1000;
    client_.lccb_version = 0x14;
    client_.lccb_flags = LCCB_SCOPE_DM;
    client_.lccb_domain = DOMAIN_MGMT;
  }
  void TearDown() override {
    for (int d = 0; d < DOMAIN_COUNT; ++d) {
      for (peer_link* l : peer_links(d))
        if (l) {
          for (send_msg_blk* b : l->queue) free_smb(b);
          l->queue.clear();
        }
      for (std::uint16_t n : {4, 5, 6}) pci_close_peer_conn(d, n);
    }
    free_xcb_list(&client_.lccb_send_list);
    if (client_.lccb_open_rsp) free_xcb(client_.lccb_open_rsp);
    client_.lccb_open_rsp = nullptr;
    response_queue.clear();
    reset_peer_domains_for_testing();
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }

  // The notice `from` (domain, node) sends about its peer domain.
  void notice(int domain, std::uint16_t node, const std::string& pd, std::vector<std::uint64_t> ids = {},
              bool damaged = false) {
    tpeer::MnPd r;
    r.in_peer_domain = !pd.empty();
    r.name = pd;
    r.cluster_id = 0x77;
    r.node_ids = std::move(ids);
    std::vector<tpeer::Bytes> f = tpeer::make_mn_pd_message(r, {1, 1, 1});
    if (damaged) store_u16(f[0].data() + tpeer::kHeaderSize + 2, 0x7FFF, kHostOrder);  // more ids than it holds
    tpeer::Message m = message_of(f);
    rcv_mn_pd_response(pci_peer_session(domain, node), m, 0);
  }
  static std::string pd_of(std::uint16_t node) {
    return node < mn_peer_entry_array.size() && mn_peer_entry_array[node].pd ? mn_peer_entry_array[node].pd->name : "";
  }

  // The send blocks queued to a managed node (taken off its queue).
  // A client's management-domain command of the Globalized class, its
  // peer-domain tracking block without entries yet.
  cmd_trkng_blk* globalized_command() {
    cmd_trkng_blk* ctb = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
    ctb->ctb_session = &client_;
    ctb->ctb_kind = 4;
    ctb->ctb_class = 201;
    ctb->ctb_version = 0x14;
    ctb->ctb_flags |= CTB_GLOBALIZED;
    ctb->ctb_slots[0].slot_cmd_code = 0x0a;
    ctb->ctb_ptb = new_ptb();
    ctb->ctb_ptb->ctb = ctb;
    return ctb;
  }
  std::vector<send_msg_blk*> queued(std::uint16_t node) {
    std::vector<send_msg_blk*> out;
    if (peer_link* l = find_peer_link(DOMAIN_MGMT, node)) out.swap(l->queue);
    return out;
  }
  // A globalized class registration of the client through managed peer domain
  // `pd`, its entry naming `pref_node` (0: none yet).
  cmd_trkng_blk* class_registration(const mnpd_record* pd, std::uint16_t pref_node) {
    cmd_trkng_blk* reg = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
    reg->ctb_session = &client_;
    reg->ctb_class = 201;
    reg->ctb_kind = 1;
    reg->ctb_version = 0x14;
    reg->ctb_flags |= CTB_GLOBALIZED | CTB_CLASS | CTB_REGISTERED;
    kz::test::attach_registration_record(reg, false, true);
    reg->ctb_ptb = new_ptb();
    reg->ctb_ptb->ctb = reg;
    reg->ctb_ptb->entries.push_back({pd->index, pref_node, 2, 0});
    return reg;
  }
  // How many sends of `reg` were queued to `node` since the last look.
  int registrations_to(const cmd_trkng_blk* reg, std::uint16_t node) {
    int n = 0;
    for (send_msg_blk* b : queued(node)) n += b->ctb == reg ? 1 : 0;
    return n;
  }
  // How many "monitoring suspended" records the client got since the last look.
  int suspensions() {
    int n = 0;
    for (const auto& a : answers())
      if (load_u32(a.data() + tavp::kOffRspError, kHostOrder) == kErrSuspended) ++n;
    free_xcb_list(&client_.lccb_send_list);
    return n;
  }
  // Takes whatever waits on the routing queue off it, unsent.
  void drain_routing_queue() {
    while (routing_elem* e = routing_queue_detach()) {
      while (e) {
        routing_elem* next = e->next;
        e->ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
        --e->ctb->ctb_routing_pending;
        free_element(POOL_GQE, e);
        e = next;
      }
    }
  }
  // Ends a registration made by class_registration, with whatever it left queued.
  void free_registration(cmd_trkng_blk* reg) {
    drain_routing_queue();
    reg->ctb_flags &= ~CTB_REGISTERED;
    free_event_reg(reg);
    reg->ctb_session = nullptr;
    reg->ctb_rsp_pending = 0;
    reg->ctb_peer_outstanding = 0;
    free_smbs(reg);
    free_ctb_check(reg, nullptr);
  }
  // Every answer record the client got.
  std::vector<std::vector<std::uint8_t>> answers() {
    mcp_complete_response_queue();
    std::vector<std::vector<std::uint8_t>> out;
    for (xmit_cb* x = client_.lccb_send_list.head; x; x = x->next)
      for (std::uint32_t i = 2; i < x->used; ++i) out.emplace_back(x->slots[i].addr, x->slots[i].addr + x->slots[i].length);
    return out;
  }

  // Node `from`'s last answer of command 0 for send block `b`, telling that the
  // node of `node_id` serves the target.
  void redirect_answer(std::uint16_t from, const send_msg_blk* b, std::uint64_t node_id) {
    tpeer::Bytes rec(tavp::kRspCommonSize + tpeer::kPrtSize, 0);
    mcp_fill_rsp_common(rec.data(), static_cast<std::uint32_t>(rec.size()), 0x0a, 0, 0x14, 0, tavp::kRspCommonSize, {});
    store_u32(rec.data() + tavp::kOffRspRouteOff, tavp::kRspCommonSize, kHostOrder);
    tpeer::Trailer t;
    t.id1 = b->index;
    t.id2 = b->seq;
    t.flags = tpeer::kTrailerLast | tpeer::kTrailerRedirected;
    t.node_id = node_id;
    tpeer::put_trailer(rec.data() + tavp::kRspCommonSize, t);
    tpeer::Message m = message_of(tpeer::make_response_message({{rec.data(), rec.size()}}, {9, 1, 1}));
    rcv_response(pci_peer_session(DOMAIN_MGMT, from), m, 0);
  }
  void route() {
    while (routing_queue_head) tavd_services.rtg_route_cmds(routing_queue_detach());
  }

  log_conn_cb client_{};
};


}  // namespace

TEST_F(MgmtServer, WithoutTheDomainKeyTheMessagingDoesNotStartEvenWithSecurityOff) {
  ::unsetenv("KZ_PRM_KEY_FILE");
  tavd_flags |= TAVD_F_PEER_SEC_DISABLED;
  EXPECT_FALSE(pci_open_prm_DM());
  EXPECT_FALSE(pci_dm_channel_open());
  // Nothing is added to the library, and no table entry is taken as reachable.
  peer_entry(DOMAIN_MGMT, 4)->status = 0;
  pci_init_prm_DM();
  EXPECT_EQ(peer_entry(DOMAIN_MGMT, 4)->status & (PN_ADDED | PN_UP), 0);
}

// The management domain's messaging that the library cannot start for another
// reason than a port in use (a domain key named that it cannot use; no port
// for the "tav" service) stops the daemon through its assertion report.
TEST_F(MgmtServer, AMessagingTheLibraryCannotStartStopsTheDaemon) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  char dir[] = "/tmp/tavd_mgmt_keys.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string key = std::string(dir) + "/prm.key";
  {
    std::ofstream k(key);
    k << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";
  }
  ::chmod(key.c_str(), 0600);
  const bool tav_listed = ::getservbyname("tav", "udp") != nullptr;
  struct Case {
    const char* what;
    std::string key_file;
  } cases[] = {{"a domain key it cannot use", std::string(dir) + "/missing.key"}, {"no port for the service", key}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.key_file == key && tav_listed) continue;  // the system gives the service its port
    ::setenv("KZ_PRM_KEY_FILE", c.key_file.c_str(), 1);
    ::setenv("KZ_PRM_NODES", (std::string(dir) + "/no-table").c_str(), 1);
    ::unsetenv("KZ_PRM_LOCAL_NODE");
    tavd_flags |= TAVD_F_PEER_SEC_DISABLED;
    EXPECT_EXIT(pci_open_prm_DM(), ::testing::ExitedWithCode(1), "");
  }
  ::unsetenv("KZ_PRM_KEY_FILE");
  ::unsetenv("KZ_PRM_NODES");
  std::filesystem::remove_all(dir);
}

// The local private key read again (its file changed) and the session key
// cache that cannot be started again: with security required the daemon
// stops; otherwise security is switched off, as with option -N, and the
// failed step is logged.
TEST_F(MgmtServer, AKeyCacheThatCannotStartAgainStopsTheDaemonOrSwitchesSecurityOff) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  char dir[] = "/tmp/tavd_mgmt_keys.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pkf = std::string(dir) + "/kz_has.pkf", qkf = std::string(dir) + "/kz_has.qkf";
  const char* bin = std::getenv("HA_BUILD_BIN");
  ASSERT_TRUE(bin) << "HA_BUILD_BIN names the build's programs";
  std::string make = std::string(bin) + "/hostkeymake -n -f -p " + pkf + " -q " + qkf + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  ::setenv("DIZUR_TESTING_PVTK_FILE", qkf.c_str(), 1);
  ::setenv("DIZUR_TESTING_PUBK_FILE", pkf.c_str(), 1);
  ::setenv("DIZUR_TESTING_THL_FILE", (std::string(dir) + "/kz_has.thl").c_str(), 1);
  // A run directory whose name the key cache refuses: its file cannot be named.
  const char* var = std::getenv("KZ_TAV_VAR_DIR");
  const std::string kept = var ? var : "";
  ::setenv("KZ_TAV_VAR_DIR", ("/tmp/" + std::string(4100, 'v')).c_str(), 1);
  tavd_paths::reset_for_testing();
  const int token = 4 | 0x10000000;
  for (bool required : {true, false}) {
    SCOPED_TRACE(required ? "security required" : "security enabled");
    dm_keys_reset();  // the key file is newer than the key held
    tavd_flags &= ~(TAVD_F_PEER_SEC_REQUIRED | TAVD_F_PEER_SEC_DISABLED);
    int status = 0;
    if (required) {
      tavd_flags |= TAVD_F_PEER_SEC_REQUIRED;
      EXPECT_EXIT(refresh_keys(token, &status), ::testing::ExitedWithCode(1), "");
      continue;
    }
    ::testing::internal::CaptureStderr();
    refresh_keys(token, &status);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tavd_flags & TAVD_F_PEER_SEC_DISABLED) << "security is off";
    EXPECT_NE(logged.find("2610-218 Internal error. Error data 2 "), std::string::npos) << logged;
    EXPECT_TRUE(status & PRM_DRC_SECKEY_NEW_LOC);
  }
  dm_keys_reset();
  tavd_flags &= ~(TAVD_F_PEER_SEC_REQUIRED | TAVD_F_PEER_SEC_DISABLED);
  if (kept.empty()) ::unsetenv("KZ_TAV_VAR_DIR");
  else ::setenv("KZ_TAV_VAR_DIR", kept.c_str(), 1);
  tavd_paths::reset_for_testing();
  for (const char* e : {"DIZUR_TESTING_PVTK_FILE", "DIZUR_TESTING_PUBK_FILE", "DIZUR_TESTING_THL_FILE"}) ::unsetenv(e);
  std::filesystem::remove_all(dir);
}

TEST_F(MgmtServer, OnlyAManagedNodesOwnNoticePlacesItInAPeerDomain) {
  // Node 4 names node 5 as a member too: node 5 is up and reports for itself.
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  EXPECT_EQ(pd_of(4), "pdA");
  EXPECT_EQ(pd_of(5), "");
  notice(DOMAIN_MGMT, 5, "pdA");
  EXPECT_EQ(pd_of(5), "pdA");
  ASSERT_NE(find_mnpd_by_name("pdA"), nullptr);
  EXPECT_EQ(find_mnpd_by_name("pdA")->members.size(), 2u);
  struct Case {
    const char* what;
    int domain;
    std::uint16_t node;
    std::string pd;
    bool damaged;
  } dropped[] = {
      {"a server's notice", DOMAIN_MANAGED, 6, "pdX", false},
      {"a record whose id count runs past it", DOMAIN_MGMT, 4, "pdY", true},
  };
  for (const Case& c : dropped) {
    notice(c.domain, c.node, c.pd, {}, c.damaged);
    EXPECT_EQ(find_mnpd_by_name(c.pd), nullptr) << c.what;
    EXPECT_EQ(pd_of(4), "pdA") << c.what;
  }
  // Leaving its peer domain: the domain keeps its other member; the last one
  // leaving frees it, counted as freed.
  notice(DOMAIN_MGMT, 4, "");
  EXPECT_EQ(pd_of(4), "");
  EXPECT_EQ(pd_of(5), "pdA");
  std::int32_t freed = daemon_cntrs[25].load();
  notice(DOMAIN_MGMT, 5, "");
  EXPECT_EQ(find_mnpd_by_name("pdA"), nullptr);
  EXPECT_EQ(daemon_cntrs[25].load(), freed + 1) << "mnpd's freed";
}

TEST_F(MgmtServer, AFailedNodeOfAPeerDomainIsReplacedWhileHopsLastThenTheClassIsNotAvailable) {
  mnpd_record* pd = add_mnpd("pdA", 0x77, {4, 5});
  cmd_trkng_blk* ctb = globalized_command();
  ctb->ctb_slots[0].slot_cmd_id = 31;
  ctb->ctb_ptb->entries.push_back({pd->index, 4, 2, 0});
  std::uint16_t index = ctb->ctb_index;
  std::uint32_t seq = ctb->ctb_seq;

  ASSERT_EQ(cmd_enq_via_ptb(ctb), 1);
  EXPECT_EQ(ctb->ctb_rsp_pending, 1);
  std::vector<send_msg_blk*> to4 = queued(4);
  ASSERT_EQ(to4.size(), 1u);
  EXPECT_EQ(to4[0]->pd_id, pd->index);
  // A second pass sends nothing more for the entry.
  EXPECT_EQ(cmd_enq_via_ptb(ctb), 0);
  // Node 5 cannot refuse what was sent to node 4.
  tpeer::Reject rj;
  rj.id1 = to4[0]->index;
  rj.id2 = to4[0]->seq;
  rj.kind = 4;
  tpeer::Message rm = message_of(tpeer::make_reject_message(rj, {2, 1, 1}));
  rcv_reject_response(pci_peer_session(DOMAIN_MGMT, 5), rm, 0);
  EXPECT_TRUE(queued(5).empty());
  EXPECT_EQ(ctb->ctb_ptb->entries[0].count, 2);

  // Node 4 fails: node 5, the other member, gets the command; one hop is left.
  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  pci_hooks.no_node_error(to4[0], 0);
  std::vector<send_msg_blk*> to5 = queued(5);
  ASSERT_EQ(to5.size(), 1u);
  EXPECT_EQ(ctb->ctb_ptb->entries[0].count, 1);
  EXPECT_TRUE(answers().empty());

  // Node 5 fails too: no hop is left, and the client is answered once.
  peer_entry(DOMAIN_MGMT, 5)->status = PN_ADDED;
  pci_hooks.no_node_error(to5[0], 0);
  EXPECT_TRUE(queued(4).empty());
  EXPECT_TRUE(queued(5).empty());
  std::vector<std::vector<std::uint8_t>> a = answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(load_u32(a[0].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
  EXPECT_TRUE(load_u32(a[0].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast);
  EXPECT_EQ(ctb_lookup(index, seq), nullptr) << "the block expects nothing more and is gone";
}

// A member of a managed peer domain takes the domain's commands only while it
// is up there (its own notice marks it so); the send pass holds back the
// others, which then fail over to another member.
TEST_F(MgmtServer, CommandsThroughAPeerDomainGoOnlyToMembersUpThere) {
  // Node 4 names node 5, down then, as a member; node 5 comes up but has not
  // reported yet.
  peer_entry(DOMAIN_MGMT, 5)->status = PN_ADDED;
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  peer_entry(DOMAIN_MGMT, 5)->status = PN_UP | PN_ADDED;
  ASSERT_EQ(pd_of(4), "pdA");
  ASSERT_EQ(pd_of(5), "pdA");
  EXPECT_TRUE(mn_peer_entry_array[4].flags & 0x1) << "the node that reports its peer domain is up in it";
  cmd_trkng_blk* global = globalized_command();
  cmd_trkng_blk* plain = globalized_command();
  plain->ctb_flags &= ~CTB_GLOBALIZED;
  send_msg_blk* rsp = alloc_smb(nullptr, DOMAIN_MGMT, 5, tpeer::kResponse, SMB_RESPONSE);
  struct Case {
    const char* what;
    send_msg_blk* b;
    std::uint16_t node;
    bool held;
  } cases[] = {
      {"a globalized command to a member up in its peer domain", alloc_smb(global, DOMAIN_MGMT, 4, tpeer::kCommand, 0), 4,
       false},
      {"a globalized command to a member not up there", alloc_smb(global, DOMAIN_MGMT, 5, tpeer::kCommand, 0), 5, true},
      {"a command of a class that is not globalized", alloc_smb(plain, DOMAIN_MGMT, 5, tpeer::kCommand, 0), 5, false},
      {"a response", rsp, 5, false},
  };
  ASSERT_NE(pci_hooks.held_back, nullptr);
  for (const Case& c : cases) EXPECT_EQ(pci_hooks.held_back(c.b, DOMAIN_MGMT, c.node), c.held) << c.what;
  // The node goes down and comes back without a notice: not up there until it reports.
  pci_hooks.dm_node_unreachable(DOMAIN_MGMT, 4, true);
  EXPECT_TRUE(pci_hooks.held_back(cases[0].b, DOMAIN_MGMT, 4)) << "a member that went down";
  for (const Case& c : cases) free_smb(c.b);
  for (cmd_trkng_blk* c : {global, plain}) {
    c->ctb_rsp_pending = 0;
    c->ctb_peer_outstanding = 0;
    free_ctb_check(c, nullptr);
  }
}

// A member's answer that another member serves the class moves the command
// through its peer domain's tracking entry (one hop less); an answer naming a
// node that serves nothing there, with no hop to follow it, reaches the client
// as "not available", not as the member's empty answer.
TEST_F(MgmtServer, AnAnswerNamingAnotherMemberMovesTheCommandThroughItsTrackingEntry) {
  mnpd_record* pd = add_mnpd("pdA", 0x77, {4, 5});
  cmd_trkng_blk* ctb = globalized_command();
  ctb->ctb_slots[0].slot_cmd_id = 41;
  ctb->ctb_ptb->entries.push_back({pd->index, 4, 3, 0});
  std::uint16_t index = ctb->ctb_index;
  std::uint32_t seq = ctb->ctb_seq;
  ASSERT_EQ(cmd_enq_via_ptb(ctb), 1);
  std::vector<send_msg_blk*> to4 = queued(4);
  ASSERT_EQ(to4.size(), 1u);
  to4[0]->queued = false;  // as the send pass leaves it

  redirect_answer(4, to4[0], 0x205);
  EXPECT_EQ(ctb->ctb_ptb->entries[0].count, 2) << "one hop less";
  EXPECT_FALSE(ctb->ctb_flags & CTB_SINGLE_NODE) << "the command keeps going by its tracking entry";
  route();
  std::vector<send_msg_blk*> to5 = queued(5);
  ASSERT_EQ(to5.size(), 1u) << "node 5, which node 4 named, gets the command";
  EXPECT_EQ(to5[0]->ptb_entry, 0);
  to5[0]->queued = false;
  EXPECT_TRUE(answers().empty()) << "the client hears nothing of the move";

  // Node 5 names a node that is no member of a managed peer domain.
  redirect_answer(5, to5[0], 0x999);
  std::vector<std::vector<std::uint8_t>> a = answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(load_u32(a[0].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
  EXPECT_EQ(load_u32(a[0].data() + tavp::kOffRspId, kHostOrder), 41u);
  EXPECT_TRUE(load_u32(a[0].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast);
  EXPECT_EQ(ctb_lookup(index, seq), nullptr) << "the block expects nothing more and is gone";
  route();
  EXPECT_TRUE(queued(4).empty());
  EXPECT_TRUE(queued(5).empty());
}

// A managed node of a peer domain is lost: each resource a client's globalized
// registration had there is reported suspended (2610-427) once and goes to
// another member; one that lives on the lost node itself stays.
TEST_F(MgmtServer, ALostMembersResourcesAreReportedSuspendedAndGoToAnotherMember) {
  add_mnpd("pdA", 0x77, {4, 5});
  cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  c->ctb_session = &client_;
  c->ctb_kind = 1;
  c->ctb_class = 201;
  c->ctb_version = 0x14;
  c->ctb_flags |= CTB_GLOBALIZED | CTB_REGISTERED;
  kz::test::attach_registration_record(c, false, false);
  kz_resource_handle_t served{}, own{};
  served.header = 201;
  served.id4 = 1;
  own.header = 201;
  own.id4 = 2;
  set_handle_node_id(&own, 0x204);
  reg_add_refresh_event_rsrc_list(c, {served, own}, 0, 0);
  for (auto& [h, e] : reg_of(c)->index) e->node = 4;  // both were sent to node 4
  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  std::vector<std::vector<std::uint8_t>> events = answers();
  ASSERT_EQ(events.size(), 2u) << "one event per resource node 4 had";
  for (const auto& ev : events) {
    EXPECT_EQ(load_u32(ev.data() + tavp::kOffRspError, kHostOrder), kErrSuspended);
    std::string text(ev.begin(), ev.end());
    EXPECT_NE(text.find("2610-427"), std::string::npos);
  }
  ctb_exec* x = exec_if(c);
  ASSERT_TRUE(x && x->remote);
  ASSERT_EQ(x->remote->e.size(), 1u) << "only the resource that does not live on node 4 moves";
  EXPECT_EQ(x->remote->e[0].node, 5);
  EXPECT_EQ(x->remote->e[0].rh->handle.id4, 1u);
  // Lost again before it is answered: no second report.
  free_xcb_list(&client_.lccb_send_list);
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  EXPECT_TRUE(answers().empty());
  drain_routing_queue();
  c->ctb_flags &= ~CTB_REGISTERED;
  c->ctb_session = nullptr;
  c->ctb_rsp_pending = 0;
  free_ctb_check(c, nullptr);
}

// A client's class registration of the Globalized class goes to one member of
// the managed peer domain, which serves it from then on: another routing pass
// sends it nowhere, the member heard again after its daemon started anew gets
// it again, and when the member is lost the client is told once that
// monitoring is suspended and the other member gets it; the first member
// back and the second lost, it goes back to the first.
TEST_F(MgmtServer, AClassRegistrationThroughAPeerDomainFollowsTheMemberThatServesIt) {
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  notice(DOMAIN_MGMT, 5, "pdA", {0x204, 0x205});
  mnpd_record* pd = find_mnpd_by_name("pdA");
  ASSERT_NE(pd, nullptr);
  cmd_trkng_blk* reg = class_registration(pd, 4);
  const std::uint16_t index = reg->ctb_index;
  const std::uint32_t seq = reg->ctb_seq;

  ASSERT_EQ(cmd_enq_via_ptb(reg), 1);
  EXPECT_EQ(registrations_to(reg, 4), 1);
  EXPECT_EQ(cmd_enq_via_ptb(reg), 0) << "a second pass sends it nowhere";
  EXPECT_EQ(registrations_to(reg, 4) + registrations_to(reg, 5), 0);

  // Node 4's daemon started anew: its next notice gets the registration back.
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  EXPECT_EQ(registrations_to(reg, 4), 1) << "the member serving the class gets it again";
  EXPECT_EQ(registrations_to(reg, 5), 0);

  // Node 4 is lost: suspended once, and node 5 serves it.
  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  EXPECT_EQ(suspensions(), 1);
  route();
  EXPECT_EQ(registrations_to(reg, 5), 1) << "the other member takes it";
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  EXPECT_EQ(suspensions(), 0) << "node 4 no longer serves it";
  route();
  EXPECT_EQ(registrations_to(reg, 4) + registrations_to(reg, 5), 0);

  // Node 4 back, node 5 lost: the registration goes back to node 4.
  peer_entry(DOMAIN_MGMT, 4)->status = PN_UP | PN_ADDED;
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  EXPECT_EQ(registrations_to(reg, 4), 0) << "node 5 serves it";
  reg->ctb_ptb->entries[0].flags = 0;  // node 5 answered: its suspension is over
  peer_entry(DOMAIN_MGMT, 5)->status = PN_ADDED;
  pci_peer_recovery(DOMAIN_MGMT, 5, 0);
  EXPECT_EQ(suspensions(), 1);
  route();
  EXPECT_EQ(registrations_to(reg, 4), 1) << "node 4, which it left before, takes it again";

  ASSERT_EQ(ctb_lookup(index, seq), reg);
  free_registration(reg);
}

// The member that takes a class registration over from a lost one is asked
// for the first evaluation that tells the client the class's state again
// (the registration's refresh flag): the client was told that monitoring is
// suspended.
TEST_F(MgmtServer, TheMemberTakingAClassRegistrationOverIsAskedToRefreshIt) {
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  notice(DOMAIN_MGMT, 5, "pdA", {0x204, 0x205});
  mnpd_record* pd = find_mnpd_by_name("pdA");
  ASSERT_NE(pd, nullptr);
  cmd_trkng_blk* reg = class_registration(pd, 4);
  auto refresh_flags = [&](std::uint16_t node) {
    std::vector<int> out;
    for (send_msg_blk* b : queued(node)) {
      if (b->ctb != reg) continue;
      tpeer::Header h;
      EXPECT_EQ(tpeer::check_fragment(b->frags[0].data(), b->frags[0].size(), &h), tpeer::kOk);
      out.push_back(h.reg_flag);
    }
    return out;
  };
  ASSERT_EQ(cmd_enq_via_ptb(reg), 1);
  EXPECT_EQ(refresh_flags(4), std::vector<int>{0}) << "the first member evaluates as any registration";

  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  EXPECT_EQ(suspensions(), 1);
  route();
  EXPECT_EQ(refresh_flags(5), std::vector<int>{1}) << "the member taking it over refreshes the class's state";
  free_registration(reg);
}

// A class registration that reached a node by the tracking block's node list,
// the node having joined a managed peer domain since: the domain's entry names
// the node as serving it, so that the node's loss is told and another member
// takes the registration.
TEST_F(MgmtServer, AClassRegistrationSentByTheNodeListToAMemberIsServedThroughItsEntry) {
  notice(DOMAIN_MGMT, 4, "pdA", {0x204, 0x205});
  notice(DOMAIN_MGMT, 5, "pdA", {0x204, 0x205});
  mnpd_record* pd = find_mnpd_by_name("pdA");
  ASSERT_NE(pd, nullptr);
  cmd_trkng_blk* reg = class_registration(pd, 0);
  reg->ctb_ptb->nodes = std::make_unique<node_list>();
  reg->ctb_ptb->nodes->ranges.push_back({4, 4});
  const std::uint16_t index = reg->ctb_index;
  const std::uint32_t seq = reg->ctb_seq;

  ASSERT_EQ(cmd_enq_via_ptb(reg), 1);
  EXPECT_EQ(registrations_to(reg, 4), 1);
  EXPECT_EQ(reg->ctb_ptb->entries[0].pref_node, 4) << "the entry names the node the registration went to";

  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  pci_peer_recovery(DOMAIN_MGMT, 4, 0);
  EXPECT_EQ(suspensions(), 1) << "the client hears that monitoring is suspended";
  route();
  EXPECT_EQ(registrations_to(reg, 5), 1) << "the other member takes it";
  EXPECT_EQ(reg->ctb_ptb->entries[0].pref_node, 5) << "the lost member still listed does not take it back";
  queued(4);

  ASSERT_EQ(ctb_lookup(index, seq), reg);
  free_registration(reg);
}

// This node leaves the management domain's scope as a managed node: its own
// manager is told to stop keeping the match sets of the registrations that
// had one (no other node is told).
TEST_F(MgmtServer, ThisNodeLeavingTheScopeEndsItsManagersMatchSets) {
  cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  c->ctb_session = &client_;
  c->ctb_kind = 1;
  c->ctb_class = 201;
  c->ctb_version = 0x14;
  c->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  kz::test::attach_registration_record(c, true, false);
  reg_remove_node_rh_from_event_rsrc_list(DOMAIN_MGMT, 4, node_ID, 0);
  std::vector<cmd_trkng_blk*> ends;
  routing_elem* e = routing_queue_head ? routing_queue_detach() : nullptr;
  while (e) {
    routing_elem* next = e->next;
    e->ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
    --e->ctb->ctb_routing_pending;
    if (e->ctb->ctb_kind == 7 && exec_of(e->ctb)->parent_index == c->ctb_index) ends.push_back(e->ctb);
    free_element(POOL_GQE, e);
    e = next;
  }
  ASSERT_EQ(ends.size(), 1u) << "one end of select-and-monitor, for this node's manager";
  for (std::uint16_t n : {4, 5}) EXPECT_TRUE(queued(n).empty()) << "no node is told";
  for (cmd_trkng_blk* x : ends) {
    x->ctb_rsp_pending = 0;
    x->ctb_slots[0].slot_pending = 0;
    free_ctb_check(x, nullptr);
  }
  c->ctb_flags &= ~CTB_REGISTERED;
  c->ctb_session = nullptr;
  free_ctb_check(c, nullptr);
}

// A handle validation the daemon made for a client's command, with no hop
// left for the peer domain: every handle is answered to the client, naming the
// node, the last answer final.
TEST_F(MgmtServer, AValidationWithoutHopsAnswersEachHandleToItsParent) {
  cmd_trkng_blk* parent = globalized_command();
  parent->ctb_slots[0].slot_cmd_id = 51;
  parent->ctb_rsp_pending = 2;
  parent->ctb_slots[0].slot_pending = 2;
  cmd_trkng_blk* v = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  v->ctb_kind = 4;
  v->ctb_class = 201;
  v->ctb_flags |= CTB_INTERNAL | CTB_VALIDATE | CTB_GLOBALIZED;
  exec_of(v)->parent_index = parent->ctb_index;
  exec_of(v)->parent_seq = parent->ctb_seq;
  kz_resource_handle_t a{}, b{};
  a.header = b.header = 201;
  a.id4 = 1;
  b.id4 = 2;
  rmp::Bytes cmd = rmp::make_validate_handles({a, b});
  std::memcpy(mcp_get_next_cmd_buf(v, static_cast<std::uint32_t>(cmd.size()), 1), cmd.data(), cmd.size());
  v->ctb_rsp_pending = 1;
  v->ctb_slots[0].slot_pending = 1;
  std::uint16_t pi = parent->ctb_index;
  std::uint32_t ps = parent->ctb_seq;
  cmdu_DD_hop_count_exhausted(v, 4, nullptr, 0);
  std::vector<std::vector<std::uint8_t>> got = answers();
  ASSERT_EQ(got.size(), 2u) << "one answer per handle";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
    EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspId, kHostOrder), 51u);
    std::string text(got[i].begin(), got[i].end());
    EXPECT_NE(text.find("mn4"), std::string::npos) << "names the node";
    EXPECT_EQ((load_u32(got[i].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0, i == 1);
  }
  EXPECT_EQ(ctb_lookup(pi, ps), nullptr) << "the client's command expects nothing more";
  EXPECT_EQ(v->ctb_rsp_pending, 0);
  free_ctb_check(v, nullptr);
}

// A peer's validation of handles routed through a managed peer domain without a
// hop left (it carries the validate flag but is not the daemon's own, so there
// is no parent to answer): the peer is answered for every handle, naming the
// node, the last answer final, and the block expects nothing more.
TEST_F(MgmtServer, APeersValidationWithoutHopsAnswersThePeerForEachHandle) {
  log_conn_cb* peer = pci_peer_session(DOMAIN_MGMT, 5);
  ASSERT_TRUE(peer);
  cmd_trkng_blk* v = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  v->ctb_session = peer;
  v->ctb_kind = 4;
  v->ctb_class = 201;
  v->ctb_version = 0x14;
  v->ctb_flags |= CTB_VALIDATE | CTB_GLOBALIZED | CTB_CLASS;
  v->ctb_slots[0].slot_cmd_code = 0x19;
  v->ctb_slots[0].slot_cmd_id = 0;
  set_peer_origin(v, peer_origin{23, 777, DOMAIN_MGMT, 5});
  ctb_list_append(ctb_session_list(v), v);
  kz_resource_handle_t a{}, b{}, c{};
  a.header = b.header = c.header = 201;
  a.id4 = 1;
  b.id4 = 2;
  c.id4 = 3;
  rmp::Bytes cmd = rmp::make_validate_handles({a, b, c});
  std::memcpy(mcp_get_next_cmd_buf(v, static_cast<std::uint32_t>(cmd.size()), 1), cmd.data(), cmd.size());
  v->ctb_ptb = new_ptb();
  v->ctb_ptb->ctb = v;
  v->ctb_ptb->entries.push_back({0, 4, 0, 0});  // node 4's peer domain, no hop left
  EXPECT_EQ(cmd_enq_via_ptb(v), 1) << "answered for the entry";
  EXPECT_TRUE(queued(4).empty()) << "nothing is sent to node 4";
  EXPECT_EQ(v->ctb_rsp_pending, 0);
  EXPECT_EQ(v->ctb_slots[0].slot_pending, 0);
  mcp_complete_response(peer);
  pci_packet_rsp(peer);
  std::vector<send_msg_blk*> out = queued(5);
  ASSERT_EQ(out.size(), 1u) << "the answers go back to the asking node";
  tpeer::Message m = message_of(out[0]->frags);
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes rec;
  const kz_resource_handle_t* want[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rr.next(&rec), 1) << "one answer per handle";
    EXPECT_EQ(load_u32(rec.data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
    EXPECT_EQ(load_u32(rec.data() + tavp::kOffRspId, kHostOrder), 0u);
    std::string text(rec.begin(), rec.end());
    EXPECT_NE(text.find("2610-426"), std::string::npos);
    EXPECT_NE(text.find("mn4"), std::string::npos) << "names the node";
    EXPECT_NE(std::search(rec.begin(), rec.end(), reinterpret_cast<const std::uint8_t*>(want[i]),
                          reinterpret_cast<const std::uint8_t*>(want[i]) + 20),
              rec.end())
        << "carries its handle";
    tpeer::Trailer t = tpeer::get_trailer(rec.data() + load_u32(rec.data() + tavp::kOffRspRouteOff, kHostOrder));
    EXPECT_EQ(t.id1, 23u);
    EXPECT_EQ(t.id2, 777u);
    EXPECT_EQ((load_u32(rec.data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0, i == 2);
  }
  EXPECT_NE(rr.next(&rec), 1) << "nothing more";
  for (send_msg_blk* s : out) free_smb(s);
  forget_peer_origin(v);
  ctb_list_remove(ctb_session_list(v), v);
  v->ctb_session = nullptr;
  free_ctb_check(v, nullptr);
}

// A member's answer naming another member, when the validation has no hop left:
// the daemon's own validation answers its client's command for each handle (it
// has no client of its own), a peer's answers the peer for each handle; the node
// is named, the last answer final.
TEST_F(MgmtServer, AValidationRedirectedWithoutHopsAnswersEachHandle) {
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the daemon's validation" : "a peer's validation");
    free_xcb_list(&client_.lccb_send_list);
    cmd_trkng_blk* parent = own ? globalized_command() : nullptr;
    std::uint16_t pi = 0;
    std::uint32_t ps = 0;
    if (parent) {
      parent->ctb_slots[0].slot_cmd_id = 52;
      parent->ctb_rsp_pending = 2;
      parent->ctb_slots[0].slot_pending = 2;
      pi = parent->ctb_index;
      ps = parent->ctb_seq;
    }
    cmd_trkng_blk* v = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
    v->ctb_kind = 4;
    v->ctb_class = 201;
    v->ctb_version = 0x14;
    v->ctb_flags |= CTB_VALIDATE | CTB_GLOBALIZED | (own ? CTB_INTERNAL : 0u);
    v->ctb_slots[0].slot_cmd_code = 0x19;
    v->ctb_slots[0].slot_cmd_id = 52;
    if (own) {
      exec_of(v)->parent_index = parent->ctb_index;
      exec_of(v)->parent_seq = parent->ctb_seq;
    } else {
      v->ctb_session = &client_;  // the asking daemon's session
      ctb_list_append(ctb_session_list(v), v);
    }
    kz_resource_handle_t a{}, b{};
    a.header = b.header = 201;
    a.id4 = 1;
    b.id4 = 2;
    rmp::Bytes cmd = rmp::make_validate_handles({a, b});
    std::memcpy(mcp_get_next_cmd_buf(v, static_cast<std::uint32_t>(cmd.size()), 1), cmd.data(), cmd.size());
    v->ctb_rsp_pending = 1;
    v->ctb_slots[0].slot_pending = 1;
    cmdu_DD_hop_answer(v, 4, nullptr, 0, true);
    std::vector<std::vector<std::uint8_t>> got = answers();
    ASSERT_EQ(got.size(), 2u) << "one answer per handle";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
      EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspId, kHostOrder), 52u);
      std::string text(got[i].begin(), got[i].end());
      EXPECT_NE(text.find("mn4"), std::string::npos) << "names the node";
      const kz_resource_handle_t& h = i == 0 ? a : b;
      EXPECT_NE(std::search(got[i].begin(), got[i].end(), reinterpret_cast<const std::uint8_t*>(&h),
                            reinterpret_cast<const std::uint8_t*>(&h) + 20),
                got[i].end())
          << "carries its handle";
      EXPECT_EQ((load_u32(got[i].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0, i == 1);
    }
    if (own) {
      EXPECT_EQ(ctb_lookup(pi, ps), nullptr) << "the client's command expects nothing more";
    }
    // The caller counts the validation's own answer.
    v->ctb_rsp_pending = 0;
    v->ctb_slots[0].slot_pending = 0;
    if (!own) ctb_list_remove(ctb_session_list(v), v);
    v->ctb_session = nullptr;
    free_ctb_check(v, nullptr);
  }
}

// A client's validation of Globalized handles of two managed peer domains: each
// domain's handle goes to the member that serves it (the server has none of
// them), another member takes it when that one cannot, and each member's
// answer reaches the client, the last one final.
TEST_F(MgmtServer, HandlesOfManagedPeerDomainsAreValidatedByTheMembersThatServeThem) {
  install_domain_table(DOMAIN_MGMT, kz::test::managed_node_table(4, 6, PN_UP | PN_ADDED, 11));
  add_mnpd("pdA", 0x77, {4, 6});
  add_mnpd("pdB", 0x78, {5});
  auto handle = [](std::uint32_t cluster, std::uint32_t n) {
    kz_resource_handle_t h{};
    h.header = 201;
    h.id1 = cluster;
    h.id3 = 0x80000000u;
    h.id4 = n;
    return h;
  };
  const kz_resource_handle_t ha = handle(0x77, 1), hb = handle(0x78, 2);
  kzmc::CmdRecord c(0x19, 61, tavp::kOffCmdHndls + 40);
  c.u32(tavp::kOffCmdHndlCount, 2);
  tavdtest::put_handle(c, tavp::kOffCmdHndls, ha);
  tavdtest::put_handle(c, tavp::kOffCmdHndls + 20, hb);
  tavp::Bytes g = tavp::build_group(tavp::kKindCommand, 0, 1, 0x14, {c.finish()}, kHostOrder);
  client_.lccb_expected_seq = 1;
  auto* copy = static_cast<std::uint8_t*>(tavd_malloc(g.size()));
  std::memcpy(copy, g.data(), g.size());
  ASSERT_EQ(mcp_process_client_cmds(&client_, copy, g.size()), 0);
  route();
  EXPECT_TRUE(answers().empty()) << "nothing is answered on the server";
  std::vector<send_msg_blk*> to4 = queued(4), to5 = queued(5);
  ASSERT_EQ(to4.size(), 1u) << "pdA's handle goes to its member";
  ASSERT_EQ(to5.size(), 1u) << "pdB's handle goes to its member";
  EXPECT_EQ(to4[0]->handles.size() + to5[0]->handles.size(), 0u) << "validations carry their handles in the command";
  EXPECT_NE(to4[0]->ctb, to5[0]->ctb);

  // Node 4 cannot take it: pdA's other member does.
  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  to4[0]->sent = true;
  to4[0]->queued = false;
  pci_hooks.no_node_error(to4[0], 0);
  std::vector<send_msg_blk*> to6 = queued(6);
  ASSERT_EQ(to6.size(), 1u) << "node 6 of pdA gets the validation";
  EXPECT_TRUE(answers().empty());

  // The members answer their handles.
  auto answer = [&](std::uint16_t from, send_msg_blk* b, const kz_resource_handle_t& h) {
    b->queued = false;
    tpeer::Bytes rec(tavp::kAnsHandleSize + tpeer::kPrtSize, 0);
    mcp_fill_rsp_common(rec.data(), static_cast<std::uint32_t>(rec.size()), 0x19, 0, 0x14, 0, tavp::kAnsHandleSize, {});
    store_u32(rec.data() + tavp::kOffRspRouteOff, tavp::kAnsHandleSize, kHostOrder);
    tpeer::put_handle(rec.data() + tavp::kAnsHandle, h, kHostOrder);
    tpeer::Trailer t;
    t.id1 = b->index;
    t.id2 = b->seq;
    t.flags = tpeer::kTrailerLast;
    tpeer::put_trailer(rec.data() + tavp::kAnsHandleSize, t);
    tpeer::Message m = message_of(tpeer::make_response_message({{rec.data(), rec.size()}}, {9, 1, 1}));
    rcv_response(pci_peer_session(DOMAIN_MGMT, from), m, 0);
  };
  answer(5, to5[0], hb);
  answer(6, to6[0], ha);
  std::vector<std::vector<std::uint8_t>> got = answers();
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspError, kHostOrder), 0u);
    EXPECT_EQ(load_u32(got[i].data() + tavp::kOffRspId, kHostOrder), 61u);
    EXPECT_EQ((load_u32(got[i].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0, i == 1);
  }
}

// A command sent by the tracking block's node list to a member of a managed
// peer domain whose tries are spent: when the node fails, what it owed is not
// available there (the node is named), rather than failing as for a node that
// left the cluster.
TEST_F(MgmtServer, ACommandWithoutHopsLeftInTheFailedNodesPeerDomainIsNotAvailableThere) {
  mnpd_record* pd = add_mnpd("pdA", 0x77, {4, 5});
  cmd_trkng_blk* ctb = globalized_command();
  ctb->ctb_slots[0].slot_cmd_id = 32;
  ctb->ctb_ptb->entries.push_back({pd->index, kNoNode, 0, 0});
  ctb->ctb_ptb->nodes = std::make_unique<node_list>();
  ctb->ctb_ptb->nodes->ranges.push_back({4, 4});
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  ASSERT_EQ(cmd_enq_via_ptb(ctb), 1);
  std::vector<send_msg_blk*> to4 = queued(4);
  ASSERT_EQ(to4.size(), 1u);

  peer_entry(DOMAIN_MGMT, 4)->status = PN_ADDED;
  cmdu_scheduled_redirect(ctb, to4[0]);
  EXPECT_TRUE(queued(5).empty()) << "no try is left for the peer domain";
  std::vector<std::vector<std::uint8_t>> got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(load_u32(got[0].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
  EXPECT_EQ(load_u32(got[0].data() + tavp::kOffRspId, kHostOrder), 32u);
  EXPECT_TRUE(load_u32(got[0].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast);
  tavp::ErrorDetail d;
  ASSERT_TRUE(tavp::decode_response_detail(got[0].data(), got[0].size(), kHostOrder, d));
  EXPECT_NE(d.message.find("2610-426"), std::string::npos) << d.message;
  EXPECT_NE(d.message.find("mn4"), std::string::npos) << d.message;
  EXPECT_EQ(ctb_lookup(index, seq), nullptr) << "the block expects nothing more and is gone";
}

TEST_F(MgmtServer, AnEntryWithoutHopsIsAnsweredAtOnceAndTheOthersAreSent) {
  mnpd_record* a = add_mnpd("pdA", 0x77, {4});
  mnpd_record* b = add_mnpd("pdB", 0x78, {5});
  cmd_trkng_blk* ctb = globalized_command();
  ctb->ctb_ptb->entries.push_back({a->index, 4, 0, 0});
  ctb->ctb_ptb->entries.push_back({b->index, 5, 1, 0});
  EXPECT_EQ(cmd_enq_via_ptb(ctb), 2) << "one node queued, one answered for";
  EXPECT_TRUE(queued(4).empty());
  EXPECT_EQ(queued(5).size(), 1u);
  std::vector<std::vector<std::uint8_t>> got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(load_u32(got[0].data() + tavp::kOffRspError, kHostOrder), kErrNotAvailableOnNode);
  EXPECT_FALSE(load_u32(got[0].data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) << "node 5 still owes its answer";
  EXPECT_EQ(ctb->ctb_rsp_pending, 1);
  ctb->ctb_rsp_pending = 0;
  ctb->ctb_peer_outstanding = 0;
  free_smbs(ctb);
  free_ctb_check(ctb, nullptr);
}

namespace {

// The dump of the cached tables: per table its anchor and the heading of its
// type, each node with its fields, names and addresses, and on the server the
// node groups with members no table names marked.
TEST_F(MgmtServer, TheCachedTablesAreDumpedWithTheirNodesAndGroups) {
  const std::string file = ::testing::TempDir() + "mgmt_dump_trace";
  std::remove(file.c_str());
  ASSERT_EQ(tr_set_filename_1(file.c_str()), 0);
  cluster_domain_info[DOMAIN_MGMT].table->entries[0].addresses = {htonl(0x0A010204), htonl(0x0A020204)};
  install_node_groups({{"web", {"mn4", "mn9"}}});
  dump_cached_tables();
  // Plain text records (id 0), told apart by how they begin.
  std::vector<std::string> anchors, headings, nodes, groups;
  for (const std::string& r : kz::test::trace_file_records(file, 0)) {
    if (r.rfind("Configuration Table Anchor", 0) == 0) anchors.push_back(r);
    else if (r.rfind("\\x09node ", 0) == 0) nodes.push_back(r);
    else if (r.rfind("Node Group Name Table\\x0a", 0) == 0) groups.push_back(r);
    else if (r.size() > 5 && r.compare(r.size() - 5, 5, "Table") == 0) headings.push_back(r);
  }
  tr_reset_for_testing();
  std::remove(file.c_str());
  // The server's managed nodes (4 and 5, level 11) and its control-point table.
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors[0].rfind("Configuration Table Anchor  cfgtp = 0x", 0), 0u) << anchors[0];
  EXPECT_NE(anchors[0].find("\\x09table type = 1  seq_no = 0  size = "), std::string::npos) << anchors[0];
  EXPECT_NE(anchors[0].find("  count = 2\\x0a\\x09base=0x"), std::string::npos) << anchors[0];
  EXPECT_EQ(anchors[0].find("IPaddrs=0x00000000  strings=0x00000000"), std::string::npos)
      << "the addresses of the table's parts\n" << anchors[0];
  EXPECT_EQ(headings, (std::vector<std::string>{"Managed Node Table", "Management Control Point Table"}));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].rfind("\\x09node 4  id 0x0000000000000204  status 0x", 0), 0u) << nodes[0];
  EXPECT_NE(nodes[0].find("level 11"), std::string::npos) << nodes[0];
  EXPECT_NE(nodes[0].find("names: mn4\\x0a\\x09  addresses: 10.1.2.4 10.2.2.4"), std::string::npos) << nodes[0];
  EXPECT_NE(nodes[1].find("addresses: none"), std::string::npos) << nodes[1];
  EXPECT_NE(nodes[2].find("node 6  id 0x0000000000000306"), std::string::npos) << nodes[2];
  ASSERT_FALSE(groups.empty());
  EXPECT_NE(groups[0].find("group web: mn4 mn9(unknown)"), std::string::npos) << groups[0];
}

}  // namespace

namespace {

tpeer::Message version_message(std::uint32_t version) {
  return message_of(tpeer::make_active_version_message(version, {3, 1, 1}));
}

// A managed peer domain's level follows the highest active version its members
// report (in the long notice, then in version notices): a lower one changes
// nothing, a notice of a node in no peer domain or from a server is dropped, and
// a rise drives again the class registration that waited for it there.
TEST_F(MgmtServer, APeerDomainsLevelFollowsTheHighestVersionItsMembersReport) {
  tpeer::MnPd r;
  r.in_peer_domain = true;
  r.name = "pdA";
  r.cluster_id = 0x77;
  r.node_ids = {0x204, 0x205};
  r.active_version = 0x02030003;  // level 3
  tpeer::Message first = message_of(tpeer::make_mn_pd_message(r, {1, 1, 1}));
  rcv_mn_pd_response(pci_peer_session(DOMAIN_MGMT, 4), first, 0);
  mnpd_record* pd = find_mnpd_by_name("pdA");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->active_version, 0x02030003u);
  EXPECT_EQ(pd->level, 3);
  notice(DOMAIN_MGMT, 5, "pdA");

  // A class registration of the Globalized class on persistent attributes,
  // held back for pdA's level (its tracking entry waits for it).
  cmd_trkng_blk* reg = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  reg->ctb_session = &client_;
  reg->ctb_class = 201;
  reg->ctb_kind = 1;
  reg->ctb_version = 0x14;
  reg->ctb_flags |= CTB_GLOBALIZED | CTB_CLASS | CTB_REGISTERED;
  reg->ctb_req_dfl = 9;
  kz::test::attach_registration_record(reg, false, true);
  reg->ctb_ptb = new_ptb();
  reg->ctb_ptb->ctb = reg;
  reg->ctb_ptb->entries.push_back({pd->index, kNoNode, 2, kPtbRefresh | kPtbLevelWaiting});

  struct Step {
    const char* what;
    int domain;
    std::uint16_t node;
    std::uint32_t version;
    std::uint16_t level;  // pdA's afterwards
  } steps[] = {
      {"a server's notice", DOMAIN_MANAGED, 6, 0x02040100, 3},
      {"a lower version", DOMAIN_MGMT, 4, 0x02030001, 3},
      {"a member's rise", DOMAIN_MGMT, 4, 0x02030300, 10},
      {"another member's higher one", DOMAIN_MGMT, 5, 0x02040100, 11},
  };
  for (const Step& s : steps) {
    tpeer::Message m = version_message(s.version);
    rcv_vrmf_response(pci_peer_session(s.domain, s.node), m, 0);
    EXPECT_EQ(pd->level, s.level) << s.what;
  }
  EXPECT_EQ(pd->active_version, 0x02040100u);
  // Level 10 drove the registration that needs 9, once: its entry goes to a member.
  EXPECT_EQ(reg->ctb_ptb->entries[0].flags & kPtbLevelWaiting, 0);
  EXPECT_TRUE(reg->ctb_ptb->entries[0].pref_node == 4 || reg->ctb_ptb->entries[0].pref_node == 5);
  EXPECT_TRUE(reg->ctb_flags & CTB_ON_ROUTING_QUEUE);

  // A member that left its peer domain reports nothing for it.
  notice(DOMAIN_MGMT, 5, "");
  tpeer::Message later = version_message(0x02050000);
  rcv_vrmf_response(pci_peer_session(DOMAIN_MGMT, 5), later, 0);
  EXPECT_EQ(pd->active_version, 0x02040100u);

  free_registration(reg);
}

// A managed node tells its servers of level 8 and above the active version of
// its peer domain; when it leaves the group services it tells them it is in no
// peer domain.
TEST_F(MgmtServer, AManagedNodeTellsItsServersItsVersionAndThatItLeftItsPeerDomain) {
  dcfg_table* cps = kz::test::control_point_table("here");
  dcfg_entry old = cps->entries[0];
  old.node_id = 0x307;
  old.node_number = 7;
  old.func_level = 7;
  cps->entries.push_back(old);
  install_domain_table(DOMAIN_MANAGED, cps);
  gsi_state.norq_active_version = 0x02040100;
  pci_send_vrmf_notification();
  auto taken = [](std::uint16_t node) {
    std::vector<send_msg_blk*> out;
    if (peer_link* l = find_peer_link(DOMAIN_MANAGED, node)) out.swap(l->queue);
    return out;
  };
  std::vector<send_msg_blk*> to6 = taken(6), to7 = taken(7);
  EXPECT_TRUE(to7.empty()) << "a server of level 7 hears no version";
  ASSERT_EQ(to6.size(), 1u);
  EXPECT_EQ(to6[0]->kind, tpeer::kActiveVersion);
  std::uint32_t version = 0;
  EXPECT_EQ(tpeer::read_active_version(message_of(to6[0]->frags), &version), tpeer::kOk);
  EXPECT_EQ(version, 0x02040100u);
  free_smb(to6[0]);

  const std::string cluster = cluster_name;
  cluster_name = "pdGone";
  gsi_quit_notices();
  cluster_name = cluster;
  to6 = taken(6);
  ASSERT_EQ(to6.size(), 1u);
  EXPECT_EQ(to6[0]->kind, tpeer::kMnPdLong);
  tpeer::MnPd r;
  ASSERT_EQ(tpeer::read_mn_pd(message_of(to6[0]->frags), 0, &r), tpeer::kOk);
  EXPECT_FALSE(r.in_peer_domain);
  EXPECT_EQ(r.name, "pdGone") << "the notice names the cluster, whatever the flag says";
  EXPECT_TRUE(r.node_ids.empty());
  EXPECT_EQ(r.active_version, 0x02040100u);
  free_smb(to6[0]);
  for (send_msg_blk* b : taken(7)) free_smb(b);
  gsi_state.norq_active_version = 0;
}

}  // namespace

namespace {

// A management-domain globalized registration whose match set cannot be
// delivered to its peer domain's member goes to the other member, which becomes
// the domain entry's node; with no other member it is nowhere.
TEST_F(MgmtServer, AnUndeliveredMatchSetGoesToAnotherMemberOfThePeerDomain) {
  mnpd_record* pd = add_mnpd("pdA", 0x77, {4, 5});
  cmd_trkng_blk* reg = globalized_command();
  reg->ctb_kind = 1;
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  kz::test::attach_registration_record(reg, true, false);
  reg->ctb_ptb->entries.push_back({pd->index, 4, 2, 0});
  auto undelivered = [&](std::uint16_t node, bool relist = false) {
    cmd_trkng_blk* s = cmdu_build_sami_block(reg, true, relist);
    send_msg_blk* b = alloc_smb(s, DOMAIN_MGMT, node, tpeer::kCommand, 0);
    ++s->ctb_peer_outstanding;
    ++s->ctb_rsp_pending;
    pci_no_node_error(b, 0);
  };
  // The request goes on as it was: a relisting only when it asked for one.
  for (bool relist : {false, true}) {
    reg->ctb_ptb->entries[0].pref_node = 4;
    undelivered(4, relist);
    EXPECT_EQ(reg->ctb_ptb->entries[0].pref_node, 5);
    std::vector<send_msg_blk*> to5 = queued(5);
    ASSERT_EQ(to5.size(), 1u) << "the match set goes to node 5";
    ASSERT_TRUE(to5[0]->ctb);
    EXPECT_EQ(to5[0]->ctb->ctb_kind, 6);
    const xmit_cb* x = to5[0]->ctb->ctb_xcb;
    ASSERT_TRUE(x && x->used >= 2 && x->slots[1].length >= 16);
    std::uint32_t opts = 0;
    std::memcpy(&opts, x->slots[1].addr + 12, 4);
    EXPECT_EQ((opts & 0x2) != 0, relist) << "the request to node 4 asked for a relisting: " << relist;
    for (send_msg_blk* b : to5) free_smb(b);
  }

  dcfg_rm_mn_in_pd(4);
  undelivered(5);
  EXPECT_EQ(reg->ctb_ptb->entries[0].pref_node, 0) << "no other member: kept nowhere";
  EXPECT_FALSE(reg->ctb_flags & CTB_SAMI_SENT);
  for (std::uint16_t n : {4, 5})
    for (send_msg_blk* b : queued(n)) free_smb(b);
  reg->ctb_flags &= ~CTB_REGISTERED;
  reg->ctb_session = nullptr;
  free_ctb_check(reg, nullptr);
}

}  // namespace

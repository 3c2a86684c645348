// A manager's notifications and responses as the daemon reads them, with the
// test classes loaded and a manager connection that writes nothing: what each
// message changes, and the rejection code of each fault (work done for earlier
// entries stays done); a query's node ids answered as node names; what a class
// action's answer carries.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/alloc/pools.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/nodes/domains.h"
#include "tavd/inst/inst.h"
#include "tavd/env/env.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmconn/rm_dump.h"
#include "tavd/base/paths.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/sched/sched.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_node_table.h"

namespace {

constexpr std::uint16_t kClassId = 200;
constexpr std::int32_t kOpState = 0, kThreshold = 0, kOwner = 1;

class RmRsp : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGALRM);  // the no-good list's timer must not end the test
    ::sigprocmask(SIG_BLOCK, &s, nullptr);
    load_cdefs(0);
    tavd_cmdproc_register();
    tavd_rmrsp_register();
    cls_ = cdbi_class_checked(kClassId);
    rm_ = cls_->rm;
    ASSERT_NE(rm_, nullptr);
    rm_state(rm_)->flags |= RMC_CONNECTED | RMC_READY;
  }
  void TearDown() override {
    rm_reset_for_testing();
    sched_reset_for_testing();
    cdb_reset_for_testing();
  }
  int feed(const std::vector<rmp::Bytes>& messages) {
    rmp::Bytes s = rmp::build_stream(messages);
    return parse_rsp_msg(rm_, s.data(), s.size());
  }
  kz_resource_handle_t handle(std::uint32_t id) const { return kz_resource_handle_t{kClassId, 0, 0, 0, id, 0}; }
  // A resource bound at tag index `index`, with its instance.
  rsrc_handle_cb* bound(std::uint32_t id, std::uint32_t index) {
    rsrc_handle_cb* rh = rh_find_or_make(cls_, handle(id));
    rh->flags |= RH_BOUND;
    rh->tag = rmp::make_tag(kClassId, index);
    class_state* cs = cstate(cls_);
    if (cs->bound.size() <= index) cs->bound.resize(index + 16, nullptr);
    cs->bound[index] = rh;
    rh_hold(rh);
    inst_get_rsrc_inst(cls_, 'd', rh);
    return rh;
  }
  cached_pattr* cached_class_attr(std::int32_t id, std::uint32_t type) {
    rsrc_inst* ri = inst_get_rsrc_inst(cls_, 'D', class_entry(cls_));
    if (ri->cached.size() <= static_cast<std::size_t>(id)) ri->cached.resize(id + 1, nullptr);
    auto* c = new_cached_pattr();
    c->id = id;
    c->type = type;
    c->flags = CPA_CACHED;
    c->uses = 1;
    ri->cached[static_cast<std::size_t>(id)] = c;
    return c;
  }
  kz::test::ClassTree tree_;
  rsrc_class_ctrl* cls_ = nullptr;
  rsrc_mgr_ctrl* rm_ = nullptr;
};

rmp::AttrValueIn int_value(std::int32_t id, std::uint32_t type, std::uint64_t bits) {
  rmp::AttrValueIn v;
  v.id = id;
  v.type = type;
  std::memcpy(&v.value, &bits, 8);
  return v;
}

TEST_F(RmRsp, ValueNotificationsChangeOnlyWhatIsWatchedAndKeepWhatCameBeforeABadEntry) {
  rsrc_handle_cb* rh = bound(7, 3);
  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', rh);
  std::uint64_t tag = rh->tag;
  // Not monitored: nothing changes.
  EXPECT_EQ(feed({rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetResource, tag, {int_value(kOpState, KZ_INT32, 4)})}), 0);
  EXPECT_EQ(v->cur, 0u);
  v->state = VAR_STARTED_Q | VAR_NO_VALUE;
  EXPECT_EQ(feed({rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetResource, tag, {int_value(kOpState, KZ_INT32, 4)})}), 0);
  EXPECT_EQ(v->cur, 4u);
  EXPECT_FALSE(v->state & VAR_NO_VALUE);
  // A class attribute's second entry of the wrong type: the first value stays.
  cached_pattr* threshold = cached_class_attr(kThreshold, KZ_UINT32);
  cached_class_attr(kOwner, KZ_CHAR_PTR);
  EXPECT_EQ(feed({rmp::make_attrs_modified(rmp::kNotPattrModified, rmp::kTargetClass, kClassId,
                                           {int_value(kThreshold, KZ_UINT32, 90), int_value(kOwner, KZ_INT32, 1)})}),
            rmp::kRejValue);
  EXPECT_EQ(threshold->bits, 90u);
}

TEST_F(RmRsp, NotificationTargetsAndListsAreChecked) {
  rsrc_handle_cb* rh = bound(7, 3);
  struct Case {
    const char* what;
    rmp::Bytes message;
    int expected;
  };
  rmp::Bytes truncated = rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetResource, rh->tag, {int_value(0, KZ_INT32, 1)});
  std::uint32_t many = 1000;
  std::memcpy(truncated.data() + 28, &many, 4);
  const Case cases[] = {
      {"target kind", rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetManager, 0, {}), rmp::kRejTargetKind},
      {"unknown class", rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetClass, 999, {}), rmp::kRejUnknownClass},
      {"class of another manager", rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetClass, 202, {}),
       rmp::kRejUnknownClass},
      {"tag not bound", rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetResource, rmp::make_tag(kClassId, 9), {}),
       rmp::kRejNoInstance},
      {"entries beyond the message", truncated, rmp::kRejEntryList},
      {"handle of another class", rmp::make_rsrcs_undefined(kClassId, {kz_resource_handle_t{201, 0, 0, 0, 1, 0}}),
       rmp::kRejForeignHandle},
      {"segment full", rmp::make_shmseg_exhausted(), rmp::kDropSegmentFull},
  };
  for (const Case& c : cases) EXPECT_EQ(feed({c.message}), c.expected) << c.what;
}

TEST_F(RmRsp, AResourceUndefinedTwiceIsRejectedAfterTheFirst) {
  rsrc_handle_cb* rh = bound(7, 3);
  rh_hold(rh);
  EXPECT_EQ(feed({rmp::make_rsrcs_undefined(kClassId, {handle(7), handle(7)})}), rmp::kRejUndefinedTwice);
  EXPECT_TRUE(rh->flags & RH_UNDEFINED);
  EXPECT_TRUE(rh->flags & RH_STALE);
  EXPECT_EQ(cstate(cls_)->no_good.size(), 1u);
  rh_release(rh);
}

rmp::ResponseHeader header(std::uint16_t code, const cmd_trkng_blk* ctb, std::uint16_t class_id) {
  rmp::ResponseHeader h;
  h.code = code;
  h.flags = rmp::kRspLast;
  h.block_index = ctb ? ctb->ctb_index : 4000;
  h.block_seq = ctb ? ctb->ctb_seq : 1;
  h.target_kind = rmp::kTargetClass;
  h.target = class_id;
  return h;
}

TEST_F(RmRsp, ResponsesNameTheirBlockCommandAndClass) {
  // The internal command of an enumeration whose parent is gone.
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 9);
  ctb->ctb_flags |= CTB_CLASS | CTB_RM_CMD;
  struct Case {
    const char* what;
    rmp::Bytes message;
    int expected;
  };
  rmp::ResponseHeader other_class = header(rmp::kCmdEnumRsrc, ctb, 202);
  rmp::ResponseHeader bad_index = header(rmp::kCmdEnumRsrc, ctb, kClassId);
  bad_index.command_index = 1;
  rmp::ResponseHeader gone = header(rmp::kCmdEnumRsrc, nullptr, kClassId);
  rmp::ResponseHeader ok = header(rmp::kCmdEnumRsrc, ctb, kClassId);
  // Every node manages a subdivided class's resources itself: an answer that
  // the class is served on another node is a fault, for its class commands too.
  rmp::ResponseHeader moved = ok;
  moved.flags |= rmp::kRspRedirected;
  moved.node_id = 0x2222222222222222ull;
  rmp::ErrorArea err;
  err.code = 0x10001;
  err.dflt = "failed";
  const Case cases[] = {
      {"a block that is gone is no fault", rmp::make_handles_rsp(gone, nullptr, {}), 0},
      {"another class", rmp::make_handles_rsp(other_class, nullptr, {}), rmp::kRejRspClass},
      {"command index", rmp::make_handles_rsp(bad_index, nullptr, {}), rmp::kRejRspCommandIndex},
      {"a subdivided class served elsewhere", rmp::make_handles_rsp(moved, nullptr, {}), rmp::kRejMovedSubdivided},
      {"an error with handles", rmp::make_handles_rsp(ok, &err, {handle(1)}), rmp::kRejEnumErrorWithHandles},
      {"a foreign handle", rmp::make_handles_rsp(ok, nullptr, {kz_resource_handle_t{201, 0, 0, 0, 1, 0}}),
       rmp::kRejForeignEnumHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(feed({c.message}), c.expected) << c.what;
}

TEST_F(RmRsp, ABindAnswerBindsEachPendingClassAndRefusesOneThatWasNot) {
  class_state* cs = cstate(cls_);
  cs->bind_flags = CB_BIND_REQUESTED;
  rmp::ResponseHeader h;
  h.code = rmp::kCmdBindRccp;
  h.flags = rmp::kRspLast;
  h.target_kind = rmp::kTargetManager;
  // Every class id is checked before anything is bound.
  EXPECT_EQ(feed({rmp::make_bind_rccp_rsp(h, {kClassId, 999}, {{}, {}})}), rmp::kRejBindClass);
  EXPECT_FALSE(cs->bind_flags & CB_BOUND) << "nothing bound before an unknown class";
  EXPECT_TRUE(cs->bind_flags & CB_BIND_REQUESTED);
  EXPECT_EQ(feed({rmp::make_bind_rccp_rsp(h, {kClassId, kClassId}, {{}, {}})}), rmp::kRejNothingPending);
  EXPECT_TRUE(cs->bind_flags & CB_BOUND) << "the first class stays bound";
  EXPECT_EQ(feed({rmp::make_bind_rccp_rsp(h, {}, {})}), rmp::kRejEmptyList);
  h.block_index = 3;
  EXPECT_EQ(feed({rmp::make_bind_rccp_rsp(h, {kClassId}, {{}})}), rmp::kRejBadBind);
}

// A bind answer names each resource by its id words (and, for a handle that
// carries its node, its location): a manager may put its own location on a
// handle that names no node, but not name another node's resource.
TEST_F(RmRsp, ABindAnswerNamesItsResourceByItsIdWordsAndANodesHandleByItsLocationToo) {
  struct Case {
    const char* what;
    kz_resource_handle_t asked, answered;
    int expected;
  };
  kz_resource_handle_t plain{kClassId, 0, 0, 0, 7, 0}, plain_located = plain;
  plain_located.location = 5;
  kz_resource_handle_t other = plain;
  other.id3 = 8;
  kz_resource_handle_t node{static_cast<std::uint16_t>(kClassId | 0x4000), 1, 0x102, 0, 7, 0}, node_moved = node;
  node_moved.location = 2;
  const Case cases[] = {
      {"a plain handle with the manager's location", plain, plain_located, 0},
      {"another resource", plain, other, rmp::kRejBindHandle},
      {"a node's handle with another location", node, node_moved, rmp::kRejBindHandle},
  };
  cstate(cls_)->bind_flags = CB_BOUND;  // resource binds go out only for a bound class
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0x1a);
    ctb->ctb_flags |= CTB_CLASS | CTB_RM_CMD;
    rsrc_handle_cb* rh = rh_find_or_make(cls_, k.asked);
    rh->flags |= RH_BIND_REQUESTED;
    rhcl_add(local_list(ctb, true), rh, 0);
    rmp::BindRcpOut e;
    e.handle = k.answered;
    e.tag = rmp::make_tag(kClassId, 40);
    const std::uint32_t index = ctb->ctb_index, seq = ctb->ctb_seq;  // the answer may free the block
    EXPECT_EQ(feed({rmp::make_bind_rcp_rsp(header(rmp::kCmdBindRcp, ctb, kClassId), {e})}), k.expected);
    EXPECT_EQ((rh->flags & RH_BOUND) != 0, k.expected == 0);
    class_state* cs = cstate(cls_);
    if (cs->bound.size() > 40 && cs->bound[40]) {
      cs->bound[40] = nullptr;
      rh_release(rh);
    }
    rh->flags &= ~(RH_BOUND | RH_BIND_REQUESTED);
    if (cmd_trkng_blk* c = ctb_lookup(index, seq)) {
      c->ctb_rsp_pending = 0;
      c->ctb_slots[0].slot_pending = 0;
      free_ctb_check(c, nullptr);
    }
  }
}

// Every rejected stream is dumped, but a manager that keeps being refused
// leaves its first dump and the latest ones, bounded in number and bytes.
TEST_F(RmRsp, RejectedStreamDumpsAreBoundedPerManager) {
  tavd_paths::reset_for_testing();
  std::filesystem::create_directories(tavd_paths::log_dir());
  auto dumps = [] {
    std::vector<std::uintmax_t> sizes;  // by name, which is the time written
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tavd_paths::log_dir()))
      if (e.path().filename().string().rfind("rmpe.", 0) == 0) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) sizes.push_back(std::filesystem::file_size(n));
    return sizes;
  };
  // A notification the daemon has no handler for, of a given body size.
  auto refused = [&](std::size_t body) {
    rmp::Writer w = rmp::notify_writer(0x2006, rmp::kTargetNone, 0, 24 + body);
    rmp::Bytes s = rmp::build_stream({w.finish_message(rmp::kNotification)});
    EXPECT_EQ(parse_rsp_msg(rm_, s.data(), s.size()), rmp::kRejNotNotification);
    std::this_thread::sleep_for(std::chrono::microseconds(5));  // distinct names
    return static_cast<std::uintmax_t>(s.size());
  };
  std::vector<std::uintmax_t> sent;
  for (std::size_t i = 0; i < 7; ++i) sent.push_back(refused(8 * (i + 1)));
  std::vector<std::uintmax_t> want = {sent[0], sent[4], sent[5], sent[6]};
  EXPECT_EQ(dumps(), want) << "the first and the latest three are kept";
  // Big ones: the later ones make room among themselves, the first stays.
  std::uintmax_t big = 12u << 20;
  sent.push_back(refused(big));
  sent.push_back(refused(big));
  want = {sent[0], sent[6], sent[7], sent[8]};
  EXPECT_EQ(dumps(), want);
  sent.push_back(refused(big));
  want = {sent[0], sent[8], sent[9]};
  EXPECT_EQ(dumps(), want) << "within the bytes, the latest written";
  sent.push_back(refused(big));
  want = {sent[0], sent[9], sent[10]};
  EXPECT_EQ(dumps(), want);
  std::uintmax_t total = 0;
  for (std::uintmax_t n : dumps()) total += n;
  EXPECT_LE(total, kMaxRmDumpBytes);
  tavd_paths::reset_for_testing();
}

// A globalized class's handles that name a node no longer in the peer
// domain are stale: dropped from what a manager lists, and logged; a handle of
// another class still fails the whole list.
TEST_F(RmRsp, StaleNodeHandlesOfAGlobalClassAreFilteredOut) {
  install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3));
  tavd_flags |= TAVD_F_PEER_DOMAIN;
  const std::uint32_t props = cls_->def.props;
  auto on = [](std::uint64_t id, std::uint32_t serial) { return kz::test::node_handle(kClassId, id, serial); };
  struct Case {
    const char* what;
    bool global;
    std::vector<kz_resource_handle_t> in;
    int rc;
    std::vector<kz_resource_handle_t> out;
  };
  const Case cases[] = {
      {"a node of the domain and no node", true, {on(0x102, 1), handle(5)}, 0, {on(0x102, 1), handle(5)}},
      {"a node the domain lost", true, {on(0x102, 1), on(0x999, 2), on(0x103, 3)}, 0, {on(0x102, 1), on(0x103, 3)}},
      {"not global: kept", false, {on(0x999, 2)}, 0, {on(0x999, 2)}},
      {"another class", true, {on(0x102, 1), kz_resource_handle_t{201, 0, 0, 0, 1, 0}}, 1, {}},
  };
  for (const Case& c : cases) {
    cls_->def.props = c.global ? (props | MC_RSRC_CLASS_MTYPE_GLOBALIZED) : (props & ~MC_RSRC_CLASS_MTYPE_GLOBALIZED);
    std::vector<kz_resource_handle_t> hs = c.in;
    EXPECT_EQ(check_filter_rh(&hs, cls_), c.rc) << c.what;
    if (c.rc) continue;
    ASSERT_EQ(hs.size(), c.out.size()) << c.what;
    for (std::size_t i = 0; i < hs.size(); ++i) EXPECT_EQ(std::memcmp(&hs[i], &c.out[i], sizeof hs[i]), 0) << c.what;
  }
  cls_->def.props = props;
  tavd_flags &= ~TAVD_F_PEER_DOMAIN;
  reset_domains_for_testing();
}

TEST_F(RmRsp, NodeIdsAreAnsweredAsNodeNamesWhenTheClientAskedForThem) {
  // A peer domain whose nodes 0x101 and 0x102 are pn1 and pn2.
  reset_domains_for_testing();
  install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(2));
  ASSERT_GE(cls_->nodeids_attr_id, 0) << "the test class has NodeIDs";

  log_conn_cb session{};
  session.eye = kEyeLccb;
  session.lccb_fd = 1000;
  session.lccb_version = 0x14;
  rsrc_handle_cb* rh = bound(7, 3);
  auto query = [&](bool names) {
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0x0a);
    ctb->ctb_flags = (ctb->ctb_flags & ~(CTB_INTERNAL | CTB_SCOPE_MASK)) | CTB_RM_CMD | CTB_SCOPE_SR |
                     (names ? std::uint32_t{CTB_NODE_NAMES} : 0u);
    ctb->ctb_session = &session;
    rhcl* l = local_list(ctb, true);
    rhcl_add(l, rh, 0);
    l->sent = 1;
    rmp::ResponseHeader h = header(rmp::kCmdGetAttrValue, ctb, kClassId);
    h.target_kind = rmp::kTargetResource;
    h.target = rh->tag;
    kz_array_t* ids = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
    ids->count = 2;
    ids->elements[0].val_uint64 = 0x102;
    ids->elements[1].val_uint64 = 0x101;
    rmp::ValueRspOut v;
    v.id = cls_->nodeids_attr_id;
    v.type = KZ_UINT64_ARRAY;
    v.value.ptr_array = ids;
    EXPECT_EQ(feed({rmp::make_value_rsp(h, {v})}), 0);
    std::free(ids);
  };
  // The answer record's one entry: its id, name and type, and the value's texts.
  auto entry = [&](std::int32_t* id, std::string* name, std::uint32_t* type) {
    xmit_cb* x = session.lccb_open_rsp ? session.lccb_open_rsp : session.lccb_send_list.tail;
    ASSERT_NE(x, nullptr);
    const xcb_slot& sl = x->slots[x->used - 1];
    const std::uint8_t* r = sl.addr;
    ASSERT_EQ(load_u32(r + tavp::kAnsQueryCount, kHostOrder), 1u);
    std::size_t e = tavp::kAnsQueryEntries;
    *name = reinterpret_cast<const char*>(r + load_u32(r + e, kHostOrder));
    *id = static_cast<std::int32_t>(load_u32(r + e + 4, kHostOrder));
    *type = load_u32(r + e + 8, kHostOrder);
  };
  std::int32_t id = 0;
  std::string name;
  std::uint32_t type = 0;
  query(true);
  entry(&id, &name, &type);
  EXPECT_EQ(id, kNodeNameListId);
  EXPECT_EQ(name, "NodeNameList");
  EXPECT_EQ(type, static_cast<std::uint32_t>(KZ_CHAR_PTR_ARRAY));
  // Without the client's asking, the ids as they are.
  query(false);
  entry(&id, &name, &type);
  EXPECT_EQ(id, cls_->nodeids_attr_id);
  EXPECT_EQ(name, "NodeIDs");
  EXPECT_EQ(type, static_cast<std::uint32_t>(KZ_UINT64_ARRAY));
  free_xcb_list(&session.lccb_send_list);
  if (session.lccb_open_rsp) {
    session.lccb_open_rsp->next = nullptr;
    xcb_list l{session.lccb_open_rsp, session.lccb_open_rsp};
    free_xcb_list(&l);
  }
  std::erase(response_queue, &session);
  reset_domains_for_testing();
}


// A class action's answers: one per result, the first one listing the two
// words of each entry the manager failed and carrying its error only then (an
// answer with no entry at all is the action's failure); from level 20 each
// names the peer domain.
TEST_F(RmRsp, AClassActionsAnswerCarriesTheFailedEntriesAndThePeerDomain) {
  std::string saved_cluster = cluster_name;
  cluster_name = "dom7";
  log_conn_cb session{};
  session.eye = kEyeLccb;
  session.lccb_fd = 1000;
  session.lccb_version = 0x14;
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = KZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>("done");
  rmp::ActionOut result, failed;
  result.has_result = true;
  result.result.ptr_sd = sd;
  failed.w0 = 5;
  failed.w1 = 6;
  rmp::ErrorArea err;
  err.code = 0x10001;
  err.dflt = "one failed";
  struct Case {
    const char* what;
    std::vector<rmp::ActionOut> entries;
    std::uint32_t error;
    std::vector<std::uint32_t> failed_words;
  };
  const Case cases[] = {
      {"a result and a failed entry", {result, failed}, 0x10001, {5, 6}},
      {"results only", {result}, 0, {}},
      {"no entry at all", {}, 0x10001, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0x3d);
    ctb->ctb_flags = (ctb->ctb_flags & ~(CTB_INTERNAL | CTB_SCOPE_MASK)) | CTB_RM_CMD | CTB_CLASS | CTB_SCOPE_LOCAL;
    ctb->ctb_session = &session;
    ctb->ctb_version = 0x14;
    EXPECT_EQ(feed({rmp::make_action_rsp(header(rmp::kCmdInvokeAction, ctb, kClassId), &err, k.entries)}), 0);
    xmit_cb* x = session.lccb_open_rsp ? session.lccb_open_rsp : session.lccb_send_list.tail;
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->used, 3u) << "one answer";
    const std::uint8_t* r = x->slots[2].addr;
    std::size_t len = x->slots[2].length;
    EXPECT_EQ(load_u32(r + tavp::kOffRspError, kHostOrder), k.error);
    ASSERT_TRUE(load_u32(r + tavp::kOffRspFlags, kHostOrder) & tavp::kRspActionExtension);
    std::uint32_t ext = load_u32(r + tavp::kOffRspActionExt, kHostOrder);
    ASSERT_LE(ext + tavp::kActionExtSize, len);
    std::uint32_t pd = load_u32(r + ext + tavp::kActionExtPd, kHostOrder);
    ASSERT_LT(pd, len);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + pd), "dom7");
    std::uint32_t n = load_u32(r + ext + tavp::kActionExtFailedCount, kHostOrder);
    std::vector<std::uint32_t> words;
    std::uint32_t at = load_u32(r + ext + tavp::kActionExtFailed, kHostOrder);
    for (std::uint32_t i = 0; i < 2 * n && at + 4 * i + 4 <= len; ++i) words.push_back(load_u32(r + at + 4 * i, kHostOrder));
    EXPECT_EQ(words, k.failed_words);
    if (n == 0) {
      EXPECT_EQ(at, 0xFFFFFFFFu) << "no failed entries listed";
    }
    free_xcb_list(&session.lccb_send_list);
    if (session.lccb_open_rsp) free_xcb(session.lccb_open_rsp);
    session.lccb_open_rsp = nullptr;
    std::erase(response_queue, &session);
  }
  std::free(sd);
  cluster_name = saved_cluster;
}

// A manager command whose resources are none of them bound any more has
// nothing to send: what it still owes is answered "not available" here, so
// that the command ends rather than waiting for answers that never come.
TEST_F(RmRsp, AManagerCommandWithNoTargetLeftIsAnsweredAndEnds) {
  // A resource the manager never bound is answered "not defined" for itself;
  // a command left with nothing at all to send answers "not available here".
  struct Case {
    const char* what;
    bool unbound_resource;
    std::uint32_t error;
  };
  for (const Case& c : {Case{"an unbound resource", true, 0x40001u}, Case{"no resource at all", false, 0x40014u}}) {
    SCOPED_TRACE(c.what);
    log_conn_cb session{};
    session.eye = kEyeLccb;
    session.lccb_fd = 1000;
    session.lccb_version = 0x14;
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0x0a);
    ctb->ctb_flags = (ctb->ctb_flags & ~(CTB_INTERNAL | CTB_SCOPE_MASK)) | CTB_RM_CMD;
    ctb->ctb_session = &session;
    if (c.unbound_resource) rhcl_add(local_list(ctb, true), rh_find_or_make(cls_, handle(9)), 0);
    cmdu_complete_direct_cmd(ctb, cls_);
    EXPECT_EQ(ctb->ctb_rsp_pending, 0) << "nothing more is owed";
    xmit_cb* x = session.lccb_open_rsp ? session.lccb_open_rsp : session.lccb_send_list.tail;
    ASSERT_NE(x, nullptr) << "the client is answered";
    const std::uint8_t* r = x->slots[x->used - 1].addr;
    EXPECT_EQ(load_u32(r + tavp::kOffRspError, kHostOrder), c.error);
    EXPECT_TRUE(load_u32(r + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast);
    ctb->ctb_session = nullptr;
    free_ctb_check(ctb, nullptr);
    free_xcb_list(&session.lccb_send_list);
    if (session.lccb_open_rsp) free_xcb(session.lccb_open_rsp);
  }
}

}  // namespace

namespace {

// Monitor starts go to the manager in one batch per class, direction and
// owner: another owner's starts open a batch of their own. The caching one
// request asks for is one batch too, each instance's message naming its ids.
TEST_F(RmRsp, MonitorStartsAreBatchedPerOwnerAndCachingPerRequest) {
  rsrc_handle_cb* r1 = bound(1, 1);
  rsrc_handle_cb* r2 = bound(2, 2);
  rsrc_handle_cb* r3 = bound(3, 3);
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* a = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0);
  cmd_trkng_blk* b = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0);
  auto start = [&](rsrc_handle_cb* rh, cmd_trkng_blk* owner) {
    var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', rh);
    v->chain = nullptr;
    cmdu_start_stop_monitor(true, cls_, v, 1, owner);
  };
  start(r1, a);
  start(r2, a);
  start(r3, b);
  rsrc_inst* chain = r1->inst;
  r1->inst->next_in_chain = r2->inst;
  r2->inst->next_in_chain = nullptr;
  EXPECT_EQ(inst_request_pattr_caching(chain, nullptr, 'p', {0}), 2);
  // The batches queued, as (slot word, resources).
  std::vector<std::pair<std::uint32_t, std::size_t>> batches;
  routing_elem* e = routing_queue_head ? routing_queue_detach() : nullptr;
  while (e) {
    routing_elem* next = e->next;
    cmd_trkng_blk* c = e->ctb;
    c->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
    --c->ctb_routing_pending;
    free_element(POOL_GQE, e);
    if (c->ctb_kind == 5) {
      const rhcl* l = local_list(c, false);
      batches.emplace_back(c->ctb_slots[0].slot_word, l ? l->e.size() : 0);
    }
    c->ctb_rsp_pending = 0;
    free_ctb_check(c, nullptr);
    e = next;
  }
  EXPECT_EQ(batches, (std::vector<std::pair<std::uint32_t, std::size_t>>{{1, 2}, {1, 1}, {kBatchEnablePattr, 2}}));
  for (cmd_trkng_blk* c : {a, b}) free_ctb_check(c, nullptr);
}

// Each monitor message of a batch is the envelope with its parts at fixed
// places: the locale record right behind the 64-byte header, the 16-byte target
// behind it, then the command (a manager may read them there).
TEST_F(RmRsp, AMonitorBatchMessageHasItsTargetThenItsCommandBehindTheLocale) {
  // The daemon's own locale record, as its start-up makes it.
  cu_locale_info_t* info = nullptr;
  ASSERT_EQ(cu_get_locale_info_1(&info), 0);
  std::vector<std::uint8_t> locale(kz_pmsg_size_protocol_locale_info_1(info));
  ASSERT_EQ(kz_pmsg_build_protocol_locale_info_1(info, locale.data(), locale.size()), 0);
  cu_rel_locale_info_1(info);
  std::uint8_t* saved = daemon_locale_info;
  std::uint32_t saved_len = daemon_locale_info_len;
  daemon_locale_info = locale.data();
  daemon_locale_info_len = static_cast<std::uint32_t>(locale.size());
  rsrc_handle_cb* r1 = bound(1, 1);
  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', r1);
  v->chain = nullptr;
  cmdu_start_stop_monitor(true, cls_, v, 1, nullptr);
  routing_elem* e = routing_queue_detach();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->next, nullptr);
  cmd_trkng_blk* batch = e->ctb;
  batch->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
  --batch->ctb_routing_pending;
  free_element(POOL_GQE, e);
  ASSERT_EQ(batch->ctb_kind, 5);
  cmdu_complete_direct_cmd(batch, cls_);
  daemon_locale_info = saved;
  daemon_locale_info_len = saved_len;
  // The batch goes last (behind the class's recovery-complete notice).
  const xmit_cb* x = rm_state(rm_)->xmit.tail;
  ASSERT_NE(x, nullptr) << "the batch is queued for the manager";
  ASSERT_GE(x->used, 1u);
  const std::uint8_t* m = x->slots[0].addr;
  const std::uint32_t L = static_cast<std::uint32_t>(locale.size());
  auto word = [&](std::size_t i) { return load_u32(m + 4 * i, kHostOrder); };
  EXPECT_EQ(word(0) & 0xFFFFFF, x->slots[0].length);
  EXPECT_EQ(word(1), batch->ctb_index);
  EXPECT_EQ(word(4), 1u) << "one target";
  EXPECT_EQ(word(5), 1u) << "one command";
  EXPECT_EQ(word(7), L);
  EXPECT_EQ(word(8), 0xFFFFFFFFu) << "no identity record";
  EXPECT_EQ(word(10), 0x40u) << "the locale record";
  EXPECT_EQ(word(12), L + 0x40) << "the target";
  EXPECT_EQ(word(14), L + 0x50) << "the command";
  EXPECT_EQ(std::memcmp(m + 0x40, locale.data(), L), 0);
  EXPECT_EQ(load_u16(m + L + 0x40, kHostOrder), rmp::kTargetResource);
  EXPECT_EQ(load_u16(m + L + 0x50 + 4, kHostOrder), rmp::kCmdStartMonitor);
  EXPECT_EQ(x->slots[0].length, L + 0x50 + load_u32(m + L + 0x50, kHostOrder)) << "nothing after the command";
  batch->ctb_rsp_pending = 0;
  free_ctb_check(batch, nullptr);
}

// A class whose manager serves it on other nodes only (no local manager; its
// map still names the manager, which is connected for its other classes):
// nothing of the class goes to that manager. A client's command is answered as
// for a manager that is not available, naming it; a monitor batch's variables
// lose their manager.
TEST_F(RmRsp, NothingGoesToAManagerThatDoesNotServeTheClassHere) {
  rsrc_handle_cb* r1 = bound(1, 1);
  cls_->rm = nullptr;
  ASSERT_EQ(class_manager(cls_), rm_) << "the class's map names the manager";
  log_conn_cb session{};
  session.eye = kEyeLccb;
  session.lccb_fd = 1000;
  session.lccb_version = 0x14;
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* ctb = cmdu_make_common_cmd(cls_, nullptr, 8, &buf, 0x0a);
  store_u32(buf, 8, kHostOrder);
  store_u16(buf + 4, rmp::kCmdRefreshConfig, kHostOrder);
  mcp_make_cmd_grp_pkt_hdr(ctb);
  ctb->ctb_flags = (ctb->ctb_flags & ~(CTB_INTERNAL | CTB_SCOPE_MASK)) | CTB_CLASS | CTB_SCOPE_LOCAL;
  ctb->ctb_session = &session;
  cmdu_complete_direct_cmd(ctb, cls_);
  EXPECT_EQ(rm_state(rm_)->xmit.head, nullptr) << "the class command was sent to a manager that does not serve it";
  EXPECT_EQ(ctb->ctb_rsp_pending, 0);
  xmit_cb* x = session.lccb_open_rsp ? session.lccb_open_rsp : session.lccb_send_list.tail;
  ASSERT_NE(x, nullptr) << "the client is answered";
  const std::uint8_t* r = x->slots[x->used - 1].addr;
  EXPECT_EQ(load_u32(r + tavp::kOffRspError, kHostOrder), 0x4000Au);
  ctb->ctb_session = nullptr;
  free_ctb_check(ctb, nullptr);
  free_xcb_list(&session.lccb_send_list);
  if (session.lccb_open_rsp) free_xcb(session.lccb_open_rsp);

  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', r1);
  EXPECT_EQ(inst_request_monitor_var(v, 'r'), 2);
  v->chain = nullptr;
  cmdu_start_stop_monitor(true, cls_, v, 1, nullptr);
  routing_elem* e = routing_queue_detach();
  ASSERT_NE(e, nullptr);
  cmd_trkng_blk* batch = e->ctb;
  batch->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
  --batch->ctb_routing_pending;
  free_element(POOL_GQE, e);
  cmdu_complete_direct_cmd(batch, cls_);
  EXPECT_EQ(rm_state(rm_)->xmit.head, nullptr) << "the monitor batch was sent to a manager that does not serve it";
  EXPECT_TRUE(v->state & VAR_RM_GONE) << std::hex << v->state;
  cls_->rm = rm_;
  batch->ctb_rsp_pending = 0;
  free_ctb_check(batch, nullptr);
}

}  // namespace

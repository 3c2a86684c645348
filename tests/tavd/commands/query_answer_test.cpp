// The answer of a dynamic query for a resource whose state holds several
// errors at once: the first that holds is the answer (refused, then stale or
// undefined, then damaged shared memory, then the manager gone), and a
// resource whose memory is damaged or whose manager went still answers with
// the values last observed; on blocks made here as the routing hands them to
// the query's local part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/inst/inst.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"
#include "tests/tavd/peer/layers_suite.h"

namespace {

constexpr std::uint16_t kRsrc = 200;  // ZEQ.TestRsrc

struct Record {
  std::uint32_t error = 0;
  std::string message;
  std::uint32_t attributes = 0;
  std::uint32_t first_value = 0;  // the low word of the first attribute's value
};

class QueryAnswer : public kz::test::PeerLayersSuite {
 protected:
  void SetUp() override {
    std::string var = ::getenv("KZ_TAV_VAR_DIR");
    reset_domains_for_testing();
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    tavd_flags = static_cast<std::uint32_t>(TAVD_F_CDEFS_LOADED);
    client_ = log_conn_cb{};
    client_.lccb_fd = 7;  // a local client's connection (never written here)
    client_.lccb_version = 0x14;
    ASSERT_TRUE(cdbi_class(kRsrc));
  }
  void TearDown() override {
    records();
    reset_domains_for_testing();
  }

  // A query of the resource's first dynamic attribute, as the routing hands it on.
  void query(rsrc_handle_cb* rh) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, 0);
    c->ctb_kind = 2;
    c->ctb_class = kRsrc;
    c->ctb_session = &client_;
    c->ctb_version = 0x14;
    c->ctb_origin = -1;  // no identity to check: the daemon's own
    c->ctb_slots[0].slot_cmd_code = tavp::MC_PMSG_CMD_QUERY_D_HANDLE;
    c->ctb_slots[0].slot_cmd_id = 41;
    ctb_list_append(ctb_session_list(c), c);
    std::uint8_t* b = mcp_get_next_cmd_buf(c, 32, 1);
    std::memset(b, 0, 32);
    b[12] = 'd';
    store_u32(b + 16, 28, kHostOrder);  // the attribute map after the one id
    store_u32(b + 20, 1, kHostOrder);
    store_u32(b + 24, 0, kHostOrder);
    store_u32(b + 28, 1, kHostOrder);
    rhcl_add(local_list(c, true), rh, 0);
    auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
    e->ctb = c;
    e->next = nullptr;
    ++c->ctb_routing_pending;
    cmd_query_d_local(e);
  }

  std::vector<Record> records() {
    mcp_complete_response_queue();
    for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
    response_queue.clear();
    std::vector<Record> out;
    for (xmit_cb* x = client_.lccb_send_list.head; x; x = x->next)
      for (std::uint32_t i = 2; i < x->used; ++i) {
        const std::uint8_t* r = x->slots[i].addr;
        Record rec;
        rec.error = load_u32(r + tavp::kOffRspError, kHostOrder);
        tavp::ErrorDetail d;
        if (rec.error && tavp::decode_response_detail(r, x->slots[i].length, kHostOrder, d)) rec.message = d.message;
        rec.attributes = load_u32(r + tavp::kAnsQueryCount, kHostOrder);
        if (rec.attributes) rec.first_value = load_u32(r + tavp::kAnsQueryEntries + 16, kHostOrder);
        out.push_back(rec);
      }
    free_xcb_list(&client_.lccb_send_list);
    return out;
  }

  log_conn_cb client_{};
};

// Two or more errors hold at once: the first of the chain is the answer (a
// query of a refused or stale resource whose memory is damaged, or whose
// manager is gone, is told of the refusal or the staleness).
TEST_F(QueryAnswer, TheFirstErrorThatHoldsIsTheAnswer) {
  struct Case {
    const char* name;
    std::uint32_t rh_flags;
    std::uint16_t var_state;
    std::uint32_t error;
    const char* message;
  } cases[] = {
      {"refused, memory damaged, manager gone", RH_REFUSED, VAR_SHM_DAMAGED | VAR_RM_GONE, 0x40001, "2610-400"},
      {"refused, manager gone", RH_REFUSED, VAR_RM_GONE, 0x40001, "2610-400"},
      {"stale, manager gone", RH_STALE, VAR_RM_GONE, 0x40002, "2610-401"},
      {"undefined, memory damaged", RH_UNDEFINED, VAR_SHM_DAMAGED | VAR_RM_GONE, 0x40002, "2610-401"},
      {"refused and stale", RH_REFUSED | RH_STALE, VAR_RM_GONE, 0x40001, "2610-400"},
      {"memory damaged, manager gone", 0, VAR_SHM_DAMAGED | VAR_RM_GONE, 0x40003, "2610-402"},
      {"manager gone", 0, VAR_RM_GONE, 0x40004, "2610-403"},
  };
  rsrc_class_ctrl* cls = cdbi_class(kRsrc);
  std::uint32_t n = 500;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kz_resource_handle_t h{};
    h.header = kRsrc;
    h.id4 = ++n;
    rsrc_handle_cb* rh = rh_find_or_make(cls, h);
    var_inst* v = inst_find_var_inst(cls, 0, 'd', rh);
    ASSERT_TRUE(v);
    rh->flags |= k.rh_flags;
    v->state |= k.var_state;
    query(rh);
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, k.error) << std::hex << got[0].error;
    EXPECT_NE(got[0].message.find(k.message), std::string::npos) << got[0].message;
  }
}

// Damaged memory and a manager gone mark the values last observed; they do
// not take them away. An attribute that never had a value is left out, and
// counts as missing (2610-432) only when nothing else went wrong.
TEST_F(QueryAnswer, DamagedMemoryOrAManagerGoneAnswersWithTheLastValues) {
  struct Case {
    const char* name;
    std::uint16_t var_state;
    std::uint32_t error;
    std::uint32_t attributes;
  } cases[] = {
      {"manager gone", VAR_RM_GONE, 0x40004, 1},
      {"memory damaged", VAR_STARTED_Q | VAR_SHM_DAMAGED, 0x40003, 1},
      {"memory damaged, never a value", VAR_STARTED_Q | VAR_SHM_DAMAGED | VAR_NO_DATA, 0x40003, 0},
      {"never a value", VAR_STARTED_Q | VAR_NO_DATA, 0x40013, 0},
  };
  rsrc_class_ctrl* cls = cdbi_class(kRsrc);
  std::uint32_t n = 600;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kz_resource_handle_t h{};
    h.header = kRsrc;
    h.id4 = ++n;
    rsrc_handle_cb* rh = rh_find_or_make(cls, h);
    var_inst* v = inst_find_var_inst(cls, 0, 'd', rh);  // OpState, an int32
    ASSERT_TRUE(v);
    v->state = k.var_state;
    v->cur = 42;
    v->query_uses = 1;  // another query keeps it monitored: no stop goes to the manager
    query(rh);
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, k.error) << std::hex << got[0].error;
    ASSERT_EQ(got[0].attributes, k.attributes);
    if (k.attributes) {
      EXPECT_EQ(got[0].first_value, 42u) << "the value last observed";
    }
  }
}

}  // namespace

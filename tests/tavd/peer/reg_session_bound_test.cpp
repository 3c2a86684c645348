// How many event registrations one local session may hold: a session of a
// user other than root (by the kernel's credentials) is refused past 16384 and
// its connection closed, as one past its share of buffers; root's own
// sessions are not bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "proto/wire/byte_order.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/events/events.h"
#include "tavd/limits/client_limits.h"
#include "tests/tavd/peer/peer_node1.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/registration_record.h"

namespace {

constexpr std::uint16_t kSubdivided = 200;
constexpr std::size_t kBound = 16384;

const auto* const kClasses = ::testing::AddGlobalTestEnvironment(new kz::test::PeerLayers);

class RegSessionBound : public ::testing::Test {
 protected:
  void TearDown() override {
    reg_unreg_event_all(&session_);
    client_usage_detach(session_.lccb_usage);
    for (cmd_trkng_blk* c : blocks_)
      if (cmd_trkng_blk* live = ctb_lookup(c->ctb_index, c->ctb_seq); live == c) {
        c->ctb_flags &= ~CTB_REGISTERED;
        c->ctb_session = nullptr;
        free_ctb_check(c, nullptr);
      }
  }
  // Registers `count` registrations (ids 1 ...) in a local session of `uid`;
  // returns the result of the last one.
  int register_many(std::uint32_t uid, std::size_t count) {
    kz::test::be_peer_node1(kSubdivided, &session_, [](dcfg_entry&) {});
    session_.lccb_have_peer_cred = true;
    session_.lccb_peer_uid = uid;
    session_.lccb_usage = client_usage_attach(client_owner{false, uid, false}, session_.lccb_index);
    int rc = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
      blocks_.push_back(c);
      c->ctb_session = &session_;
      c->ctb_class = kSubdivided;
      c->ctb_kind = 1;
      c->ctb_version = 0x14;
      c->ctb_flags |= CTB_SUBDIVIDED | CTB_REGISTERED;
      kz::test::attach_registration_record(c, false, false);
      free_event_reg(c);
      store_u32(c->ctb_xcb->slots[1].addr + 12, static_cast<std::uint32_t>(i), kHostOrder);
      std::vector<std::uint8_t> detail;
      rc = reg_register(c, &detail);
      if (i < count && rc != 0) {
        ADD_FAILURE() << "registration " << i << " refused with " << rc;
        return rc;
      }
    }
    return rc;
  }
  log_conn_cb session_{};
  std::vector<cmd_trkng_blk*> blocks_;
};

TEST_F(RegSessionBound, AnotherUsersSessionIsRefusedPastTheBoundAndItsConnectionClosed) {
  EXPECT_EQ(register_many(1000, kBound + 1), kRegSessionCut);
  EXPECT_TRUE(client_usage_over(session_.lccb_usage)) << "the connection is dropped";
}

TEST_F(RegSessionBound, RootsOwnSessionIsNotBounded) {
  EXPECT_EQ(register_many(0, kBound + 1), 0);
  EXPECT_FALSE(client_usage_over(session_.lccb_usage));
}

}  // namespace

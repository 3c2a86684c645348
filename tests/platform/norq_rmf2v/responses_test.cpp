// Guards the exactly-once answer: an operation that throws is answered with
// its error, one that ends its response twice sends one answer, one that
// never ends it is answered by the framework with an error (both counted as
// faults) instead of leaving the daemon's client waiting, and a slow request
// on one request thread does not hold up another. A request knows its client
// from the group's identity record; a malformed record is no identity.
#include "tests/platform/norq_rmf2v/framework_fixture.h"

#include <chrono>

#include "platform/norq_rmf2v/rm_responses.h"
#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "tests/rmf_testmgr/gadget.h"

namespace rmtest {
namespace {

// These are sent as action ids, so their order must match the actions of the widget class, from
// kSlow as 0 to kWho as 6.
enum { kSlow, kFail, kTwice, kNever, kLater, kCancel, kWho };

// The word read into whole is a reference into the response, not a code, so error_code_at has to
// resolve it. EXPECT is used because gtest's ASSERT macros cannot return from a function that has
// a result.
std::uint32_t action_error(const Bytes& rsp) {
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> e;
  EXPECT_TRUE(rmp::read_action_rsp(view_of(rsp), &whole, &e));
  return error_code_at(rsp, whole);
}

// The caller owns the result and releases it with std::free, to match the calloc.
kz_structured_data_t* millis(std::uint32_t ms) {
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = ms;
  return sd;
}

TEST_F(Framework, EveryRequestIsAnsweredExactlyOnce) {
  // A reference to live counters that earlier tests may have raised, so the test takes a baseline
  // and compares differences.
  auto& faults = norq_rmf2v::rm_response_faults();
  unsigned long twice = faults.endedTwice, never = faults.neverEnded;
  struct Case {
    int action;
    // kTwice expects 0 because its first end is a normal success and only the second is dropped.
    // kNever gets an error that the framework makes itself.
    int error;
  } cases[] = {{kFail, RM_CERR_INTERNAL}, {kTwice, 0}, {kNever, RM_CERR_NOT_ANSWERED}};
  for (auto& c : cases) {
    Bytes rsp = daemon->classCommand(kWidget, rmp::make_action(c.action, nullptr), nullptr);
    ASSERT_FALSE(rsp.empty()) << "action " << c.action << " was not answered";
    EXPECT_EQ(action_error(rsp), static_cast<std::uint32_t>(c.error)) << "action " << c.action;
    EXPECT_EQ(rmp::read_response_header(view_of(rsp)).flags & rmp::kRspLast, rmp::kRspLast);
  }
  Bytes extra;
  // Checked after all the cases, so a stray second answer from any of them is caught here.
  EXPECT_FALSE(daemon->nextResponse(&extra, 300)) << "a response was sent twice";
  // Exactly one more of each: the throwing action is answered with an error but counts as neither
  // fault.
  EXPECT_EQ(faults.endedTwice, twice + 1);
  EXPECT_EQ(faults.neverEnded, never + 1);
}

TEST_F(Framework, ASlowRequestHoldsOnlyItsOwnThread) {
  // The action takes 1500 ms and the query must be back within 1200 ms. A query queued behind the
  // action would therefore miss the limit by at least 300 ms.
  kz_structured_data_t* in = millis(1500);
  kz_value_t v{};
  v.ptr_sd = in;
  auto t0 = std::chrono::steady_clock::now();
  // Sent without waiting for the answer, since classCommand would block until the slow action
  // ended. The 11 is the block index by which its late answer is recognised below.
  ASSERT_TRUE(daemon->send(daemon->group(rmp::make_action(kSlow, &v), rmp::kTargetClass, kWidget, 11)));
  std::free(in);
  Bytes quick = daemon->classCommand(kWidget, rmp::make_get_attrs({0, 1}), nullptr);
  ASSERT_FALSE(quick.empty());
  // The code shows that the response which came first belongs to the query and not to the action
  // sent before it.
  EXPECT_EQ(rmp::read_response_header(view_of(quick)).code, rmp::kCmdGetAttrValue);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200))
      << "the attribute query waited for the slow action";
  Bytes slow;
  ASSERT_TRUE(daemon->nextResponse(&slow, 5000));
  EXPECT_EQ(rmp::read_response_header(view_of(slow)).block_index, 11u);
}

TEST_F(Framework, TimedOperationsRunOnceAndCanBeRemoved) {
  // The timed operation shows itself only as a change of attribute 0, so monitoring must be on
  // before it is scheduled.
  daemon->classCommand(kWidget, rmp::make_start_monitor({{0, 10}}), nullptr);
  kz_structured_data_t* in = millis(200);
  kz_value_t v{};
  v.ptr_sd = in;
  daemon->classCommand(kWidget, rmp::make_action(kLater, &v), nullptr);
  Bytes n;
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotDattrModified, &n, 3000)) << "the timed operation did not run";
  // 600 ms is three times the delay of 200 ms, so an operation that repeated would be seen.
  EXPECT_FALSE(daemon->waitNotification(rmp::kNotDattrModified, &n, 600)) << "a one-shot operation ran again";
  // v still points at this data, so changing it in place changes the next request. A minute is far
  // longer than the test runs, so the operation is still pending when the cancel comes.
  in->elements[0].value.val_uint32 = 60000;
  daemon->classCommand(kWidget, rmp::make_action(kLater, &v), nullptr);
  Bytes c = daemon->classCommand(kWidget, rmp::make_action(kCancel, nullptr), nullptr);
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> e;
  ASSERT_TRUE(rmp::read_action_rsp(view_of(c), &whole, &e));
  ASSERT_EQ(e.size(), 1u);
  std::free(in);
}


struct Who {
  bool answered = false;
  std::string info = "<none>";
  std::uint32_t uid = 0, root = 0;
};

// The kWho action of a group carrying `identity`; with `identity_off` its word
// 8 is set to that offset instead.
Who who(FakeDaemon& d, const Bytes& identity, std::uint32_t identity_off = rmp::kNone) {
  rmp::Target t;
  t.kind = rmp::kTargetClass;
  t.value = kWidget;
  Bytes g = rmp::make_command_group(7, 1, Bytes(8, 0), {t}, {rmp::make_action(kWho, nullptr)}, kHostOrder, identity);
  // Patches the finished group, so the offset can point anywhere, whatever record the group really
  // carries.
  if (identity_off != rmp::kNone) store_u32(g.data() + rmp::kGhIdentityOff, identity_off, kHostOrder);
  Who w;
  auto rs = d.exchange(g, 1);
  // This and the later early returns leave answered false, so a missing, doubled or unreadable
  // reply fails the caller's check instead of passing as a client without identity.
  if (rs.size() != 1) return w;
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> e;
  if (!rmp::read_action_rsp(view_of(rs[0]), &whole, &e) || e.size() != 1 || !e[0].has_result) return w;
  kz_value_t v{};
  // The size goes in the upper 32 bits and the lower half stays 0: a 48-byte result gives
  // 0x3000000000.
  rmp::Slot slot{static_cast<std::uint64_t>(e[0].result.size()) << 32};
  if (!rmp::decode_value(e[0].result, KZ_SD_PTR, slot, &v) || !v.ptr_sd || v.ptr_sd->count != 3) return w;
  w.answered = true;
  // Copied into the string because free_value below releases the decoded data. The three elements
  // are the client text, its uid and whether it counts as root.
  if (v.ptr_sd->elements[0].value.ptr_char) w.info = v.ptr_sd->elements[0].value.ptr_char;
  w.uid = v.ptr_sd->elements[1].value.val_uint32;
  w.root = v.ptr_sd->elements[2].value.val_uint32;
  rmp::free_value(KZ_SD_PTR, v);
  return w;
}

// By default the uid is marked as coming from the kernel; passing 0 for flags gives a uid that is
// merely claimed.
rmp::ClientIdentity identity(const char* text, std::uint32_t uid, std::uint16_t flags = rmp::kIdentityKernelCreds) {
  rmp::ClientIdentity id;
  id.network = text;
  id.uid = uid;
  id.gid = uid;
  id.flags = flags;
  return id;
}

TEST_F(Framework, ARequestKnowsItsClientFromTheGroupsIdentityRecord) {
  Who none = who(*daemon, {});
  ASSERT_TRUE(none.answered);
  EXPECT_EQ(none.info, "<none>");
  // Without an identity the uid reads as all ones rather than 0, so a missing record cannot be
  // taken for root.
  EXPECT_EQ(none.uid, 0xFFFFFFFFu);
  EXPECT_EQ(none.root, 0u);

  Who root = who(*daemon, rmp::make_client_identity(identity("root@0x00aa00bb00cc00dd", 0)));
  EXPECT_EQ(root.info, "root@0x00aa00bb00cc00dd");
  EXPECT_EQ(root.uid, 0u);
  EXPECT_EQ(root.root, 1u);

  Who alice = who(*daemon, rmp::make_client_identity(identity("alice@0x00aa00bb00cc00dd", 1000)));
  EXPECT_EQ(alice.info, "alice@0x00aa00bb00cc00dd");
  EXPECT_EQ(alice.root, 0u);

  // A name says nothing: only uid 0 from the kernel is root.
  Who claimed = who(*daemon, rmp::make_client_identity(identity("root@remotehost", 0, 0)));
  EXPECT_EQ(claimed.info, "root@remotehost");
  EXPECT_EQ(claimed.root, 0u);
}

TEST_F(Framework, AMalformedIdentityIsNoIdentityAndTheGroupIsStillServed) {
  Bytes good = rmp::make_client_identity(identity("root@0x1", 0));
  // The cases below patch fixed offsets and need this size: the text starts at 20, its 8
  // characters and NUL end at 29, and padding to a multiple of 8 gives 32.
  ASSERT_EQ(good.size(), 32u);
  // Overwrites part of a copy and does not grow it, so at plus the number of bytes must stay
  // within 32. The longest patch, 12 bytes at 20, ends exactly there.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return b;
  };
  auto u32 = [](std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    store_u32(b.data(), v, kHostOrder);
    return b;
  };
  auto u16 = [](std::uint16_t v) {
    std::vector<std::uint8_t> b(2);
    store_u16(b.data(), v, kHostOrder);
    return b;
  };
  // Each record breaks one rule and is otherwise valid. The text length counts the NUL, so
  // "root@0x1" has length 9 and a length of 1 means an empty text. The unterminated case fills
  // bytes 20 to 31, which leaves no NUL in the padding either.
  struct Case {
    const char* what;
    Bytes record;
  } cases[] = {
      {"a record longer than the message", with(0, u32(4096))},
      {"a record length not a multiple of 8", with(0, u32(30))},
      {"a record shorter than its fixed part", with(0, u32(16))},
      {"another version", with(4, u16(2))},
      {"a text without its NUL", with(20, {'r', 'o', 'o', 't', '@', '0', 'x', '1', 'x', 'x', 'x', 'x'})},
      {"a text with an early NUL", with(22, {0})},
      {"a text length past the record", with(16, u16(200))},
      {"an empty text", with(16, u16(1))},
  };
  for (const Case& c : cases) {
    Who w = who(*daemon, c.record);
    EXPECT_TRUE(w.answered) << c.what;
    EXPECT_EQ(w.info, "<none>") << c.what;
    EXPECT_EQ(w.root, 0u) << c.what;
  }
  // Offsets that do not lead to a record inside the message.
  for (std::uint32_t off : {0u, 40u, 0x7FFFFFF0u}) {
    // The group carries no record here, so whatever the offset leads to, whether the start of the
    // message, bytes of something else or a place far past the end, must be rejected.
    Who w = who(*daemon, {}, off);
    EXPECT_TRUE(w.answered) << off;
    EXPECT_EQ(w.info, "<none>") << off;
  }
  EXPECT_TRUE(daemon->connected());
  // A valid record on the same connection must still be honoured after all the bad ones.
  EXPECT_EQ(who(*daemon, good).root, 1u) << "the connection still serves";
}

// A group of two commands on two resources whose state another node runs:
// each resource is answered once, as served there, for the first command; the
// daemon follows it there with the second, so nothing more comes for it here.
TEST_F(Framework, ATargetServedElsewhereIsAnsweredOnceForTheWholeGroup) {
  kz_resource_handle_t g1 = define("m1", 1), g2 = define("m2", 2);
  auto tags = daemon->bindResources(kGadget, {g1, g2});
  ASSERT_EQ(tags.size(), 2u);
  struct Case {
    // Node 0 stands for the state being served here, which gives two commands times two resources,
    // four answers. With 0x1234 only the first command is answered, once per resource.
    std::uint64_t node;
    std::vector<std::pair<std::uint32_t, bool>> answers;  // command index, redirected
  } cases[] = {{0, {{0, false}, {0, false}, {1, false}, {1, false}}}, {0x1234, {{0, true}, {0, true}}}};
  std::uint32_t block = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    rmf_testmgr::gadget_state_served_on(c.node);
    std::vector<rmp::Target> targets(2);
    for (int i = 0; i < 2; ++i) {
      targets[i].kind = rmp::kTargetResource;
      // Each tag also carries the target's position in the group, 0 or 1, matching its index in
      // the list.
      targets[i].value = rmp::tag_with_position(tags[i], static_cast<std::uint32_t>(i));
    }
    Bytes g = rmp::make_command_group(++block, 1, Bytes(8, 0), targets,
                                      {make_state_command(rmp::kCmdOnline), make_state_command(rmp::kCmdOffline)});
    // Asks for four answers in both cases. When the targets are redirected only two should come,
    // and the rest of the 1500 ms shows that none follows for the second command.
    std::vector<Bytes> rs = daemon->exchange(g, 4, 1500);
    std::vector<std::pair<std::uint32_t, bool>> got;
    for (const Bytes& r : rs) {
      rmp::ResponseHeader h = rmp::read_response_header(view_of(r));
      got.emplace_back(h.command_index, (h.flags & rmp::kRspRedirected) != 0);
      if (h.flags & rmp::kRspRedirected) {
        EXPECT_EQ(h.node_id, c.node);
      }
    }
    // Compares order as well as content: both resources answer the first command before either
    // answers the second.
    EXPECT_EQ(got, c.answers);
  }
  // The setting is not part of the fixture's daemon, so it is put back for the tests that run
  // after this one.
  rmf_testmgr::gadget_state_served_on(0);
}

}  // namespace
}  // namespace rmtest

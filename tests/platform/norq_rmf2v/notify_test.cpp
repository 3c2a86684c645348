// Guards what flows from the manager to the daemon without a request:
// persistent changes after notification is enabled (resource and class),
// match-set changes as resources are defined, changed and undefined, dynamic
// values (state changes, the monitor's samples, actions), and counters kept
// in the shared-memory segment instead of notifications. Monitoring answers
// carry only the entry errors the daemon accepts.
#include "tests/platform/norq_rmf2v/framework_fixture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "proto/rm_stream/shm_layout.h"

namespace rmtest {
namespace {

// The parse result is dropped, so a malformed notification does not fail here; callers that need
// an exact count assert on the size. The value area is dropped too, which leaves callers only what
// an entry holds itself, such as a 32-bit value in w1.
std::vector<rmp::AttrEntry> entries_of(const Bytes& n) {
  std::vector<rmp::AttrEntry> e;
  rmp::View area;
  rmp::read_attrs_modified(view_of(n), &e, &area);
  return e;
}

TEST_F(Framework, PersistentChangesAreNotifiedOnlyAfterEnable) {
  kz_resource_handle_t g1 = define("g1", 3);
  std::uint64_t tag = daemon->bindResources(kGadget, {g1})[0];
  // This set must stay silent, yet it must take effect: the 4 written here is what the enable
  // answer further down has to report.
  daemon->resourceCommand(tag, rmp::make_set({{2, KZ_UINT32, u32_value(4)}}), nullptr);
  Bytes n;
  // Silence can only be shown by waiting, so a passing run spends the full 300 ms here.
  EXPECT_FALSE(daemon->waitNotification(rmp::kNotPattrModified, &n, 300)) << "notified before enable";

  // One known id and one unknown id go in the same command, so the answer must hold a value for 2
  // and an error for 77, neither spoiling the other.
  Bytes rsp = daemon->resourceCommand(tag, rmp::make_pattr_notify(true, {2, 77}), nullptr);
  std::vector<rmp::ValueRspEntry> vals;
  rmp::View area;
  ASSERT_TRUE(rmp::read_value_rsp(view_of(rsp), &vals, &area));
  ASSERT_EQ(vals.size(), 2u);
  // Keyed by id so the checks do not depend on the order of the entries. Indexing a missing id
  // would quietly create an empty entry, which is why the size is asserted first.
  std::map<int, rmp::ValueRspEntry> by;
  for (auto& v : vals) by[v.id] = v;
  EXPECT_EQ(by[2].w1, 4u) << "enable answers the current value";
  // Only the codes the daemon accepts appear in caching answers.
  EXPECT_EQ(error_code_at(rsp, by[77].err), static_cast<std::uint32_t>(rmp::kErrNotSupported));

  // 9 differs from the cached 4, so this is a real change. The single entry expected below also
  // shows that the refused id 77 is not carried along.
  daemon->resourceCommand(tag, rmp::make_set({{2, KZ_UINT32, u32_value(9)}}), nullptr);
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotPattrModified, &n, 2000));
  rmp::NotifyHeader h = rmp::read_notify_header(view_of(n));
  EXPECT_EQ(h.target_kind, rmp::kTargetResource);
  EXPECT_EQ(h.target, tag);
  auto e = entries_of(n);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, 2);
  EXPECT_EQ(e[0].w1, 9u);

  // Class level.
  daemon->classCommand(kGadget, rmp::make_pattr_notify(true, {0}), nullptr);
  // The class has its own enable, separate from the resource's; the header must name the class as
  // target, not the resource bound above.
  daemon->classCommand(kGadget, rmp::make_set({{0, KZ_UINT32, u32_value(6)}}), nullptr);
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotPattrModified, &n, 2000));
  h = rmp::read_notify_header(view_of(n));
  EXPECT_EQ(h.target_kind, rmp::kTargetClass);
  EXPECT_EQ(h.class_id(), kGadget);
}

TEST_F(Framework, MatchSetsFollowDefineChangeAndUndefine) {
  // The second argument is what the selection tests as Size: 9 passes Size > 5 and 1 does not, so
  // only this resource may be in the initial set.
  kz_resource_handle_t big = define("big", 9);
  define("small", 1);
  rmp::MatchCmd m;
  // The id and seq pair names this match: every change notification must echo 7 and 1, and the
  // stop command has to give the same pair.
  m.id = 7;
  m.seq = 1;
  m.mode = 2;
  m.select = "(loc |< {3}) && (Size > 5)";
  // Resources that already match are returned in this answer. That is why the first change
  // expected later is for "more" and not for "big".
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_start_monitor_match(m), nullptr);
  std::uint32_t err = 0;
  std::vector<kz_resource_handle_t> hs;
  ASSERT_TRUE(rmp::read_handles_rsp(view_of(rsp), &err, &hs));
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].id4, big.id4);

  kz_resource_handle_t more = define("more", 10);
  std::uint64_t tag = daemon->bindResources(kGadget, {big})[0];
  // Size falls from 9 to 1, so the resource leaves the set while it still exists. That is reported
  // as change 3, unlike the 0 of a resource that is undefined.
  daemon->resourceCommand(tag, rmp::make_set({{2, KZ_UINT32, u32_value(1)}}), nullptr);
  daemon->classCommand(kGadget, rmp::make_undefine(more), nullptr);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (handle id4, change)
  Bytes n;
  // Ends at three changes, or at the first wait of 2 s that brings none; the size check after the
  // loop then reports what is missing.
  while (seen.size() < 3 && daemon->waitNotification(rmp::kNotMatchSetChange, &n, 2000)) {
    kz_resource_handle_t h{};
    std::vector<rmp::MatchSetEntry> e;
    ASSERT_TRUE(rmp::read_match_set_change(view_of(n), &h, &e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].id, 7u);
    EXPECT_EQ(e[0].seq, 1u);
    seen.emplace_back(h.id4, e[0].change);
  }
  ASSERT_EQ(seen.size(), 3u);
  // The order is part of the check: changes must arrive in the order in which the commands above
  // caused them.
  EXPECT_EQ(seen[0], std::make_pair(more.id4, 1u));  // defined into the set
  EXPECT_EQ(seen[1], std::make_pair(big.id4, 3u));   // changed out of it
  EXPECT_EQ(seen[2], std::make_pair(more.id4, 0u));  // undefined

  Bytes stop = daemon->classCommand(kGadget, rmp::make_stop_monitor_match(7, 1), nullptr);
  EXPECT_EQ(error_code_at(stop, view_of(stop).u32(40)), 0u);
  // The same stop again finds the pair already gone and must get an error, which proves that the
  // first one really removed the match.
  stop = daemon->classCommand(kGadget, rmp::make_stop_monitor_match(7, 1), nullptr);
  EXPECT_EQ(error_code_at(stop, view_of(stop).u32(40)), static_cast<std::uint32_t>(rmp::kErrNotMonitored));
}

TEST_F(Framework, DynamicValuesStatesMonitorSamplesAndActions) {
  kz_resource_handle_t g1 = define("g1", 3);
  std::uint64_t tag = daemon->bindResources(kGadget, {g1})[0];
  // Three kinds of id in one command: 0 is the state, 3 a sampled attribute and 99 is unknown.
  // Each is answered on its own.
  Bytes rsp = daemon->resourceCommand(tag, rmp::make_start_monitor({{0, 10}, {3, 10}, {99, 10}}), nullptr);
  std::vector<rmp::MonitorRspEntry> me;
  rmp::View area;
  ASSERT_TRUE(rmp::read_start_monitor_rsp(view_of(rsp), &me, &area));
  std::map<int, rmp::MonitorRspEntry> by;
  for (auto& e : me) by[e.id] = e;
  // The start answers the current value, here still offline, so the online value awaited below can
  // only come from the command that follows. The cast is needed because w1 is unsigned and the
  // state is signed.
  EXPECT_EQ(static_cast<std::int32_t>(by[0].w1), TAV_OPSTATE_OFFLINE);
  EXPECT_EQ(error_code_at(rsp, by[99].err), static_cast<std::uint32_t>(rmp::kErrNotSupported))
      << "an unknown id must be answered with a code the daemon accepts";

  Bytes s = daemon->resourceCommand(tag, make_state_command(rmp::kCmdOnline), nullptr);
  EXPECT_EQ(error_code_at(s, view_of(s).u32(40)), 0u);
  bool state_seen = false, sample_seen = false;
  Bytes n;
  // The state and the sample may come in either order or together, mixed with other notifications.
  // A wait that times out only uses up one of the 20 turns, which bounds the loop at about 20 s.
  for (int i = 0; i < 20 && !(state_seen && sample_seen); ++i) {
    if (!daemon->waitNotification(rmp::kNotDattrModified, &n, 1000)) continue;
    for (auto& e : entries_of(n)) {
      if (e.id == 0 && static_cast<std::int32_t>(e.w1) == TAV_OPSTATE_ONLINE) state_seen = true;
      if (e.id == 3) sample_seen = true;  // the class's monitor reports Temperature every second
    }
  }
  EXPECT_TRUE(state_seen) << "online did not push the new state";
  EXPECT_TRUE(sample_seen) << "the monitor did not report the sampled attribute";

  Bytes a = daemon->resourceCommand(tag, rmp::make_action(0, nullptr), nullptr);
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> ae;
  ASSERT_TRUE(rmp::read_action_rsp(view_of(a), &whole, &ae));
  EXPECT_EQ(error_code_at(a, whole), 0u);
  ASSERT_EQ(ae.size(), 1u);
  EXPECT_TRUE(ae[0].has_result);
  // An action the class does not have is refused through the error of the whole command, not
  // through an entry.
  a = daemon->resourceCommand(tag, rmp::make_action(5, nullptr), nullptr);
  ASSERT_TRUE(rmp::read_action_rsp(view_of(a), &whole, &ae));
  EXPECT_EQ(error_code_at(a, whole), static_cast<std::uint32_t>(RM_CERR_NO_ACTION));

  for (std::uint16_t code : {rmp::kCmdOffline, rmp::kCmdReset}) {
    s = daemon->resourceCommand(tag, make_state_command(code), nullptr);
    EXPECT_EQ(error_code_at(s, view_of(s).u32(40)), 0u) << code;
  }
  Bytes stop = daemon->resourceCommand(tag, rmp::make_stop_monitor({3}), nullptr);
  std::vector<rmp::IndexEntry> ie;
  ASSERT_TRUE(rmp::read_index_entries(view_of(stop), &ie));
  ASSERT_EQ(ie.size(), 1u);
}

TEST_F(Framework, CountersLiveInTheSharedSegment) {
  long page = ::sysconf(_SC_PAGESIZE);
  // A new System V segment is filled with zeros, and the check of the header page at the end
  // relies on that. The pages after the first leave room for value slots.
  int id = ::shmget(IPC_PRIVATE, static_cast<size_t>(page) * 4, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  // Attached read-only, so the test cannot alter the segment by mistake and a count found in it
  // must have been written by the manager.
  auto* base = static_cast<std::uint8_t*>(::shmat(id, nullptr, SHM_RDONLY));
  // shmat reports failure as -1 cast to a pointer, so a null check would miss it.
  ASSERT_NE(base, reinterpret_cast<std::uint8_t*>(-1));
  ASSERT_TRUE(daemon->send(rmp::make_shmseg_id(static_cast<std::uint32_t>(id))));
  kz_resource_handle_t g1 = define("g1", 3);  // also lets the segment notice be read first
  std::uint64_t tag = daemon->bindResources(kGadget, {g1})[0];
  Bytes rsp = daemon->resourceCommand(tag, rmp::make_start_monitor({{1, 10}}), nullptr);
  std::vector<rmp::MonitorRspEntry> me;
  rmp::View area;
  ASSERT_TRUE(rmp::read_start_monitor_rsp(view_of(rsp), &me, &area));
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].flags & rmp::kMonInShm, rmp::kMonInShm);
  // With 4096-byte pages, for instance, an offset below 4096 would lie on the daemon's own page.
  // This must hold before the offset is used to read the value.
  ASSERT_GE(me[0].shm_offset, static_cast<std::uint32_t>(page)) << "a slot on the header page";
  // Each run of action 0 raises the counter by one. The value is read right after the third answer
  // without a wait, so the count must reach the segment before the answer does.
  for (int i = 0; i < 3; ++i) daemon->resourceCommand(tag, rmp::make_action(0, nullptr), nullptr);
  EXPECT_EQ(rmp::shm::load_value(base, me[0].shm_offset, KZ_UINT64), 3u);
  Bytes n;
  // Drains until 200 ms pass without a notification. Other attributes may still be notified; only
  // the counter, id 1, may not.
  while (daemon->waitNotification(rmp::kNotDattrModified, &n, 200))
    for (auto& e : entries_of(n)) EXPECT_NE(e.id, 1) << "a counter in the segment was also notified";
  // The header page stays as the daemon left it.
  for (long i = 0; i < page; ++i) ASSERT_EQ(base[i], 0) << "the manager wrote the header page at " << i;
  ::shmdt(base);
  ::shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
}  // namespace rmtest

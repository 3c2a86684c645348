// Resource and variable instances with the test classes loaded: the users of a
// variable and the one start or stop request they lead to, the manager's answers
// (including errors the protocol does not allow), persistent attribute caching, a
// manager's loss and return; and the observation of shared-memory variables with
// their rates and timers.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto/cdef/cdef_format.h"
#include "proto/rm_stream/rm_stream.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/kz_tr/tr.h"
#include "proto/rm_stream/shm_layout.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/inst/inst.h"
#include "tavd/obsv/obsv.h"
#include "tavd/rsrc/inst_dump.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/sched/sched.h"
#include "tavd/shm/shm.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/trace_data_records.h"

namespace {

// Drives variable instances by hand: a test gets a var_inst from the class record, makes requests,
// plays the manager by calling the completion functions, and checks return codes and state bits. A
// monitor or stop request returns 2 when the caller has to send it, 1 when it waits for an
// outstanding one and 0 when nothing is to be sent; a completion returns 1 when the opposite
// request has become due. The hooks set by Inst count into the shared seen, which SetUp clears.
// Observe adds a real shared-memory segment, which the tests fill as the manager would before
// rvo_immediate samples it.
constexpr std::int32_t kOpState = 0, kLoad = 1, kRequests = 2, kAlarm = 3;

// Starts and stops are counted per variable of a chain, enables, disables and evaluations per hook
// call. The hooks capture nothing, so they reach this record through the namespace-scope seen.
struct Seen {
  int starts = 0, stops = 0, enables = 0, disables = 0, evaluations = 0, re_enables = 0;
  std::vector<std::int32_t> last_ids;
  std::vector<var_inst*> evaluated;
};
Seen seen;

class Inst : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    cdb_hooks.rvo_init_obsv_lists = rvo_init_obsv_lists;
    cdb_hooks.rvo_free_obsv_lists = rvo_free_obsv_lists;
    load_cdefs(0);
    rsrc_register();
    cls_ = cdbi_class_checked(cdbi_get_class_id("ZEQ.TestRsrc", 0));
    // Marks the request as sent but answers nothing: the variable stays outstanding until a test
    // calls the matching completion. One call may carry several variables linked through chain,
    // hence the loop.
    inst_hooks.start_stop_monitor = [](bool start, rsrc_class_ctrl*, var_inst* chain, int, cmd_trkng_blk*) {
      for (var_inst* v = chain; v; v = v->chain) {
        ++(start ? seen.starts : seen.stops);
        v->state |= start ? VAR_START_OUT : VAR_STOP_OUT;
      }
    };
    inst_hooks.pattr_notify = [](bool enable, cmd_trkng_blk**, rsrc_class_ctrl*, rsrc_inst* ri, const std::vector<std::int32_t>& ids) {
      ++(enable ? seen.enables : seen.disables);
      seen.last_ids = ids;
      // The attribute id is the index into ri->cached and the entry is used unchecked, so the code
      // that notifies must have created the entry first.
      for (std::int32_t id : ids) ri->cached[static_cast<std::size_t>(id)]->flags |= enable ? CPA_ENABLE_OUT : CPA_DISABLE_OUT;
    };
    inst_hooks.evaluate = [](var_inst* chain) {
      ++seen.evaluations;
      for (var_inst* v = chain; v; v = v->chain) seen.evaluated.push_back(v);
    };
    inst_hooks.sami_re_enable = [](rsrc_class_ctrl*) { ++seen.re_enables; };
  }
  void TearDown() override {
    inst_hooks = inst_hooks_t{};
    sched_reset_for_testing();
    obsv_reset_for_testing();
    cdb_reset_for_testing();
    // Cleared after cdb_reset_for_testing, so the hook that frees the observation lists is still
    // set while the class database is reset.
    cdb_hooks = cdb_hooks_t{};
  }
  // Takes a hold on the entry that the fixture does not give back, so the entry stays usable for
  // the rest of the test. Different ids give a test independent resources of the same class.
  rsrc_handle_cb* entry(std::uint32_t id) {
    rsrc_handle_cb* e = rh_find_or_make(cls_, kz_resource_handle_t{cls_->def.class_id, 0, 0, 0, id, 0});
    rh_hold(e);
    return e;
  }
  // A predicate stand-in: the evaluation hooks only look at whether there is one.
  static pred_list* some_pred() { return reinterpret_cast<pred_list*>(0x10); }
  // A member, so it is built before SetUp and destroyed after TearDown: the class tree is there
  // while load_cdefs runs and until the resets are done.
  kz::test::ClassTree tree_;
  rsrc_class_ctrl* cls_ = nullptr;
};

TEST_F(Inst, UsersOfOneVariableShareOneStartAndOneStop) {
  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', entry(1));
  EXPECT_EQ(v->state, VAR_NO_VALUE);
  EXPECT_EQ(inst_request_monitor_var(v, 'q'), 2);
  // The return of 2 leaves sending, and marking the request as sent, to the caller; the test does
  // here what the start_stop_monitor hook does elsewhere.
  v->state |= VAR_START_OUT;
  EXPECT_EQ(inst_request_monitor_var(v, 'r'), 1) << "the second user waits for the pending start";
  EXPECT_EQ(inst_complete_monitor_var(v, 0, 0, 0), 0);
  // One answer settles both users: the pending 'q' and 'r' each become started, though a single
  // request went out.
  EXPECT_EQ(v->state & (VAR_STARTED_R | VAR_STARTED_Q), VAR_STARTED_R | VAR_STARTED_Q);
  EXPECT_EQ(inst_request_monitor_var(v, 'r'), 0) << "already started";
  EXPECT_EQ(inst_request_stop_monitor_var(v, 'r'), 0) << "the query still uses it";
  // Now the last user leaves, so the same call that returned 0 for 'r' returns 2 and a stop has to
  // go out.
  EXPECT_EQ(inst_request_stop_monitor_var(v, 'q'), 2);
  v->state |= VAR_STOP_OUT;
  EXPECT_EQ(inst_request_monitor_var(v, 'q'), 1) << "a start while the stop is outstanding waits";
  EXPECT_EQ(inst_complete_stop_monitor_var(v, 0), 1) << "the start became due meanwhile";
}

TEST_F(Inst, AStopRequestedWhileTheStartIsOutstandingIsSentAfterTheStart) {
  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', entry(2));
  ASSERT_EQ(inst_request_monitor_var(v, 'r'), 2);
  v->state |= VAR_START_OUT;
  // The stop cannot overtake the start, so it is only remembered; the completion below reports it
  // as due by returning 1.
  EXPECT_EQ(inst_request_stop_monitor_var(v, 'r'), 1);
  EXPECT_EQ(inst_complete_monitor_var(v, 0, 0, 0), 1) << "the caller must send the stop now";
}

TEST_F(Inst, ManagerErrorsOfAStartMarkTheVariableAndNeverStopTheDaemon) {
  struct Case {
    std::uint32_t error;
    std::uint16_t state;
    bool entry_stale;
  } cases[] = {
      {rmp::kErrNotSupported, VAR_NOT_SUPPORTED, false},
      {rmp::kErrNotMonitored, VAR_RSRC_ERROR, true},
      {rmp::kErrOnOtherNode, VAR_MON_FAILED, false},
      {0x12345, VAR_MON_FAILED, false},  // not a code the protocol allows
  };
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    // A resource of its own for each case, so that neither the state bits nor a stale entry carry
    // over to the next one.
    rsrc_handle_cb* e = entry(id++);
    var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', e);
    ASSERT_EQ(inst_request_monitor_var(v, 'q'), 2);
    EXPECT_EQ(inst_complete_monitor_var(v, 0, c.error, 0), 0);
    EXPECT_EQ(v->state & (VAR_NOT_SUPPORTED | VAR_RSRC_ERROR | VAR_MON_FAILED), c.state) << std::hex << c.error;
    EXPECT_EQ((e->flags & RH_STALE) != 0, c.entry_stale);
    // Only VAR_MON_FAILED allows another try. The unknown code 0x12345 ends there too, so a later
    // request returns 2 again, while an unsupported attribute or a resource error gives 0 and
    // sends nothing.
    EXPECT_EQ(inst_request_monitor_var(v, 'q'), c.state == VAR_MON_FAILED ? 2 : 0);
  }
}

TEST_F(Inst, AnAttributeTheClassDoesNotDefineIsNeverAskedFor) {
  var_inst* v = inst_find_var_inst(cls_, 40, 'd', entry(3));
  EXPECT_EQ(v->dattr, dummy_dattr());
  EXPECT_TRUE(v->state & VAR_NOT_SUPPORTED);
  EXPECT_EQ(inst_request_monitor_var(v, 'q'), 0);
  // The vector is indexed by attribute id, so asking for id 40 makes it 40 + 1 slots long,
  // although the class does not define that attribute.
  EXPECT_EQ(v->inst->vars.size(), 41u);
}

// A reload frees the class record: whatever points into it keeps the class as
// it is (run under the sanitizer, a reload here reads freed memory).
TEST_F(Inst, AClassIsNotReloadedWhileAnythingPointsIntoItsRecord) {
  const std::string path = tree_.installed("ZEQ.TestRsrc.cdef");
  const std::uint16_t id = cls_->def.class_id;
  struct Case {
    const char* what;
    // Sets up one reason to keep the class and returns the variable to free afterwards, or null
    // when the reason is not a variable.
    std::function<var_inst*()> make;  // the variable that points into the record, if any
  } cases[] = {
      {"a class dynamic attribute's variable", [this] { return inst_find_var_inst(cls_, 1, 'D', class_entry(cls_)); }},
      {"the variable of a resource served through another node",
       [this] {
         rsrc_handle_cb* e = entry(70);
         e->flags |= RH_OTHER_NODE;
         return inst_find_var_inst(cls_, kLoad, 'd', e);
       }},
      {"a select-and-monitor record with no instance",
       [this] {
         // Not a real record: only its being non-null matters here. It has to be cleared again
         // before anything could follow it.
         cstate(cls_)->sami = reinterpret_cast<sami_record*>(0x20);
         return static_cast<var_inst*>(nullptr);
       }},
  };
  for (const Case& c : cases) {
    var_inst* v = c.make();
    // A load that finds the class in use returns 3 and leaves the record in place; the same call
    // returns 0 once the class could be reloaded.
    EXPECT_EQ(load_cdef(path, id, CDEF_LOAD_INSTALLED), 3) << c.what;
    // Asserted rather than expected, because after a reload cls_ and the variable's pointers into
    // the class would refer to freed memory and the checks below would read it.
    ASSERT_EQ(cdbi_class(id), cls_) << c.what << ": the class was reloaded";
    if (v) {
      EXPECT_EQ(v->inst->cls, cls_);
      EXPECT_EQ(v->dattr->name, v->kind == 'D' ? "Census" : "Load") << c.what;
      // Each case takes its own reason away again, so the next one is refused for its own reason
      // alone and the final load finds none left.
      inst_free_rsrc_inst(v->inst);
    }
    cstate(cls_)->sami = nullptr;
  }
  // With nothing left, the class is reloaded.
  EXPECT_EQ(load_cdef(path, id, CDEF_LOAD_INSTALLED), 0);
  EXPECT_NE(cdbi_class(id), nullptr);
  // The reload replaced the record, so the old pointer must not be used any more; a helper such as
  // entry() would otherwise read freed memory.
  cls_ = cdbi_class(id);
}

TEST_F(Inst, PersistentAttributeCaching) {
  rsrc_inst* ri = inst_get_rsrc_inst(cls_, 'd', entry(4));
  cmd_trkng_blk* block = nullptr;
  EXPECT_EQ(inst_request_pattr_caching(ri, &block, 'p', {kGeneratedPeerDomainId}), 0);
  EXPECT_EQ(seen.enables, 0) << "the daemon's own attribute is never asked for";
  // Unlike inst_request_monitor_var, this call notifies through the hook itself, and both ids
  // travel in one notification: enables goes up by one, not two.
  EXPECT_EQ(inst_request_pattr_caching(ri, &block, 'p', {0, 5}), 2);
  EXPECT_EQ(seen.enables, 1);
  EXPECT_EQ(seen.last_ids, (std::vector<std::int32_t>{0, 5}));
  // Attribute 0 now has two users, from {0, 5} and from {0}. The count matters below, where it
  // takes two stop requests before a disable goes out.
  EXPECT_EQ(inst_request_pattr_caching(ri, &block, 'p', {0}), 1) << "waits, without a second request";
  EXPECT_EQ(seen.enables, 1);
  EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[0], 0), 0);
  // Compared for equality, not by mask, so the outstanding bit set by the hook must be gone as
  // well.
  EXPECT_EQ(ri->cached[0]->flags, CPA_CACHED);
  EXPECT_EQ(inst_complete_pattr_caching(ri, ri->cached[5], 0x999), 0);
  EXPECT_EQ(ri->cached[5]->flags, CPA_FAILED) << "an unexpected error fails the caching";
  inst_request_stop_pattr_caching(ri, &block, 'p', {0});
  EXPECT_EQ(seen.disables, 0) << "one of two users remains";
  inst_request_stop_pattr_caching(ri, &block, 'p', {0});
  EXPECT_EQ(seen.disables, 1);
  // Kept for the completion call, which frees the record and clears its slot in ri->cached; c must
  // not be used after it.
  cached_pattr* c = ri->cached[0];
  EXPECT_EQ(inst_complete_stop_pattr_caching(ri, c, 0), 0);
  EXPECT_EQ(ri->cached[0], nullptr) << "freed once nothing uses it";
}

TEST_F(Inst, AManagerLossMarksEveryVariableOnceAndItsReturnRestartsThoseWithPredicates) {
  rsrc_mgr_ctrl* rm = cls_->rm;
  ASSERT_NE(rm, nullptr);
  var_inst* watched = inst_find_var_inst(cls_, kOpState, 'd', entry(5));
  watched->preds = some_pred();
  ASSERT_EQ(inst_request_monitor_var(watched, 'r'), 2);
  inst_complete_monitor_var(watched, 0, 0, 0);
  // Has neither predicates nor a monitor request. It shows that the loss marks such a variable
  // too, while evaluation and restart pass it by.
  var_inst* queried = inst_find_var_inst(cls_, kOpState, 'd', entry(6));
  var_inst* klass = inst_find_var_inst(cls_, 0, 'D', class_entry(cls_));
  klass->preds = some_pred();
  inst_change_state(rm, 1, 0);
  EXPECT_TRUE(watched->state & VAR_RM_GONE);
  EXPECT_TRUE(queried->state & VAR_RM_GONE);
  // The manager's loss ends the monitoring, so the started bit goes; if it stayed, a request after
  // the return would find the variable already started and send nothing.
  EXPECT_FALSE(watched->state & (VAR_STARTED_R | VAR_START_OUT));
  EXPECT_EQ(seen.evaluated.size(), 2u) << "each variable with predicates is evaluated once";
  inst_change_state(rm, 1, 0);
  EXPECT_EQ(seen.evaluated.size(), 2u) << "marking again changes nothing";
  EXPECT_TRUE(class_entry(cls_)->flags & RH_RM_UNAVAILABLE);

  inst_change_state(rm, 0, 0);
  EXPECT_FALSE(watched->state & VAR_RM_GONE);
  EXPECT_TRUE(watched->state & VAR_PENDING_R) << "restarted: it has predicates";
  EXPECT_FALSE(queried->state & VAR_PENDING_R);
  EXPECT_EQ(seen.starts, 2) << "the class's and the resource's variable";
  EXPECT_EQ(seen.re_enables, 1);
  EXPECT_FALSE(cstate(cls_)->recovery & CR_IN_RECOVERY) << "a command made after the return is no recovery command";
  // The predicate pointers are placeholders, not real lists, and are cleared before the teardown
  // could follow them.
  watched->preds = nullptr;
  klass->preds = nullptr;
}

// Dumped values go under one data record per data type: 32-bit numbers in 4
// bytes, 64-bit ones in 8, floats as doubles, other types as their type, length
// and bytes; an attribute the class does not define is named so.
TEST_F(Inst, InstancesAndCachedAttributesAreDumpedByDataType) {
  using kz::test::DataFields;
  auto read_all = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string file = ::testing::TempDir() + "inst_dump_trace";
  // The counts below cover the whole file, so records left by an earlier run could spoil them.
  std::remove(file.c_str());
  ASSERT_EQ(tr_set_filename_1(file.c_str()), 0);
  // Copies the value into the first bytes of a zeroed 64-bit word without sign extension: an int32
  // of -7 becomes 0x00000000FFFFFFF9 on a little-endian machine, which is how a narrow value sits
  // in the bits, cur and prev fields.
  auto bits_of = [](auto v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
  };
  auto bytes_of = [](auto v) {
    std::vector<std::uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // The string case expects four bytes of type (8), four of length (3, counting the terminating
  // null) and then the three bytes, 11 in all.
  struct Case {
    std::uint32_t type;
    std::uint64_t bits;
    std::vector<std::uint8_t> buf;
    int record;  // of the value, after the cached attribute's own 0x16E
    std::vector<std::uint8_t> value;
  } cases[] = {
      {KZ_INT32, bits_of(std::int32_t{-7}), {}, 0x16F, bytes_of(std::int32_t{-7})},
      {KZ_UINT32, bits_of(std::uint32_t{4000000000u}), {}, 0x170, bytes_of(std::uint32_t{4000000000u})},
      {KZ_INT64, bits_of(std::int64_t{-5000000000}), {}, 0x171, bytes_of(std::int64_t{-5000000000})},
      {KZ_UINT64, bits_of(std::uint64_t{18000000000000000000ull}), {}, 0x172,
       bytes_of(std::uint64_t{18000000000000000000ull})},
      {KZ_FLOAT32, bits_of(1.5f), {}, 0x173, bytes_of(1.5)},
      {KZ_FLOAT64, bits_of(-0.25), {}, 0x174, bytes_of(-0.25)},
      {KZ_CHAR_PTR, 0, {'o', 'k', 0}, 0x175, {8, 0, 0, 0, 3, 0, 0, 0, 'o', 'k', 0}},
  };
  const kz::cdef::Pattr* port = cdbi_get_pattr_p(cls_->def.class_id, "Port", 'p');
  ASSERT_NE(port, nullptr);
  for (const Case& c : cases) {
    cached_pattr a;
    // The string case has no definition and an id of its own. As the last case it is also the one
    // heads.back() checks for the undefined-attribute name.
    a.def = c.type == KZ_CHAR_PTR ? nullptr : port;
    a.id = c.type == KZ_CHAR_PTR ? 77 : port->attr_id;
    a.type = c.type;
    a.bits = c.bits;
    a.buf = c.buf;
    dump_cached_pattr(TRC_INSTS, "ZEQ.TestRsrc r1", &a);
    std::string trace = read_all(file);
    // The file grows with each case, but every case has its own value record number, so exactly
    // one match is expected each time.
    auto got = kz::test::trace_data_records(trace, c.record);
    ASSERT_EQ(got.size(), 1u) << "type " << c.type;
    EXPECT_EQ(got[0], c.value) << "type " << c.type;
  }
  auto heads = kz::test::trace_data_records(read_all(file), 0x16E);
  ASSERT_EQ(heads.size(), std::size(cases));
  DataFields first(heads[0]), last(heads.back());
  // Each read takes the next field, so the order of these calls checks the order of the fields:
  // resource text first, attribute name second.
  EXPECT_EQ(first.text(), "ZEQ.TestRsrc r1");
  EXPECT_EQ(first.text(), "Port");
  EXPECT_EQ(last.text(), "ZEQ.TestRsrc r1");
  EXPECT_EQ(last.text(), "locally_undefined_attribute");
  EXPECT_TRUE(last.at_end());

  // A variable instance: its class, attribute, state, address and handle, then
  // current and previous values under the record of its type.
  var_inst* v = inst_find_var_inst(cls_, kOpState, 'd', entry(30));
  v->cur = bits_of(std::int32_t{3});
  v->prev = bits_of(std::int32_t{-1});
  dump_instance(TRC_INSTS, v, 0x166);
  std::string trace = read_all(file);
  auto inst = kz::test::trace_data_records(trace, 0x166);
  ASSERT_EQ(inst.size(), 1u);
  DataFields f(inst[0]);
  EXPECT_EQ(f.text(), "ZEQ.TestRsrc");
  EXPECT_EQ(f.text(), v->dattr->name);
  EXPECT_EQ(f.num<std::uint16_t>(), v->state);
  EXPECT_EQ(f.num<std::uint64_t>(), reinterpret_cast<std::uintptr_t>(v));
  std::vector<std::uint8_t> h = f.bytes(20);
  ASSERT_EQ(h.size(), 20u);
  std::uint32_t id4;
  // The handle is 20 bytes long and id4 fills its last four, from offset 16.
  std::memcpy(&id4, h.data() + 16, 4);
  EXPECT_EQ(id4, v->inst->entry->handle.id4) << "the resource's handle";
  EXPECT_TRUE(f.at_end() && !f.bad);
  std::vector<std::uint8_t> values = bytes_of(std::int32_t{3}), prev = bytes_of(std::int32_t{-1});
  values.insert(values.end(), prev.begin(), prev.end());
  // Both values share one record, current before previous: 3 and -1 give 03 00 00 00 FF FF FF FF
  // on a little-endian machine.
  EXPECT_EQ(kz::test::trace_data_records(trace, 0x167), (std::vector<std::vector<std::uint8_t>>{values}));
  tr_reset_for_testing();
  std::remove(file.c_str());
}

TEST(Obsv, ReportingIntervalsAndRates) {
  // The results fit max(5, interval + 1): 4 gives 5, 5 gives 6 and 30 gives 31.
  EXPECT_EQ(reporting_interval(2), 5.0f);
  EXPECT_EQ(reporting_interval(4), 5.0f);
  EXPECT_EQ(reporting_interval(5), 6.0f);
  EXPECT_EQ(reporting_interval(30), 31.0f);
  // The last argument is in milliseconds: |400 - 1000| over 2 seconds is 300.
  EXPECT_EQ(static_cast<std::int32_t>(counter_rate(KZ_INT32, 400, 1000, 2000)), 300) << "the absolute change";
  std::uint32_t a, b;
  float fa = 400, fb = 1000, out;
  std::memcpy(&a, &fa, 4);
  std::memcpy(&b, &fb, 4);
  std::uint32_t r = static_cast<std::uint32_t>(counter_rate(KZ_FLOAT32, a, b, 2000));
  // A float rate comes back as its bit pattern in the low 32 bits, so it is copied out and not
  // converted.
  std::memcpy(&out, &r, 4);
  EXPECT_EQ(out, -300.0f) << "floats keep their sign";
  EXPECT_EQ(counter_rate(KZ_UINT64, 5000, 1000, 0), 0u) << "no time, no rate";
  // 12000000000 over 2 seconds is 6000000000, more than 32 bits can hold.
  EXPECT_EQ(counter_rate(KZ_UINT64, 3000000000ull * 4, 0, 2000), 6000000000ull);
  // A value that jumps within a short interval: its type's largest rate.
  EXPECT_EQ(static_cast<std::int32_t>(counter_rate(KZ_INT32, 0x7FFFFFFF, 0, 1)), INT32_MAX);
  // Over half a millisecond the change would be multiplied by 2000; the result is held at the
  // type's maximum instead of wrapping.
  EXPECT_EQ(counter_rate(KZ_UINT32, 0xFFFFFFFFu, 0, 0.5f), 0xFFFFFFFFu);
  EXPECT_EQ(counter_rate(KZ_INT64, 0x7FFFFFFFFFFFFFFFull, 0, 1), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(counter_rate(KZ_UINT64, ~0ull, 0, 1), ~0ull);
}

class Observe : public Inst {
 protected:
  void SetUp() override {
    Inst::SetUp();
    rm_ = cls_->rm;
    tavd_paths::reset_for_testing();
    std::filesystem::create_directories(tavd_paths::lck_dir());
    ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
    seg_ = shm_seg_of(rm_);
    // A second mapping of the segment, writable because the flags are 0. Through it the test
    // stores values as the manager would, apart from the daemon's own mapping.
    rw_ = static_cast<std::uint8_t*>(::shmat(seg_->id, nullptr, 0));
  }
  void TearDown() override {
    ::shmdt(rw_);
    shm_del_shm_seg(seg_, 0);
    shm_reset_for_testing();
    // Comes last: seg_ and rm_ hang on the class that the base teardown resets.
    Inst::TearDown();
  }
  // Returns a variable whose start the manager has answered with an offset into the segment; the
  // final 1, where the other tests pass 0, goes with that. The test must clear preds before it
  // ends.
  var_inst* started(std::uint32_t id, std::int32_t attr, std::uint32_t offset) {
    var_inst* v = inst_find_var_inst(cls_, attr, 'd', entry(id));
    v->preds = some_pred();
    EXPECT_EQ(inst_request_monitor_var(v, 'r'), 2);
    EXPECT_EQ(inst_complete_monitor_var(v, offset, 0, 1), 0);
    return v;
  }
  rsrc_mgr_ctrl* rm_ = nullptr;
  seg_ctrl* seg_ = nullptr;
  std::uint8_t* rw_ = nullptr;
};

TEST_F(Observe, AQuantityIsSampledAtOnceAndACounterAfterItsBaseline) {
  obsv_hooks.evaluate = [](var_inst* chain) {
    for (var_inst* v = chain; v; v = v->chain) seen.evaluated.push_back(v);
  };
  double load = 42.5;
  std::uint64_t bits;
  std::memcpy(&bits, &load, 8);
  rmp::shm::store_value(rw_, 4096, KZ_FLOAT64, bits);
  // 4104 is 4096 + 8, so the two 8-byte values lie side by side without overlapping.
  rmp::shm::store_value(rw_, 4104, KZ_UINT64, 1000);
  var_inst* q = started(20, kLoad, 4096);
  var_inst* c = started(21, kRequests, 4104);
  EXPECT_EQ(obsv_timer_count(), 1) << "one timer for the class's observation interval";
  rvo_immediate();
  EXPECT_EQ(q->cur, bits) << "a quantity is its value";
  EXPECT_FALSE(q->state & VAR_NO_VALUE);
  // Only the quantity is evaluated; the counter has no value yet for a predicate to look at.
  ASSERT_EQ(seen.evaluated.size(), 1u);
  EXPECT_EQ(c->raw, 1000u) << "a counter's baseline";
  EXPECT_TRUE(c->state & VAR_NO_VALUE) << "its first rate comes after the reporting interval";
  double delays[8];
  int n = sched_queue_delays(delays, 8);
  ASSERT_EQ(n, 2) << "the tick and the delayed sample";
  obsv_hooks.evaluate = nullptr;
  // Stopping both detaches the class's list at the next tick.
  EXPECT_EQ(inst_request_stop_monitor_var(q, 'r'), 2);
  EXPECT_EQ(inst_request_stop_monitor_var(c, 'r'), 2);
  // The variable leaves its observation list with the stop request itself, before any answer from
  // the manager.
  EXPECT_EQ(q->obsv_list, nullptr);
  EXPECT_EQ(c->obsv_list, nullptr);
  q->preds = c->preds = nullptr;
}

// The manager removed its segment: a sample reads nothing from the mapping the
// daemon still holds, the segment is unusable and the manager is to be closed.
TEST_F(Observe, ASegmentTheManagerRemovedIsNotSampled) {
  int closes = 0;
  static int* closes_of = nullptr;
  // The hook captures nothing, so it reaches the local counter through a static pointer set anew
  // on each run.
  closes_of = &closes;
  shm_hooks.close_immediate = [](rsrc_mgr_ctrl*) { ++*closes_of; };
  double load = 42.5;
  std::uint64_t bits;
  std::memcpy(&bits, &load, 8);
  rmp::shm::store_value(rw_, 4096, KZ_FLOAT64, bits);
  var_inst* q = started(20, kLoad, 4096);
  // On Linux a removed segment stays mapped until the last detach, so 42.5 is still readable at
  // offset 4096. Leaving cur unchanged therefore shows that the sample noticed the removal, not
  // that the memory was gone.
  ASSERT_EQ(::shmctl(seg_->id, IPC_RMID, nullptr), 0);
  rvo_immediate();
  EXPECT_NE(q->cur, bits) << "nothing read from a removed segment";
  EXPECT_TRUE(q->state & VAR_NO_VALUE);
  EXPECT_TRUE(seg_->flags & SEG_F_UNUSABLE);
  EXPECT_EQ(closes, 1) << "the manager's connection is closed";
  shm_hooks.close_immediate = nullptr;
  EXPECT_EQ(inst_request_stop_monitor_var(q, 'r'), 2);
  q->preds = nullptr;
}

}  // namespace

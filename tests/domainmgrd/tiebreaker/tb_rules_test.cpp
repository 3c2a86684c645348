// Guards the rules a tie-breaker is defined and changed by: the messages of
// every refusal (table of cases), the 30-second limit, heartbeats only for
// modules that renew, the types a domain may define, only root giving the
// texts a module acts on, NodeInfo's names turned into node ids (and back
// for clients); the class file agrees with the manager's tables; the delay
// of a re-evaluation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rules.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace dmg;

// The value borrows s rather than copying it, so the string must outlive every use of the value;
// the tests pass literals. The const_cast is there only because the union member is a non-const
// pointer.
rm_attribute_value text(int id, const char* s) {
  rm_attribute_value v{static_cast<rm_attribute_id_t>(id), KZ_CHAR_PTR, {}};
  v.rm_value.ptr_char = const_cast<char*>(s);
  return v;
}
// Nothing ties the id to the value's type, so a test can deliberately give an attribute the wrong
// one, as u32(kTbNodeInfo, 1) does below.
rm_attribute_value u32(int id, unsigned n) {
  rm_attribute_value v{static_cast<rm_attribute_id_t>(id), KZ_UINT32, {}};
  v.rm_value.val_uint32 = n;
  return v;
}

// The types of a domain at 2.4.1.0 and of one below it (no EXEC).
const TieBreakerType kAll[] = {{"SCSI", &tb_scsi, nullptr, 0},
                               {"EXEC", &tb_execProg, nullptr, 0x02040100},
                               {"Operator", &tb_operator, nullptr, 0},
                               {"Fail", &tb_fail, nullptr, 0}};
// Without the EXEC row, a lookup of "EXEC" ends like one of a name that no table has: message 93.
const TieBreakerType kOld[] = {{"SCSI", &tb_scsi, nullptr, 0}, {"Operator", &tb_operator, nullptr, 0}, {"Fail", &tb_fail, nullptr, 0}};

// Builds the surroundings the rules consult: three tie-breaker names already taken and two known
// nodes, n1 as 0x11 and n2 as 0x22. The default is a root caller with the full type table.
TbRulesContext context(bool root = true, bool old = false) {
  TbRulesContext c;
  // The context keeps only a pointer, which stays valid after the return because both tables are
  // at namespace scope.
  c.types = old ? kOld : kAll;
  // The counts are written by hand and must follow the rows of kAll and kOld; too large a count
  // would read past the array.
  c.numTypes = old ? 3 : 4;
  c.nameExists = [](const std::string& n) { return n == "Operator" || n == "Fail" || n == "tb1"; };
  c.nodeIdOf = [](const std::string& n, std::uint64_t* id) {
    static const std::map<std::string, std::uint64_t> nodes = {{"n1", 0x11}, {"n2", 0x22}};
    auto it = nodes.find(n);
    // An unknown name returns false and leaves *id untouched, so a caller may use the id only
    // after true.
    if (it == nodes.end()) return false;
    *id = it->second;
    return true;
  };
  c.callerIsRoot = root;
  return c;
}

// All zeros and an empty text stand for acceptance, which lets a test check success by comparing
// msg with 0.
struct Outcome {
  int id = 0, msg = 0;
  std::string text;
};
// Flattens an error into plain values and consumes it: the message is copied into the std::string
// before both the text and the error are released, so e must not be used afterwards.
Outcome outcome(cu_error_t* e) {
  Outcome o;
  if (!e) return o;
  o.id = e->cu_error_id;
  o.msg = e->cu_msg_num;
  char* t = nullptr;
  if (cu_get_errmsg_1(e, &t) == 0 && t) o.text = t;
  cu_rel_errmsg_1(t);
  cu_rel_error_1(e);
  return o;
}

// A NodeInfo array of the client form (names) or with ids already.
kz_array_t* node_info(const std::vector<std::pair<std::string, std::string>>& e) {
  TbNodeInfo info;
  std::vector<std::string> names;
  for (const auto& [n, i] : e) {
    // The id is only a filler here, since the name at the same index of names identifies the node.
    // Both vectors must therefore grow together.
    info.emplace_back(0, i);
    names.push_back(n);
  }
  return make_node_info(info, &names);
}

TEST(TieBreakerDefinition, EveryRefusalHasItsMessage) {
  // n1 resolves and nx does not, so the refusal has to name the second entry, not merely the first
  // one or the attribute.
  kz_array_t* unknownNode = node_info({{"n1", "A"}, {"nx", "B"}});
  rm_attribute_value withUnknown{kTbNodeInfo, KZ_SD_PTR_ARRAY, {}};
  withUnknown.rm_value.ptr_array = unknownNode;
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    int id, msg;
    const char* inText;  // a piece of the message
    // Rows that leave these out run as root with the full table. They are filled by position, so
    // the row that sets old must spell out root as well.
    bool root = true, old = false;
  } cases[] = {
      {"an existing name", {text(kTbName, "Operator"), text(kTbType, "Fail")}, 0x18024, 97, "\"Operator\""},
      {"no type", {text(kTbName, "x")}, 0x18006, 5, "\"Type\""},
      {"no name", {text(kTbType, "Fail")}, 0x18006, 5, "\"Name\""},
      {"the variety", {text(kTbName, "x"), text(kTbType, "Fail"), u32(kTbVariety, 1)}, 0x10006, 1, "\"Variety\""},
      {"a name twice", {text(kTbName, "x"), text(kTbName, "y"), text(kTbType, "Fail")}, 0x18004, 2, "Name"},
      {"an unknown type", {text(kTbName, "x"), text(kTbType, "DISK")}, 0x27, 93, "\"DISK\""},
      {"EXEC below 2.4.1.0", {text(kTbName, "x"), text(kTbType, "EXEC")}, 0x27, 93, "\"EXEC\"", true, true},
      {"a case-changed type", {text(kTbName, "x"), text(kTbType, "fail")}, 0x27, 93, "\"fail\""},
      {"31 seconds", {text(kTbName, "x"), text(kTbType, "SCSI"), u32(kTbPostReserveWaitTime, 31)}, 0x27, 95,
       "\"PostReserveWaitTime\" is larger than the maximum period allowed of 30 seconds"},
      {"a heartbeat for Fail", {text(kTbName, "x"), text(kTbType, "Fail"), u32(kTbHeartbeatPeriod, 5)}, 0x27, 94, "heartbeat"},
      {"an unknown node", {text(kTbName, "x"), text(kTbType, "SCSI"), withUnknown}, 0x27, 98, "\"nx\""},
      {"EXEC from a user", {text(kTbName, "x"), text(kTbType, "EXEC")}, 0x27, 13, "root", false},
      {"a device from a user", {text(kTbName, "x"), text(kTbType, "SCSI"), text(kTbDeviceInfo, "ID=1")}, 0x27, 13,
       "root", false},
      {"a device-less type from a user", {text(kTbName, "x"), text(kTbType, "Operator")}, 0x27, 13, "root", false},
  };
  for (const Case& c : cases) {
    TbDefinition d;
    Outcome o = outcome(check_definition(c.values.data(), static_cast<unsigned>(c.values.size()), context(c.root, c.old), &d));
    EXPECT_EQ(o.id, c.id) << c.what;
    EXPECT_EQ(o.msg, c.msg) << c.what;
    EXPECT_NE(o.text.find(c.inText), std::string::npos) << c.what << ": " << o.text;
  }
  // The row with withUnknown copied only the pointer, so the array has to live until the loop has
  // run every case.
  std::free(unknownNode);
}

TEST(TieBreakerDefinition, AcceptedDefinitionsCarryTheirValues) {
  // 30 seconds everywhere, a heartbeat for a module that renews, a zero
  // heartbeat for a module that does not.
  std::vector<rm_attribute_value> v = {text(kTbName, "disk"),         text(kTbType, "SCSI"),
                                       u32(kTbHeartbeatPeriod, 30),   u32(kTbReleaseRetryPeriod, 30),
                                       u32(kTbPreReserveWaitTime, 30), u32(kTbPostReserveWaitTime, 0)};
  TbDefinition d;
  EXPECT_EQ(outcome(check_definition(v.data(), static_cast<unsigned>(v.size()), context(), &d)).msg, 0);
  EXPECT_EQ(d.type->pFuncTab, &tb_scsi);
  EXPECT_EQ(d.values.size(), v.size());
  std::vector<rm_attribute_value> op = {text(kTbName, "mine"), text(kTbType, "Operator"), u32(kTbHeartbeatPeriod, 0)};
  TbDefinition d2;
  EXPECT_EQ(outcome(check_definition(op.data(), 3, context(), &d2)).msg, 0) << "zero heartbeat for every type";

  // NodeInfo: names become node ids, ids given as ids stay.
  kz_array_t* a = node_info({{"n2", "HOST=2"}, {"n1", "HOST=1"}});
  // 0x77 belongs to no node in context(), so accepting it shows that an entry given by id needs no
  // name lookup.
  TbNodeInfo withId = {{0x77, "HOST=7"}};
  kz_array_t* ids = make_node_info(withId);
  for (auto [arr, expect] : {std::make_pair(a, TbNodeInfo{{0x22, "HOST=2"}, {0x11, "HOST=1"}}),
                             std::make_pair(ids, TbNodeInfo{{0x77, "HOST=7"}})}) {
    rm_attribute_value ni{kTbNodeInfo, KZ_SD_PTR_ARRAY, {}};
    ni.rm_value.ptr_array = arr;
    std::vector<rm_attribute_value> vv = {text(kTbName, "n"), text(kTbType, "EXEC"), text(kTbDeviceInfo, "PATHNAME=/x"), ni};
    TbDefinition dd;
    ASSERT_EQ(outcome(check_definition(vv.data(), 4, context(), &dd)).msg, 0);
    // The comparison covers order too: n2 was given first, so 0x22 must come before 0x11.
    EXPECT_EQ(dd.nodeInfo, expect);
    const rm_attribute_value* stored = dd.values.find(kTbNodeInfo);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(read_node_info(stored->rm_value.ptr_array), expect) << "the stored form holds node ids";
    std::string own;
    EXPECT_TRUE(own_node_info(dd.nodeInfo, expect[0].first, &own));
    EXPECT_EQ(own, expect[0].second);
    // 0x99 is in neither list; a node without an entry gets false instead of some other node's
    // text.
    EXPECT_FALSE(own_node_info(dd.nodeInfo, 0x99, &own));
  }
  std::free(a);
  std::free(ids);
}

// check_change answers with one slot per value, in input order, and null where the value is
// accepted. Here "tb1" is taken (97), 31 exceeds the limit (95), the handle is refused, 3 passes,
// "z" is a second Name (2), NodeInfo has the wrong type, and DeviceInfo comes from a non-root
// caller (13). The second Name counts as a duplicate even though the first was itself refused.
TEST(TieBreakerChange, EachValueIsCheckedAndOneFailureStopsAll) {
  rm_attribute_value handle{kTbResourceHandle, KZ_RSRC_HANDLE_PTR, {}};
  std::vector<rm_attribute_value> v = {text(kTbName, "tb1"),       u32(kTbHeartbeatPeriod, 31), handle,
                                       u32(kTbPreReserveWaitTime, 3), text(kTbName, "z"),        u32(kTbNodeInfo, 1),
                                       text(kTbDeviceInfo, "PATHNAME=/bin/sh")};
  norq_rmf::RMValueList out;
  std::vector<cu_error_t*> errs = check_change(v.data(), static_cast<unsigned>(v.size()), context(false), &tb_scsi, &out);
  std::vector<int> msgs, ids;
  for (cu_error_t* e : errs) {
    // Id and message number are read before the release at the end of the loop body, after which e
    // is gone.
    ids.push_back(e ? e->cu_error_id : 0);
    msgs.push_back(e ? e->cu_msg_num : 0);
    cu_rel_error_1(e);
  }
  // The framework's common errors (read-only, wrong type) by id only.
  msgs[2] = msgs[5] = 0;
  EXPECT_EQ(msgs, (std::vector<int>{97, 95, 0, 0, 2, 0, 13}));
  EXPECT_EQ(ids, (std::vector<int>{0x18024, 0x27, 0x10005, 0, 0x18004, 0x10014, 0x27}));
  // A heartbeat for a module that cannot renew.
  std::vector<rm_attribute_value> hb = {u32(kTbHeartbeatPeriod, 5)};
  errs = check_change(hb.data(), 1, context(), &tb_fail, &out);
  EXPECT_EQ(errs[0] ? errs[0]->cu_msg_num : 0, 94);
  cu_rel_error_1(errs[0]);
  errs = check_change(hb.data(), 1, context(), nullptr, &out);
  EXPECT_EQ(errs[0] ? errs[0]->cu_msg_num : 0, 94) << "a type without module cannot renew";
  cu_rel_error_1(errs[0]);
  // Root may point the module elsewhere.
  std::vector<rm_attribute_value> dev = {text(kTbDeviceInfo, "PATHNAME=/bin/sh"), text(kTbType, "EXEC")};
  norq_rmf::RMValueList ok;
  // The same DeviceInfo text that gave message 13 above passes here, because the caller is root.
  errs = check_change(dev.data(), 2, context(true), &tb_execProg, &ok);
  EXPECT_EQ(errs, (std::vector<cu_error_t*>{nullptr, nullptr}));
  EXPECT_EQ(ok.size(), 2u);
}

TEST(TieBreakerNodeInfo, ClientFormCarriesNamesAndTexts) {
  TbNodeInfo info = {{0x11, "A"}, {0x22, ""}};
  std::vector<std::string> names = {"n1", "n2"};
  kz_array_t* a = make_node_info(info, &names);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 2u);
  // Each array element is a structured value with the node's name at index 0 and its text at index
  // 1.
  EXPECT_EQ(a->elements[0].ptr_sd->elements[0].type, static_cast<std::uint32_t>(KZ_CHAR_PTR));
  EXPECT_STREQ(a->elements[1].ptr_sd->elements[0].value.ptr_char, "n2");
  EXPECT_STREQ(a->elements[0].ptr_sd->elements[1].value.ptr_char, "A");
  // Converting back through the name lookup must restore the original ids, and the empty text of
  // node 0x22 must survive the trip.
  EXPECT_EQ(convert_node_info(a, context().nodeIdOf), info);
  std::free(a);
  // No entries give a real array with count 0, not null, and it is freed like a filled one.
  kz_array_t* empty = make_node_info({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_TRUE(read_node_info(empty).empty());
  std::free(empty);
}

// The ordinary rows equal twice the heartbeat plus the post-reserve wait plus 3: 2*5 + 2 + 3 = 15
// and 2*30 + 30 + 3 = 93. In the last two rows that sum, taken in 32 bits, comes to 0xffffffff and
// to 0, which as a signed number is not positive; the expected delay there is 5 seconds.
TEST(TieBreakerQuorum, ReEvaluationDelay) {
  struct Case {
    unsigned hb, post;
    int seconds;
  } cases[] = {{0, 0, 3}, {5, 2, 15}, {30, 30, 93}, {0x7ffffffeu, 0, 5}, {0x80000000u, 0xfffffffdu, 5}};
  for (const Case& c : cases) EXPECT_EQ(reeval_seconds(c.hb, c.post), c.seconds) << c.hb << " " << c.post;
}

TEST(TieBreakerClassDefinition, TheFilesAgreeWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    // Both files go through the same checks, so the trace tells which of them a failure belongs
    // to.
    SCOPED_TRACE(kind);
    kz::cdef::CdefFile f;
    // A file that fails to load ends the whole test, since there would be nothing to compare; the
    // second kind is then not reached if the first fails.
    ASSERT_TRUE(rmtesting::load_cdef(
        rmtesting::build_file(std::string("domainmgrd/") + kind + "/ZEQ.TieBreaker.cdef"), &f));
    rmtesting::expect_class_def(f, tieBreakerClassDef);
  }
}

}  // namespace

// Guards command dispatch of a running tavd with the test classes and no
// resource manager: every wrong command answered with its own error code and
// message while the right ones go on (to the manager that is not there),
// ordered groups all or nothing with every command checked against its own
// target, the access check of the ACL file, and the groups that close the
// connection without an answer.
// Processes: the test (root), the controller's master, tavd.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/cmd_values.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;

// These class ids go into resource handles. 200 is the class that the commands by name call
// ZEQ.TestRsrc, so a command by handle and one by name can aim at the same class.
constexpr std::uint16_t kRsrc = 200, kGlobal = 201;

// The qualified call picks the support library's overload, which takes a complete handle. The
// fields other than the class id are fixed here, so two commands with the same class id name the
// same resource.
void put_handle(CmdRecord& c, std::size_t off, std::uint16_t class_id) {
  tavdtest::put_handle(c, off, kz_resource_handle_t{class_id, 0, 0, 0, 1, 0});
}

// A null class name is allowed and makes the record for the "class name is not specified" case. A
// null select string is the default, for an enumeration without a selection.
Bytes enumerate(std::uint32_t id, const char* cls, const char* select = nullptr) {
  CmdRecord c(0x00000009, id, 40);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdSelectOff, select);
  return c.finish();
}

// The command word is a parameter because several queries share this layout: the tests pass
// 0x8800000a, 0x0800000b and 0x0400003b. The record is created with the offset of its trailing
// name array, and the count written beside the array comes from the vector, so the two agree
// unless a test patches the record afterwards.
Bytes query_select(std::uint32_t id, std::uint32_t word, const char* cls, const char* select,
                   std::vector<const char*> names) {
  CmdRecord c(word, id, tavp::kOffCmdQueryAttrOffs);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdSelectOff, select);
  c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names.data(), static_cast<std::uint32_t>(names.size()));
  return c.finish();
}

// With no names given the attribute count is 0. The class is carried by the handle alone, which
// lets a test send class ids that have no name, such as 300.
Bytes query_handle(std::uint32_t id, std::uint16_t class_id, std::vector<const char*> names = {}) {
  CmdRecord c(0x8000000c, id, tavp::kOffCmdQueryAttrOffs);
  put_handle(c, tavp::kOffCmdRsrcHndl, class_id);
  c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names.data(), static_cast<std::uint32_t>(names.size()));
  return c.finish();
}

using Val = AttrVal;

// Each value carries its own type, sent as given and not looked up in the class. That is how a
// test sends Port with a pointer type to provoke 2610-352, or an empty list to provoke 2610-358.
Bytes set_handle(std::uint32_t id, std::uint16_t class_id, std::vector<Val> vals) {
  CmdRecord c(0x8000001f, id, tavp::kOffCmdSetAttrVals);
  put_handle(c, tavp::kOffCmdRsrcHndl, class_id);
  put_attr_values(c, tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals, vals);
  return c.finish();
}

// Unlike set_handle it names the class by text, but the attribute count and values stand at the
// same offsets in both records.
Bytes set_class(std::uint32_t id, const char* cls, std::vector<Val> vals) {
  CmdRecord c(0x0400003c, id, tavp::kOffCmdSetAttrVals);
  c.text(tavp::kOffCmdClassOff, cls);
  put_attr_values(c, tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals, vals);
  return c.finish();
}

// A define has its own offsets for the class name and the attributes. The kOffCmdClassOff and
// kOffCmdSet offsets used by the neighbouring builders must not be used here.
Bytes define(std::uint32_t id, const char* cls, std::vector<Val> vals) {
  CmdRecord c(0x0000001a, id, tavp::kOffCmdDefineAttrVals);
  c.text(tavp::kOffCmdDefineClassOff, cls);
  put_attr_values(c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, vals);
  return c.finish();
}

// A define whose NodeIDs locator holds two node ids (an array in the data area).
Bytes define_two_nodes(std::uint32_t id) {
  CmdRecord c(0x0000001a, id, tavp::kOffCmdDefineAttrVals);
  c.text(tavp::kOffCmdDefineClassOff, "ZEQ.TestRsrc");
  // The upper half of the value is 24, the size of the array in the data area; the lower half is
  // 0.
  put_attr_values(c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, {{"NodeIDs", KZ_UINT64_ARRAY, std::uint64_t{24} << 32}});
  // The array takes 24 bytes: 8 for the count and 8 for each of the two ids. Setting the lowest
  // byte of each 8-byte group gives count 2 and the ids 1 and 2 in little-endian order. The size
  // here and the 24 in the value above must change together.
  Bytes area(24, 0);
  area[0] = 2;
  area[8] = 1;
  area[16] = 2;
  c.data(area);
  return c.finish();
}

// A null expression is passed on as it is, for the 2610-339 case. Options of 1 ask for a validity
// check alone: even a correct expression such as "Load > 90" is then answered with 0x30026 and not
// registered.
Bytes reg_select(std::uint32_t id, const char* cls, const char* expr, const char* rearm = nullptr, std::uint32_t opts = 0) {
  CmdRecord c(0x48000003, id, tavp::kOffCmdRegAttrOffs);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdSelectOff, nullptr);
  c.u32(tavp::kOffCmdRegOpts, opts);
  c.text(tavp::kOffCmdExprOff, expr);
  c.text(tavp::kOffCmdRearmOff, rearm);
  c.u32(tavp::kOffCmdRegAttrCount, 0);
  return c.finish();
}

// The nodes are given by name, not by number, so the daemon has to look each one up; a name that
// is not configured gives 2610-377.
Bytes online(std::uint32_t id, std::uint16_t class_id, std::vector<const char*> nodes) {
  CmdRecord c(0x80000035, id, tavp::kOffCmdNodeOffs);
  put_handle(c, tavp::kOffCmdRsrcHndl, class_id);
  c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, nodes.data(), static_cast<std::uint32_t>(nodes.size()));
  return c.finish();
}

Bytes class_action(std::uint32_t id, const char* cls, const char* action, std::vector<const char*> nodes) {
  CmdRecord c(0x0400003d, id, tavp::kOffCmdNodeOffs);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdActionOff, action);
  c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, nodes.data(), static_cast<std::uint32_t>(nodes.size()));
  return c.finish();
}

Bytes action(std::uint32_t id, std::uint16_t class_id, const char* name) {
  CmdRecord c(0x80000033, id, 64);
  put_handle(c, tavp::kOffCmdRsrcHndl, class_id);
  c.text(tavp::kOffCmdActionOff, name);
  return c.finish();
}

// The id is read back from the finished record, so a test can keep just the record and still find
// its answer.
std::uint32_t id_of(const Bytes& cmd) { return word_at(cmd, tavp::kOffCmdId); }

// One command with the answer it must get. A mask of 0xFFFF0000 compares the upper half of the
// code alone: with 0x60000 expected, any code from 0x60000 to 0x6FFFF passes, which suits compile
// errors whose exact number the test leaves open.
struct Expect {
  Bytes cmd;
  std::uint32_t error;
  std::string message;      // the start of the message
  std::uint32_t mask = ~0u;  // the bits of the code compared
};

// The ASSERT macros leave this helper, not the test that called it: after a missing answer the
// remaining cases are skipped, but the caller goes on with its next statement.
void check_answers(const Answers& a, const std::vector<Expect>& cases) {
  for (const Expect& k : cases) {
    std::uint32_t id = id_of(k.cmd);
    auto it = a.by_id.find(id);
    ASSERT_NE(it, a.by_id.end()) << "no answer for " << k.message;
    // Exactly one answer per command: a second one under the same id is an error too.
    ASSERT_EQ(it->second.size(), 1u) << k.message;
    const Bytes& r = it->second[0];
    EXPECT_EQ(rsp_error(r) & k.mask, k.error & k.mask) << k.message << ": " << rsp_message(r);
    // rfind with position 0 finds the text at the very start or not at all, so this is a prefix
    // test. An empty expected message matches whatever came.
    EXPECT_EQ(rsp_message(r).rfind(k.message, 0), 0u) << "expected \"" << k.message << "\", got \"" << rsp_message(r) << "\"";
    // The answer must repeat the whole command word, flag bits included, not just the code in its
    // low bits.
    EXPECT_EQ(word_at(r, tavp::kOffRspCode), word_at(k.cmd, tavp::kOffCmdCode)) << k.message;
    EXPECT_TRUE(rsp_final(r));
  }
}

// In these tests this answer marks a command that was accepted: it passed validation and the
// access check and failed just because no manager runs.
const std::string kNotAvailable = "2610-415 Cannot execute the command. The resource manager TestRM is not available.\n";

TEST(TavdCommands, EveryWrongCommandGetsItsOwnErrorAndTheOthersGoOn) {
  TavdNode node;
  node.start();
  // A skip or a fatal failure inside start() returns from start() alone, so the test has to check
  // for both and leave by itself.
  if (IsSkipped() || HasFatalFailure()) return;
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok()) << node.logs();
  std::vector<Expect> bad = {
      {enumerate(c.id(), nullptr), 0x30018, "2610-330 The resource class name is not specified"},
      {enumerate(c.id(), "ZEQ.Nope"), 0x30002, "2610-301 The resource class name ZEQ.Nope is not defined.\n"},
      {enumerate(c.id(), "ZEQ.TestPlain"), 0x3002F, "2610-353 The command specified one or more resources but the class ZEQ.TestPlain"},
      {enumerate(c.id(), "ZEQ.TestRsrc", "Port >"), 0x60000, "", 0xFFFF0000},
      {enumerate(c.id(), "ZEQ.TestRsrc", "Nope == 1"), 0x60000, "", 0xFFFF0000},
      {query_select(c.id(), 0x8800000a, "ZEQ.TestRsrc", "", {"Nope"}), 0x30025,
       "2610-343 The attribute array contains an undefined attribute name at index 0: Nope."},
      {query_select(c.id(), 0x0800000b, "ZEQ.TestRsrc", "", {"Load", "Alarm"}), 0x30032,
       "2610-356 A query dynamic attribute command specified a quantum dynamic attribute name at index 1: Alarm."},
      {query_select(c.id(), 0x0400003b, "ZEQ.TestPlain", nullptr, {}), 0x30033, "2610-357"},
      {query_handle(c.id(), 300), 0x3002C, "2610-350 The specified resource handle is incorrect.\n"},
      {query_handle(c.id(), 0x1FFF), 0x3002C, "2610-350"},
      {reg_select(c.id(), "ZEQ.TestRsrc", nullptr), 0x30021, "2610-339"},
      {reg_select(c.id(), "ZEQ.TestRsrc", "Load >>> 3"), 0x50000, "", 0xFFFF0000},
      {reg_select(c.id(), "ZEQ.TestRsrc", "Alarm > 1"), 0x30030, "2610-354"},
      {reg_select(c.id(), "ZEQ.TestRsrc", "Load > 90", nullptr, 1), 0x30026,
       "2610-344 The event was not registered since only a validity check was requested.\n"},
      {set_handle(c.id(), kRsrc, {{"Port", KZ_CHAR_PTR, 0}}), 0x3002E,
       "2610-352 The attribute array contains an incorrect type for the attribute Port at index 0.\n"},
      {set_handle(c.id(), kRsrc, {}), 0x30034, "2610-358 No attributes are specified in the command. The class is ZEQ.TestRsrc."},
      {set_class(c.id(), "ZEQ.TestRsrc", {{"Threshold", KZ_UINT32, 1}}), 0x30035, "2610-359"},
      {online(c.id(), kRsrc, {"no-such-node"}), 0x30045,
       "2610-377 A command argument specified the node name no-such-node, but this is not a configured node name.\n"},
      {define_two_nodes(c.id()), 0x30041, "2610-374 The value of the locator attribute NodeIDs must be an array with one element.\n"},
      {class_action(c.id(), "ZEQ.TestPlain", "Nope", {}), 0x3003C, "2610-366"},
      {action(c.id(), kRsrc, "Rescan"), 0x3003C, "2610-366"},
      {define(c.id(), "ZEQ.TestPlain", {}), 0x3001E, "2610-336 The class ZEQ.TestPlain does not support the specified command.\n"},
  };
  // Right commands in the same group: each goes on and finds its manager missing.
  Bytes good_enum = enumerate(c.id(), "ZEQ.TestRsrc", "Port > 10");
  Bytes good_define = define(c.id(), "ZEQ.TestRsrc", {{"Port", KZ_INT32, 8080}});
  std::vector<Bytes> group;
  // The right commands are added behind all the wrong ones, so their answers show that an earlier
  // error in an unordered group does not stop what follows.
  for (const Expect& k : bad) group.push_back(k.cmd);
  group.push_back(good_enum);
  group.push_back(good_define);
  auto a = c.run(group);
  ASSERT_TRUE(a) << node.logs();
  check_answers(*a, bad);
  check_answers(*a, {{good_enum, 0x4000A, kNotAvailable}, {good_define, 0x4000A, kNotAvailable}});
  // The class-level answer of an enumeration names the class.
  EXPECT_EQ(rsp_text(a->first(id_of(good_enum)), 76), "ZEQ.TestRsrc");
  // A refused handle command returns the command's own handle; a refused define the invalid one.
  auto find = [&](const char* prefix) -> const Bytes& {
    for (const Expect& k : bad)
      if (k.message.rfind(prefix, 0) == 0) return k.cmd;
    // Without a match a valid reference still has to be returned. The result refers into bad,
    // which must therefore stay unchanged while it is used.
    return bad.front().cmd;
  };
  const Bytes& on = a->first(id_of(find("2610-377")));
  // The word read is 32 bits wide; the mask keeps its low 13 bits, where the class id stands, so
  // that neighbouring bits do not disturb the comparison with 200.
  EXPECT_EQ(word_at(on, 56) & 0x1FFF, kRsrc);
  const Bytes& def = a->first(id_of(find("2610-336")));
  EXPECT_EQ(word_at(def, 56), 0u);
  // Offset 76 is where the enumeration's answer above held its class name; in the refused define
  // it must be marked absent.
  EXPECT_EQ(word_at(def, 76), tavp::kAbsent);
}

// A select string or an expression that does not compile is explained in the
// client's language, from the expression compiler's catalog of its locale.
TEST(TavdCommands, CompileErrorsAreInTheClientsLanguage) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string nls = node.var() + "/../nls/de_DE.UTF-8";
  std::filesystem::create_directories(nls);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // catalog before a client connects. The daemon is already running by then, so it has to find the
  // catalog without a restart.
  std::ofstream(nls + "/kzcu.cat") << "$set 1\n50 Der Ausdruck \"%1$s\" ist unbrauchbar: %2$s (Stelle %3$d).\n";
  // The client sends de_DE while the catalog's directory is de_DE.UTF-8, so the first case also
  // covers that match. There, %1$s becomes Port > and gives the German text expected. No catalog
  // is written for fr_FR, which must fall back to the English message.
  struct Case {
    const char* locale;
    const char* says;
  } cases[] = {{"de_DE", "Der Ausdruck \"Port >\" ist unbrauchbar"}, {"fr_FR", "The expression \"Port >\" cannot be used"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.locale);
    // The locale belongs to the connection's set-up, so each case needs a client of its own.
    CmdClient c(node.socket_path(), locale_record(k.locale));
    ASSERT_TRUE(c.ok()) << node.logs();
    std::vector<Bytes> r = c.one(enumerate(c.id(), "ZEQ.TestRsrc", "Port >"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(rsp_error(r[0]) & 0xFFFF0000, 0x60000u);
    EXPECT_NE(rsp_message(r[0]).find(k.says), std::string::npos) << rsp_message(r[0]);
  }
}

TEST(TavdCommands, AnOrderedGroupWithOneWrongCommandRunsNothingAndAnswersEveryCommand) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok()) << node.logs();
  // Each call builds the three commands with new ids. Answers are matched by id, so a group sent
  // again with its old ids could be confused with the earlier run.
  auto group = [&] {
    return std::vector<Bytes>{set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}}), set_handle(c.id(), kRsrc, {{"Nope", KZ_INT32, 1}}),
                              set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 2}})};
  };
  std::vector<Bytes> g = group();
  auto a = c.run(g, true);
  ASSERT_TRUE(a) << node.logs();
  EXPECT_EQ(a->groups, 1) << "answered at once, in one response group";
  // The three codes show the position relative to the error: the command before it was found
  // correct (0x30001), the wrong one gets its own error (0x30025), and the one behind it was not
  // validated at all (0x30036).
  check_answers(*a, {{g[0], 0x30001, "2610-300 This command is correctly specified but another command in the ordered command group is not.\n"},
                     {g[1], 0x30025, "2610-343"},
                     {g[2], 0x30036, "2610-360 This command could not be validated since a previous command"}});

  // Unordered, the wrong one is answered alone and the other two go on.
  g = group();
  a = c.run(g, false);
  ASSERT_TRUE(a) << node.logs();
  // The same three commands now give two accepted ones, 0x4000A, around the single error.
  check_answers(*a, {{g[0], 0x4000A, kNotAvailable}, {g[1], 0x30025, "2610-343"}, {g[2], 0x4000A, kNotAvailable}});
  EXPECT_EQ(a->group_records[id_of(g[1])], 1u) << "the wrong command's answer comes in a group of its own";

  // A correct ordered group becomes one block: both answered by its manager's absence.
  g = {set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}}), query_handle(c.id(), kRsrc, {"Name"})};
  a = c.run(g, true);
  ASSERT_TRUE(a) << node.logs();
  check_answers(*a, {{g[0], 0x4000A, kNotAvailable}, {g[1], 0x4000A, kNotAvailable}});
}

TEST(TavdCommands, EveryCommandOfAnOrderedGroupIsCheckedAgainstItsOwnHandle) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok()) << node.logs();
  // The second handle names another class: it does not ride on the first one's class.
  std::vector<Bytes> g = {query_handle(c.id(), kRsrc, {"Name"}), query_handle(c.id(), kGlobal, {"Name"})};
  auto a = c.run(g, true);
  ASSERT_TRUE(a) << node.logs();
  check_answers(*a, {{g[0], 0x30001, "2610-300"}, {g[1], 0x3002C, "2610-350"}});
  // A class id that is not loaded (and the no-class id) is an error, never a stop.
  for (std::uint16_t id : {std::uint16_t{300}, std::uint16_t{0x1FFF}, std::uint16_t{0}}) {
    g = {query_handle(c.id(), kRsrc, {"Name"}), query_handle(c.id(), id, {"Name"}), set_handle(c.id(), id, {{"Port", KZ_INT32, 1}})};
    a = c.run(g, true);
    ASSERT_TRUE(a) << "class id " << id << "\n" << node.logs();
    check_answers(*a, {{g[0], 0x30001, "2610-300"}, {g[1], 0x3002C, "2610-350"}, {g[2], 0x30036, "2610-360"}});
  }
  // A later action names an action of its own class that is not there.
  g = {action(c.id(), kRsrc, "Ping"), action(c.id(), kRsrc, "Nope")};
  a = c.run(g, true);
  ASSERT_TRUE(a);
  check_answers(*a, {{g[0], 0x30001, "2610-300"}, {g[1], 0x3003C, "2610-366"}});
  // Signal 0 is not delivered; the call just asks whether the process exists. A process that has
  // ended but was not yet waited for passes as well, so the new connection below is the stronger
  // check.
  EXPECT_EQ(::kill(node.pid(), 0), 0);
  CmdClient again(node.socket_path());
  EXPECT_TRUE(again.ok()) << "the daemon still serves";
}

TEST(TavdCommands, TheAclFileDecidesAndAMalformedOneIsReportedAndIgnored) {
  TavdNode node;
  // The file must exist before the daemon starts, so that these rights hold from the first command
  // on without a refresh.
  node.before_start = [](TavdNode& n) {
    std::ofstream(n.var() + "/cfg/kztav.acls") << "# query rights only\nDEFAULT\n  root@LOCALHOST * q   // nothing else\n";
  };
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok()) << node.logs();
  const std::string denied =
      "2610-418 Permission is denied to access the resources or resource class specified in this command.\n";
  Bytes q = query_handle(c.id(), kRsrc, {"Name"});
  Bytes s = set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}});
  Bytes e = enumerate(c.id(), "ZEQ.TestRsrc");
  Bytes qdef = qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, c.id(), "ZEQ.TestRsrc");
  auto a = c.run({q, s, e, qdef});
  ASSERT_TRUE(a) << node.logs();
  // With the right q alone a query by handle gets as far as the missing manager, while setting an
  // attribute and enumerating are denied.
  check_answers(*a, {{q, 0x4000A, kNotAvailable}, {s, 0x40010, denied}, {e, 0x40010, denied}});
  EXPECT_EQ(rsp_error(a->first(id_of(qdef))), 0u) << "definitions need no permission";
  // Every command of an ordered group needs its own permission.
  std::vector<Bytes> g = {query_handle(c.id(), kRsrc, {"Name"}), set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}})};
  a = c.run(g, true);
  ASSERT_TRUE(a);
  // The query alone would be allowed, as above. In an ordered group the set's denial falls on both
  // commands, and both carry the denial itself, not 2610-300.
  check_answers(*a, {{g[0], 0x40010, denied}, {g[1], 0x40010, denied}});

  // A malformed file on refresh: the message in the daemon's log; the ACLs stay.
  std::ofstream(node.var() + "/cfg/kztav.acls") << "DEFAULT\n  root@LOCALHOST * rq\n";
  auto r = node.opctl("refresh kztav");
  EXPECT_NE(r.out.find("ACL refresh did not succeed. Previous ACLs remain in effect."), std::string::npos) << r.out;
  EXPECT_TRUE(node.wait_for_log("2610-226 In the ACL file")) << node.logs();
  Bytes s2 = set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}});
  a = c.run({s2});
  ASSERT_TRUE(a);
  check_answers(*a, {{s2, 0x40010, denied}});
  // A good file on refresh is taken.
  std::ofstream(node.var() + "/cfg/kztav.acls") << "DEFAULT\n  root@LOCALHOST * rw\n";
  r = node.opctl("refresh kztav");
  Bytes s3 = set_handle(c.id(), kRsrc, {{"Port", KZ_INT32, 1}});
  a = c.run({s3});
  ASSERT_TRUE(a);
  // The denial has turned into the missing manager's answer, so the new rights are in force.
  check_answers(*a, {{s3, 0x4000A, kNotAvailable}});
}

TEST(TavdCommands, GroupsOutsideTheCommandTableCloseTheConnectionWithoutAnAnswer) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // The record is taken by value, so the patch changes a copy. Only the code word is replaced: the
  // enumeration's own word is 0x00000009, and 0x10000009 keeps that code and adds one flag bit,
  // leaving the rest of the record well formed.
  auto with_word = [](Bytes r, std::uint32_t w) {
    std::memcpy(r.data() + tavp::kOffCmdCode, &w, 4);
    return r;
  };
  struct Case {
    const char* why;
    std::vector<Bytes> group;
    bool ordered;
  };
  // Names announced beyond the record's end.
  Bytes cut = query_select(90, 0x8800000a, "ZEQ.TestRsrc", "", {"Name"});
  // The record has room for one name offset but announces 1000, so reading them all would run far
  // past its end. Its length field still tells the true size.
  std::uint32_t many = 1000;
  std::memcpy(cut.data() + tavp::kOffCmdQueryAttrCount, &many, 4);
  const Case cases[] = {
      {"a code word with another flag bit", {with_word(enumerate(1, "ZEQ.TestRsrc"), 0x10000009)}, false},
      {"an unknown code", {with_word(enumerate(1, "ZEQ.TestRsrc"), 0x00000013)}, false},
      {"a code beyond the table", {with_word(enumerate(1, "ZEQ.TestRsrc"), 0x0000007f)}, false},
      {"a command the session's version may not send", {with_word(enumerate(1, "ZEQ.TestRsrc"), 0x0400000e)}, false},
      {"a command that may not stand in an ordered group", {enumerate(1, "ZEQ.TestRsrc")}, true},
      {"a record shorter than what it announces", {cut}, false},
      {"a good command before a bad one", {enumerate(1, "ZEQ.TestRsrc"), with_word(enumerate(2, "ZEQ.TestRsrc"), 0x89)}, false},
  };
  for (const Case& k : cases) {
    CmdClient c(node.socket_path());
    ASSERT_TRUE(c.ok()) << k.why;
    // The group is sent through the raw connection because no answer is expected to wait for.
    ASSERT_TRUE(c.raw().send_group(k.group, false, k.ordered));
    // This holds for the group with a good first command as well: the bad word behind it must be
    // noticed before the good one is answered.
    EXPECT_FALSE(c.raw().read_group(500ms)) << k.why << ": no answer";
    EXPECT_TRUE(c.raw().closed_within()) << k.why;
  }
  // Each refused group costs its own connection alone; a new client is still answered.
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.one(enumerate(c.id(), "ZEQ.TestRsrc")).size(), 1u) << "the daemon serves on";
}

}  // namespace

// The resource commands end to end: a monitoring daemon that starts its
// resource managers on demand (the scripted manager of ZEQ.TestScript and the
// typed manager of ZEQ.TestTypes), driven with the commands as an
// administrator runs them. Each table gives command lines with their standard
// output, the error records on standard error and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/mccli/support/command_node.h"

namespace {

// What the daemon names its own scope outside a peer domain: "<host name>".
std::string own_scope() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string("<") + host + ">";
}

using mcclitest::CommandNode;
using mcclitest::lines;
using mcclitest::Result;

struct Case {
  std::string program;
  std::vector<std::string> args;
  std::string out;  // the whole standard output ("*" anything)
  std::string err;  // the whole standard error ("*" anything)
  int status;
  std::map<std::string, std::string> env = {};
};

std::string describe(const Case& c) {
  std::string s = c.program;
  for (const std::string& a : c.args) s += " '" + a + "'";
  return s;
}

// Runs each case in order (cases may depend on earlier ones).
void run_cases(CommandNode& n, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Result r = n.cmd(c.program, c.args, c.env);
    if (c.out != "*") {
      EXPECT_EQ(r.out, c.out) << describe(c) << "\n" << r.err;
    }
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err) << describe(c);
    }
    EXPECT_EQ(r.status, c.status) << describe(c) << "\n" << r.err;
  }
}

std::string prog(const std::string& name) { return mcclitest::bin(name); }
// An error record of the library's own messages (no function, code 0).
std::string record(const std::string& operand, int status, const std::string& program, const std::string& text) {
  return "ERROR::" + operand + "::" + std::to_string(status) + "::::0::" + prog(program) + ": " + text + "\n";
}

class ManagerCommands : public ::testing::Test {
 protected:
  void start(const std::string& script, const std::string& types) {
    node_ = std::make_unique<CommandNode>(script, types);
    node_->start();
  }
  bool skipped() const { return IsSkipped() || HasFatalFailure(); }
  Result cmd(const std::string& program, const std::vector<std::string>& args,
             std::map<std::string, std::string> env = {}) {
    return node_->cmd(program, args, std::move(env));
  }
  // The handle of a resource by name, as the commands print it.
  std::string handle(const std::string& cls, const std::string& name) {
    Result r = cmd("reslist-api", {"-s", cls + "::Name=='" + name + "'"});
    std::string h = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(h.size(), 57u) << r.out << r.err << node_->logs();
    return h;
  }
  std::unique_ptr<CommandNode> node_;
};

TEST_F(ManagerCommands, ListingsOfEveryOperandShape) {
  start("resource r1 81\nresource r2 82\nresource web 8080\n", "");
  if (skipped()) return;
  const std::string r1 = handle("ZEQ.TestScript", "r1"), r2 = handle("ZEQ.TestScript", "r2"),
                    web = handle("ZEQ.TestScript", "web");
  const std::string all = r1 + "\n" + r2 + "\n" + web + "\n";
  const std::string none = "ZEQ.TestScript::Name=='none'";
  run_cases(*node_, {
      // Selections, names and nodes, handles: their handles by default.
      {"reslist-api", {"-s", "ZEQ.TestScript::"}, all, "", 0},
      {"reslist-api", {"-o", "ZEQ.TestScript"}, all, "", 0},
      {"reslist-api", {"-o", "ZEQ.TestScript::web"}, web + "\n", "", 0},
      {"reslist-api", {"-n", "-s", "ZEQ.TestScript::Port>81::Name::Port"},
       "Name::r2::Port::82\nName::web::Port::8080\n", "", 0},
      {"reslist-api", {"-e", "-m", "-o", "ZEQ.TestScript::r1::::Port"},
       "ZEQ.TestScript::r1::::ZEQ.TestScript::81\n", "", 0},
      // A handle alone lists the resource's name (its class keeps no node names).
      {"reslist-api", {"-r", r2}, "r2\n", "", 0},
      {"reslist-api", {"-n", "-r", r2 + "::Port::OpState::Load"}, "Port::82::OpState::0::Load::0\n", "", 0},
      // The class's own attributes, persistent and dynamic.
      {"reslist-api", {"-n", "-c", "ZEQ.TestScript::Threshold::Census"}, "Threshold::75::Census::0\n", "", 0},
      // -a gives names to the operands after it only.
      {"reslist-api", {"-s", "ZEQ.TestScript::Port<82", "-a", "Name", "-s", "ZEQ.TestScript::Port<82"},
       r1 + "\nr1\n", "", 0},
      // Input and output delimiters.
      {"reslist-api", {"-I", ",", "-D", "|", "-n", "-s", "ZEQ.TestScript,Name=='r1',Name,Port"}, "Name|r1|Port|81\n", "",
       0},
      // Type, properties, kind and display name before each value.
      {"reslist-api", {"-t", "-p", "-d", "-s", "ZEQ.TestScript::Name=='web'::Name::OpState"},
       "KZ_CHAR_PTR::0x32::p::web::KZ_INT32::0x20::d::0\n", "", 0},
      {"reslist-api", {"-n", "-q", "-s", "ZEQ.TestScript::Name=='web'::Port"}, "Port::Port::8080\n", "", 0},
      {"reslist-api", {"-t", "-p", "-d", "-e", "-u", "-c", "ZEQ.TestScript::Threshold::Census"},
       "ZEQ.TestScript::" + own_scope() + "::KZ_UINT32::0x30::p::75::KZ_UINT32::0x20::d::0\n", "", 0},
      {"reslist-api", {"-t", "-p", "-d", "-o", "ZEQ.TestScript::web::::ResourceHandle"}, "*", "*", 5},
      // Wildcards: every persistent and then dynamic attribute but the quantum; the
      // daemon answers ActivePeerDomain (empty off a peer domain) although the
      // manager knows nothing of it.
      {"reslist-api", {"-n", "-s", "ZEQ.TestScript::Name=='r1'::*"},
       "Name::r1::Port::81::ActivePeerDomain::::OpState::0::Load::0::Requests::0::Status::\n", "", 0},
      {"reslist-api", {"-s", "ZEQ.TestScript::Name=='r1'::*p"}, "r1::81::\n", "", 0},
      // Nothing found: exit 6; with -i nothing is said, with -e the operand.
      {"reslist-api", {"-s", none}, "", record(none, 6, "reslist-api", "2612-023 No resources found."), 6},
      {"reslist-api", {"-i", "-s", none}, "", "", 0},
      {"reslist-api", {"-i", "-e", "-s", none}, none + "::\n", "", 0},
      // A bad attribute name, then a good operand; -k stops at the first.
      {"reslist-api", {"-s", "ZEQ.TestScript::Port>81::Nope", "-c", "ZEQ.TestScript::Threshold"}, "75\n",
       record("ZEQ.TestScript::Port>81", 5, "reslist-api", "2612-018 Attribute name Nope is not a valid attribute name."),
       5},
      {"reslist-api", {"-k", "-s", "ZEQ.TestScript::Port>81::Nope", "-c", "ZEQ.TestScript::Threshold"}, "", "*", 5},
      // A bad name beside good ones is reported and the good ones listed: the
      // operand does not fail, so -k goes on.
      {"reslist-api", {"-k", "-s", "ZEQ.TestScript::Port>81::Nope::Port", "-c", "ZEQ.TestScript::Threshold"},
       "82\n8080\n75\n",
       record("ZEQ.TestScript::Port>81", 5, "reslist-api", "2612-018 Attribute name Nope is not a valid attribute name."),
       5},
      // A wildcard that matches nothing lists nothing and fails nothing.
      {"reslist-api", {"-k", "-c", "ZEQ.TestTypes::*d", "-c", "ZEQ.TestScript::Threshold"}, "75\n", "", 0},
      // A handle of no resource of the class: the daemon's error.
      {"reslist-api", {"-r", r1.substr(0, 47) + "0x00000077"}, "",
       "ERROR::" + r1.substr(0, 47) + "0x00000077::1::mc_query_p_handle_bp::262145::2610-400 Resource not defined.\n", 1},
      {"reslist-api", {"-i", "-r", r1.substr(0, 47) + "0x00000077"}, "", "", 6},
      // A handle of a class the daemon does not know.
      {"reslist-api", {"-r", "0x0777 0x0000 0x00000000 0x00000000 0x00000000 0x00000001"}, "",
       record("0x0777 0x0000 0x00000000 0x00000000 0x00000000 0x00000001", 5, "reslist-api",
              "2612-010 Resource class  is not defined."),
       5},
  });
  // With -d, -p or -q on the handle alone, the class must define ResourceHandle.
  Result r = cmd("reslist-api", {"-t", "-p", "-d", "-o", "ZEQ.TestScript::web::::ResourceHandle"});
  EXPECT_NE(r.err.find("2612-018 Attribute name ResourceHandle is not a valid attribute name."), std::string::npos)
      << r.err;
}

TEST_F(ManagerCommands, QuotingAndSeparatorsInValues) {
  start("", "resource q1\n");
  if (skipped()) return;
  // A text with the separator, quotes, a backslash and a newline, set and read back.
  Result r = cmd("reschange-api", {"-s", "ZEQ.TestTypes::Name=='q1'::Text::a::b \"c\" \\d\ne::Texts::{\"x,y\",z}"});
  ASSERT_EQ(r.status, 5) << "the separator splits the value: " << r.err;
  r = cmd("reschange-api",
          {"-I", "|", "-s", "ZEQ.TestTypes|Name=='q1'|Text|a::b \"c\" \\d\ne|Texts|{\"x,y\",z}|Info|[\"h]\",1,{}]"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  const std::string sel = "ZEQ.TestTypes::Name=='q1'::Text::Texts::Info";
  run_cases(*node_, {
      // Plain: only what a reader of arrays and structures would misread is quoted.
      {"reslist-api", {"-s", sel}, "a::b \"c\" \\d\\ne::{\"x,y\",z}::[\"h]\",1,{}]\n", "", 0},
      // Quote-all: every string, with its quotes and backslashes escaped.
      {"reslist-api", {"-s", sel}, "\"a::b \\\"c\\\" \\\\d\\ne\"::{\"x,y\",\"z\"}::[\"h]\",1,{}]\n", "", 0,
       {{"KZ_CLI_QUOTE_STRING", "1"}}},
      {"reslist-api", {"-s", sel}, "a::b \"c\" \\d\\ne::{\"x,y\",z}::[\"h]\",1,{}]\n", "", 0,
       {{"KZ_CLI_QUOTE_STRING", "yes"}}},
      // An output delimiter of another text.
      {"reslist-api", {"-D", "<>", "-n", "-s", "ZEQ.TestTypes::Name=='q1'::Name::Texts"}, "Name<>q1<>Texts<>{\"x,y\",z}\n",
       "", 0},
  });
  // What quote-all mode prints reads back as the same value.
  r = cmd("reslist-api", {"-s", "ZEQ.TestTypes::Name=='q1'::Text"}, {{"KZ_CLI_QUOTE_STRING", "1"}});
  std::string quoted = r.out.substr(0, r.out.size() - 1);
  r = cmd("reschange-api", {"-I", "|", "-s", "ZEQ.TestTypes|Name=='q1'|Text|" + quoted});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cmd("reslist-api", {"-s", "ZEQ.TestTypes::Name=='q1'::Text"});
  EXPECT_EQ(r.out, "a::b \"c\" \\d\\ne\n");
}

TEST_F(ManagerCommands, EveryValueTypeRoundTripsThroughDefineAndList) {
  start("", "");
  if (skipped()) return;
  struct Value {
    const char* attr;
    const char* given;    // as typed on the command line
    const char* printed;  // as the listing prints it, and reads back
  } values[] = {
      {"I32", "-0x10", "-16"},
      {"U32", "010", "8"},
      {"I64", "-9000000000", "-9000000000"},
      {"U64", "18446744073709551615", "18446744073709551615"},
      {"F32", "1.5", "1.5"},
      {"F64", "-2.25e10", "-2.25e+10"},
      {"Text", "two words", "two words"},
      {"Bin", "0x01ABff", "0x01abff"},
      {"Ref", "0x1 0x2 3 4 5 0xffffffff", "0x0001 0x0002 0x00000003 0x00000004 0x00000005 0xffffffff"},
      {"Info", "[ \"h,1\" , 7 , {\"x\", \"y}\"} ]", "[\"h,1\",7,{x,\"y}\"}]"},
      {"I32s", "{1, -2}", "{1,-2}"},
      {"U32s", "{}", "{}"},
      {"I64s", "{-1}", "{-1}"},
      {"U64s", "{1,18446744073709551615}", "{1,18446744073709551615}"},
      {"F32s", "{0.5,2}", "{0.5,2}"},
      {"F64s", "{1e-3}", "{0.001}"},
      {"Texts", "{\"a,b\",c,'d}e',\"\"}", "{\"a,b\",c,\"d}e\",}"},
      {"Bins", "{0x00ff,0xab}", "{0x00ff,0xab}"},
      {"Refs", "{0x1 0x0 0 0 0 1,0x2 0x0 0 0 0 2}",
       "{0x0001 0x0000 0x00000000 0x00000000 0x00000000 0x00000001,0x0002 0x0000 0x00000000 0x00000000 0x00000000 "
       "0x00000002}"},
      {"Infos", "{[\"a\",1,{}],[\"b\",2,{\"t\"}]}", "{[a,1,{}],[b,2,{t}]}"},
      {"NodeList", "{5}", "5"},
  };
  std::vector<std::string> make = {"-I", "|", "ZEQ.TestTypes|Name|typed"};
  for (const Value& v : values) make.back() += std::string("|") + v.attr + "|" + v.given;
  Result r = cmd("resmake-api", make);
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  ASSERT_EQ(r.out.size(), 58u) << r.out;
  const std::string made = r.out.substr(0, 57);
  // Each value as it is printed, then the printed form given back to another
  // resource lists the same.
  r = cmd("resmake-api", {"ZEQ.TestTypes::Name::again"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Value& v : values) {
    r = cmd("reslist-api", {"-t", "-r", made + "::" + v.attr});
    std::string type = r.out.substr(0, r.out.find("::"));
    EXPECT_EQ(r.out, type + "::" + v.printed + "\n") << v.attr << "\n" << r.err;
    EXPECT_EQ(r.status, 0) << v.attr << r.err;
    if (std::string(v.attr) == "NodeList") continue;  // one node prints without its braces
    r = cmd("reschange-api", {"-I", "|", "-s", std::string("ZEQ.TestTypes|Name=='again'|") + v.attr + "|" + v.printed});
    EXPECT_EQ(r.status, 0) << v.attr << "\n" << r.err;
    r = cmd("reslist-api", {"-s", std::string("ZEQ.TestTypes::Name=='again'::") + v.attr});
    EXPECT_EQ(r.out, std::string(v.printed) + "\n") << v.attr << "\n" << r.err;
  }
  // Selections compare the values the manager keeps.
  r = cmd("reslist-api", {"-s", "ZEQ.TestTypes::I64<0 && U32==8::Name"});
  EXPECT_EQ(r.out, "typed\nagain\n") << r.err;
  // Values that do not parse are refused before anything is sent.
  const struct {
    const char* pair;
    const char* message;
  } bad[] = {
      {"Bin::0xabc", "2612-040 The binary value \"0xabc\" is not valid."},
      {"Bin::ABCD", "2612-040 The binary value \"ABCD\" is not valid."},
      {"Text::\"open", "2612-039 The string \"\"open\" is missing a closing quote character."},
      {"U32s::{1;2}", "2612-362 The array value \"{1;2}\" does not have valid syntax."},
      {"Info::[\"a\",1,{},4]", "2612-361 The structured data value \"[\"a\",1,{},4]\" does not have valid syntax."},
      {"Ref::0x10000 0 0 0 0 0",
       "2612-004 A resource handle must be entered using the following format:\\n\"0x0000 0x0000 0x00000000 "
       "0x00000000 0x00000000 0x00000000\" \\ninstead of: \\n\"0x10000 0 0 0 0 0\"."},
      {"I32::12abc", "2612-014 Error processing attribute I32 value 12abc."},
  };
  for (const auto& b : bad) {
    r = cmd("resmake-api", {std::string("ZEQ.TestTypes::Name::bad::") + b.pair});
    EXPECT_EQ(r.status, 5) << b.pair << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << b.pair << "\n" << r.err;
    EXPECT_EQ(r.out, "") << b.pair;
  }
  r = cmd("reslist-api", {"-s", "ZEQ.TestTypes::Name=='bad'"});
  EXPECT_EQ(r.status, 6) << "nothing was defined: " << r.out;
}

TEST_F(ManagerCommands, MakeWithDefineArgumentsAndItsOperandErrors) {
  start("", "");
  if (skipped()) return;
  Result r = cmd("resmake-api", {"-e", "-m", "ZEQ.TestTypes::Name::m1::I32::4::::Force::1", "ZEQ.TestTypes::Name::m2",
                                 "::Name::m3", "ZEQ.TestTypes::Name::m4"});
  EXPECT_EQ(r.status, 4) << r.err;
  std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(l[0].rfind("ZEQ.TestTypes::Name::m1::I32::4::::Force::1::ZEQ.TestTypes::0x00d4 0x0000 ", 0), 0u) << l[0];
  EXPECT_EQ(l[1].rfind("ZEQ.TestTypes::Name::m2::ZEQ.TestTypes::0x00d4 ", 0), 0u) << l[1];
  EXPECT_EQ(r.err, prog("resmake-api") + ": 2612-002 Not a recognized operand: ::Name::m3.\n");
  // The define arguments reached the manager.
  EXPECT_NE(node_->types_log().find("define m1 values 2 args [1]\ndefine m2 values 1 args none\n"), std::string::npos)
      << node_->types_log();
  run_cases(*node_, {
      {"reslist-api", {"-s", "ZEQ.TestTypes::I32==4::Name"}, "m1\n", "", 0},
      {"resmake-api", {"ZEQ.TestTypes::Nope::1"}, "",
       "ERROR::ZEQ.TestTypes::Nope::1::5::::0::" + prog("resmake-api") +
           ": 2612-018 Attribute name Nope is not a valid attribute name.\n",
       5},
      {"resmake-api", {"ZEQ.TestTypes::Name::x::::Nope::1"}, "",
       "ERROR::ZEQ.TestTypes::Name::x::::Nope::1::5::::0::" + prog("resmake-api") +
           ": 2612-363 The command argument name \"Nope\" is not valid for resource class ZEQ.TestTypes.\n",
       5},
      {"resmake-api", {"ZEQ.Nope::Name::x"}, "",
       "ERROR::ZEQ.Nope::Name::x::5::::0::" + prog("resmake-api") + ": 2612-010 Resource class ZEQ.Nope is not defined.\n",
       5},
      {"resmake-api", {"ZEQ.TestTypes::Name"}, "", prog("resmake-api") +
           ": 2612-036 An attribute name was specified without a value in operand \"Name\".\n", 5},
  });
}

TEST_F(ManagerCommands, AttributeChangesOfResourcesAndClasses) {
  start("resource r1 81\nresource r2 82\n", "resource c1\nresource c2\nresource c3\nrefuse U64 10005 U64 is kept as it is.\n");
  if (skipped()) return;
  const std::string r1 = handle("ZEQ.TestScript", "r1"), c1 = handle("ZEQ.TestTypes", "c1");
  run_cases(*node_, {
      {"reschange-api", {"-e", "-s", "ZEQ.TestScript::Port>80::Port::90"},
       "ZEQ.TestScript::Port>80::" + r1 + "\nZEQ.TestScript::Port>80::" + handle("ZEQ.TestScript", "r2") + "\n", "", 0},
      {"reschange-api", {"-r", r1 + "::Port::91"}, r1 + "\n", "", 0},
      {"reslist-api", {"-s", "ZEQ.TestScript::::Port"}, "91\n90\n", "", 0},
      // Without pairs nothing is done.
      {"reschange-api", {"-r", r1}, "", "", 0},
      // One of three attributes refused: the others are set, the handle is not printed.
      {"reschange-api", {"-o", "ZEQ.TestTypes::c2::::I32::1::U64::2::Text::t"}, "",
       "ERROR::ZEQ.TestTypes::c2::::1::mc_set_handle_bp::65541::U64 is kept as it is.\n", 1},
      {"reslist-api", {"-o", "ZEQ.TestTypes::c2::::I32::U64::Text"}, "1::::t\n", "", 0},
      // A value of another type than the definition's.
      {"reschange-api", {"-r", c1 + "::I32::x1"}, "",
       "ERROR::" + c1 + "::5::::0::" + prog("reschange-api") + ": 2612-014 Error processing attribute I32 value x1.\n", 5},
      // Class attributes: each peer domain that answered (the daemon's own scope here).
      {"reschange-api", {"-e", "-u", "-c", "ZEQ.TestTypes::Motto::changed::Limits::{7}"},
       "ZEQ.TestTypes::" + own_scope() + "::ZEQ.TestTypes\n", "", 0},
      {"reslist-api", {"-c", "ZEQ.TestTypes::Motto::Limits"}, "changed::{7}\n", "", 0},
      {"reschange-api", {"-c", "ZEQ.TestTypes::Motto::again"}, "ZEQ.TestTypes\n", "", 0},
      // The daemon refuses class changes of a subdivided class, and peer domains
      // outside a management-domain session.
      {"reschange-api", {"-c", "ZEQ.TestScript::Threshold::5"}, "",
       "ERROR::ZEQ.TestScript::1::mc_class_set_bp::196661::2610-359 The persistent attributes of the class "
       "ZEQ.TestScript cannot be set since the class is MtypDivided\n",
       1},
      {"reschange-api", {"-C", "ZEQ.TestTypes::pd1,pd2::Motto::x"}, "",
       "ERROR::ZEQ.TestTypes::pd1,pd2::1::mc_class_set_bp::196686::2610-389 The command must be executed while in DM "
       "session scope.\n",
       1},
      // An empty peer-domain piece: the daemon's own scope.
      {"reschange-api", {"-C", "ZEQ.TestTypes::::Motto::fine"}, "ZEQ.TestTypes\n", "", 0},
      // A selection that matches nothing.
      {"reschange-api", {"-e", "-s", "ZEQ.TestTypes::Name=='zz'::I32::1"}, "",
       record("ZEQ.TestTypes::Name=='zz'", 6, "reschange-api", "2612-023 No resources found."), 6},
  });
}

TEST_F(ManagerCommands, ActionsOnResourcesAndClasses) {
  start("resource r1 81\nresource r2 82\n", "resource a1\nresource a2\nresource a3\nfail 4011 a2 10007 a2 is busy.\n");
  if (skipped()) return;
  const std::string r1 = handle("ZEQ.TestScript", "r1"), r2 = handle("ZEQ.TestScript", "r2"),
                    a1 = handle("ZEQ.TestTypes", "a1"), a3 = handle("ZEQ.TestTypes", "a3");
  const std::string busy = "ERROR::ZEQ.TestTypes::::1::mc_invoke_action_bc::65543::a2 is busy.\n";
  const std::string host = own_scope().substr(1, own_scope().size() - 2);
  run_cases(*node_, {
      // One line per answer: leading columns, the handle, the response's fields by name.
      {"resaction-api", {"-s", "ZEQ.TestScript::::Restart::Delay::3"},
       r1 + "::Status::0::Message::done on r1\n" + r2 + "::Status::0::Message::done on r2\n", "", 0},
      {"resaction-api", {"-e", "-n", "-b", "-r", r2 + "::Restart"},
       r2 + "::ZEQ.TestScript::Restart::" + r2 + "::Status::0::Message::done on r2\n", "", 0},
      {"resaction-api", {"-n", "-o", "ZEQ.TestScript::r1::::Restart"},
       "ZEQ.TestScript::::" + r1 + "::Status::0::Message::done on r1\n", "", 0},
      // Typed form: the response's fields labelled by type.
      {"resaction-api", {"-t", "-o", "ZEQ.TestScript::r1::::Restart::(KZ_UINT32)::1"},
       r1 + "::KZ_INT32::0::KZ_CHAR_PTR::done on r1\n", "", 0},
      // Every input field of every type, and the answer that gives them back.
      {"resaction-api",
       {"-r", a1 + "::Echo::Text::hi, there::Count::-3::Nums::{1,2}::Blob::0xff00::Ref::0x1 0x0 0 0 0 9::Ratio::0.25"},
       a1 + "::Text::hi, there::Count::-3::Nums::{1,2}::Blob::0xff00::Ref::0x0001 0x0000 0x00000000 0x00000000 "
            "0x00000000 0x00000009::Ratio::0.25\n",
       "", 0},
      // A failing resource among three: reported, the others still answer. The
      // error came in an answer, not from the call: -k goes on as well.
      {"resaction-api", {"-s", "ZEQ.TestTypes::::Echo::Count::1"},
       a1 + "::Text::::Count::1::Nums::{}::Blob::::Ref::0xffff 0xffff 0xffffffff 0xffffffff 0xffffffff "
            "0xffffffff::Ratio::0\n" +
           a3 + "::Text::::Count::1::Nums::{}::Blob::::Ref::0xffff 0xffff 0xffffffff 0xffffffff 0xffffffff "
                "0xffffffff::Ratio::0\n",
       busy, 1},
      {"resaction-api", {"-k", "-t", "-s", "ZEQ.TestTypes::::Echo::(KZ_INT32)::1", "-r", r1 + "::Restart"},
       a1 + "::KZ_INT32::1\n" + a3 + "::KZ_INT32::1\n" + r1 + "::KZ_INT32::0::KZ_CHAR_PTR::done on r1\n", busy, 1},
      // Class actions: one line per node that answered, named as the session
      // names this node (its host name in local scope).
      {"resaction-api", {"-c", "ZEQ.TestTypes::::Echo::Text::cls::Count::2"},
       host + "::Text::cls::Count::2::Nums::{}::Blob::::Ref::0xffff 0xffff 0xffffffff 0xffffffff 0xffffffff "
              "0xffffffff::Ratio::0\n",
       "", 0},
      // A response the class defines no structure for: its fields by type.
      {"resaction-api", {"-e", "-c", "ZEQ.TestScript::::Rescan::Deep::1"},
       "ZEQ.TestScript::::::::" + host + "::(KZ_INT32)::0::(KZ_CHAR_PTR)::class action done\n", "", 0},
      {"resaction-api", {"-c", "ZEQ.TestScript::nodeX::Rescan"}, "",
       "ERROR::ZEQ.TestScript::nodeX::1::mc_invoke_class_action_bc::196677::2610-379 An invoke class action command "
       "argument specified the node name nodeX, but this is not a configured node name.\n",
       1},
      {"resaction-api", {"-C", "ZEQ.TestTypes::pd1::Echo"}, "",
       "ERROR::ZEQ.TestTypes::pd1::1::mc_invoke_class_action_bc::196686::2610-389 The command must be executed while "
       "in DM session scope.\n",
       1},
      // Names the class does not define.
      {"resaction-api", {"-r", r1 + "::Nope"}, "",
       record(r1, 5, "resaction-api", "2612-364 The action name specified is not defined for class ZEQ.TestScript."), 5},
      {"resaction-api", {"-r", r1 + "::Restart::Nope::1"}, "",
       record(r1, 5, "resaction-api",
              "2612-365 The action input argument name \"Nope\" is not valid for action \"Restart\" of resource class "
              "ZEQ.TestScript."),
       5},
      {"resaction-api", {"-t", "-r", r1 + "::Restart::Delay::1"}, "",
       record(r1, 5, "resaction-api", "2612-366 The specified string \"Delay\" is not a recognized data type."), 5},
      // The daemon's access check: the action asks for rights nobody was given.
      {"resaction-api", {"-r", r1 + "::Ping"}, "",
       "ERROR::" + r1 + "::1::mc_invoke_action_bc::262160::2610-418 Permission is denied to access the resources or "
                        "resource class specified in this command.\n",
       1},
      // Nothing selected: 6, or with -i and -e the operand alone.
      {"resaction-api", {"-i", "-e", "-s", "ZEQ.TestTypes::Name=='zz'::Echo"}, "ZEQ.TestTypes::Name=='zz'::\n", "", 0},
      {"resaction-api", {"-s", "ZEQ.TestTypes::Name=='zz'::Echo"}, "",
       record("ZEQ.TestTypes::Name=='zz'", 6, "resaction-api", "2612-023 No resources found."), 6},
  });
}

TEST_F(ManagerCommands, StartStopResetWithTheirArguments) {
  start("resource r1 81\nresource r2 82\n", "resource s1\nresource s2\n");
  if (skipped()) return;
  const std::string r1 = handle("ZEQ.TestScript", "r1"), r2 = handle("ZEQ.TestScript", "r2"),
                    s1 = handle("ZEQ.TestTypes", "s1"), s2 = handle("ZEQ.TestTypes", "s2");
  run_cases(*node_, {
      // The scripted manager's OpState follows online (1), offline (2) and reset (0).
      {"resstart-api", {"-s", "ZEQ.TestScript"}, r1 + "\n" + r2 + "\n", "", 0},
      {"reslist-api", {"-s", "ZEQ.TestScript::::OpState"}, "1\n1\n", "", 0},
      {"resstop-api", {"-e", "-o", "ZEQ.TestScript::r1"}, "ZEQ.TestScript::r1::" + r1 + "\n", "", 0},
      {"resreset-api", {"-r", r2}, r2 + "\n", "", 0},
      {"reslist-api", {"-n", "-s", "ZEQ.TestScript::::Name::OpState"}, "Name::r1::OpState::2\nName::r2::OpState::0\n",
       "", 0},
      // Arguments by name, and in the typed form; -z asks for a forced offline.
      {"resstart-api", {"-r", s1 + "::::Timeout::7"}, s1 + "\n", "", 0},
      {"resstart-api", {"-t", "-s", "ZEQ.TestTypes::Name=='s2'::::(KZ_UINT32)::9"}, s2 + "\n", "", 0},
      {"resstop-api", {"-z", "-s", "ZEQ.TestTypes::Name=='s1'::Hard::1"}, s1 + "\n", "", 0},
      {"resstop-api", {"-o", "ZEQ.TestTypes::s2"}, s2 + "\n", "", 0},
      {"resreset-api", {"-o", "ZEQ.TestTypes::s1::::Level::2"}, s1 + "\n", "", 0},
      // An argument the class does not define: the operand is skipped.
      {"resstart-api", {"-r", s1 + "::::Nope::1", "-r", s2}, s2 + "\n",
       record(s1, 5, "resstart-api",
              "2612-363 The command argument name \"Nope\" is not valid for resource class ZEQ.TestTypes."),
       5},
      // A node list naming a node that is not this one.
      {"resstart-api", {"-r", r1 + "::nodeZ"}, "",
       "ERROR::" + r1 + "::1::mc_online_bp::196677::2610-377 A command argument specified the node name nodeZ, but "
                        "this is not a configured node name.\n",
       1},
      {"resstop-api", {"-e", "-s", "ZEQ.TestScript::Name=='zz'"}, "",
       record("ZEQ.TestScript::Name=='zz'", 6, "resstop-api", "2612-023 No resources found."), 6},
  });
  std::string log = node_->types_log();
  for (const char* line : {"online s1 nodes 0 options 0 args [7]\n", "online s2 nodes 0 options 0 args [9]\n",
                           "offline s1 nodes 0 options 1 args [1]\n", "offline s2 nodes 0 options 0 args none\n",
                           "reset s1 nodes 0 options 0 args [2]\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(log.find("online s1 nodes 0 options 0 args none"), std::string::npos) << "the skipped operand ran\n" << log;
}

TEST_F(ManagerCommands, RemoveAndRefresh) {
  start("resource r1 81\n",
        "resource x1\nresource x2\nresource x3\nresource x4\nresource x5\nfail 400e x2 10008 x2 is in use.\n"
        "fail 400e x4 10008 x4 is in use.\n");
  if (skipped()) return;
  std::vector<std::string> x;
  for (const char* n : {"x1", "x2", "x3", "x4", "x5"}) x.push_back(handle("ZEQ.TestTypes", n));
  const std::string r1 = handle("ZEQ.TestScript", "r1");
  const std::string in_use = "ERROR::ZEQ.TestTypes::Name!='r'::1::mc_undefine_resources_bp::65544::";
  run_cases(*node_, {
      // Five selected, two refused: the three removed, in order.
      {"resremove-api", {"-s", "ZEQ.TestTypes::Name!='r'::Force::1"}, x[0] + "\n" + x[2] + "\n" + x[4] + "\n",
       in_use + "x2 is in use.\n" + in_use + "x4 is in use.\n", 1},
      {"reslist-api", {"-s", "ZEQ.TestTypes::::Name"}, "x2\nx4\n", "", 0},
      // Resources the daemon did not remove get no line but do not fail their
      // operand: -e gives it its empty line and -k goes on to the next one.
      {"resremove-api", {"-k", "-e", "-s", "ZEQ.TestTypes::Name!='r'::Force::1", "-r", r1},
       "ZEQ.TestTypes::Name!='r'::\n" + r1 + "::" + r1 + "\n",
       in_use + "x2 is in use.\n" + in_use + "x4 is in use.\n", 1},
      // The manager's answer for a resource it no longer has.
      {"resremove-api", {"-r", r1}, "",
       "ERROR::" + r1 + "::1::mc_undefine_resources_bp::65537::The resource is not defined.\n", 1},
      {"resremove-api", {"-s", "ZEQ.TestScript::"}, "",
       record("ZEQ.TestScript::", 6, "resremove-api", "2612-023 No resources found."), 6},
      {"resremove-api", {"-i", "-e", "-s", "ZEQ.TestScript::"}, "ZEQ.TestScript::::\n", "", 0},
      // A class alone is refused before anything is removed.
      {"resremove-api", {"-s", "ZEQ.TestTypes::Name=='x2'", "-s", "ZEQ.TestTypes"}, "",
       prog("resremove-api") + ": 2612-002 Not a recognized operand: ZEQ.TestTypes.\n" +
           "ERROR::ZEQ.TestTypes::Name=='x2'::1::mc_undefine_resources_bp::65544::x2 is in use.\n",
       4},
      // Refresh: each class; one the daemon does not know; -k stops there.
      {"resrefresh-api", {"-c", "ZEQ.TestTypes", "-c", "ZEQ.Nope", "-c", "ZEQ.TestScript"}, "",
       "ERROR::ZEQ.Nope::5::mc_refresh_bp::196610::2610-301 The resource class name ZEQ.Nope is not defined.\n", 5},
      {"resrefresh-api", {"-k", "-c", "ZEQ.Nope", "-c", "ZEQ.TestTypes"}, "", "*", 5},
  });
  std::string log = node_->types_log();
  EXPECT_NE(log.find("undefine x1 args [1]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("undefine x2 args [1]\n"), std::string::npos) << log;
  auto refreshes = [&] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("refresh\n", at)) != std::string::npos; at += 8) ++n;
    return n;
  };
  EXPECT_EQ(refreshes(), 1u) << "refreshed once, -k stopped before the second: " << log;
  EXPECT_EQ(node_->rm().received("400f"), 1) << node_->logs();
}

TEST_F(ManagerCommands, ErrorsAndPartialAnswersFromTheManagers) {
  start("resource r1 81\nerror 4015 10002 The scripted manager cannot start r1 now.\n",
        "resource e1\nresource e2\nattr-error U32 10009 U32 cannot be read.\nunsupported Text\n"
        "fail 4007 e1 10009 unused\n");
  if (skipped()) return;
  const std::string r1 = handle("ZEQ.TestScript", "r1"), e1 = handle("ZEQ.TestTypes", "e1");
  run_cases(*node_, {
      // An attribute the manager cannot read: the others are listed, the query's
      // error is reported.
      {"reslist-api", {"-n", "-r", e1 + "::Name::U32::I32"}, "Name::e1::U32::::I32::\n",
       "ERROR::" + e1 + "::1::mc_query_p_handle_bp::262150::2610-405 Cannot obtain values for 1 persistent "
                        "attributes.\n",
       1},
      // An attribute the manager does not support: named, it prints empty; from
      // a wildcard it is left out.
      {"reslist-api", {"-n", "-r", e1 + "::Name::Text"}, "Name::e1::Text::\n", "", 0},
      // With -t, an attribute without a value shows its definition's type.
      {"reslist-api", {"-t", "-r", e1 + "::Text::I64::Info"}, "KZ_CHAR_PTR::::KZ_INT64::::KZ_SD_PTR::\n", "", 0},
      // The manager's own error for a command, with its text.
      {"resstart-api", {"-r", r1}, "",
       "ERROR::" + r1 + "::1::mc_online_bp::65538::The scripted manager cannot start r1 now.\n", 1},
  });
  Result r = cmd("reslist-api", {"-n", "-r", e1 + "::*p"});
  EXPECT_EQ(r.out.find("Text::"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Name::e1::"), std::string::npos) << r.out;
}

TEST_F(ManagerCommands, AManagerThatDoesNotStart) {
  start("exit-at-start 3\n", "");
  if (skipped()) return;
  run_cases(*node_, {
      {"reslist-api", {"-D", "|", "-s", "ZEQ.TestScript::"}, "",
       "ERROR|ZEQ.TestScript::|1|mc_enumerate_resources_bp|262154|2610-415 Cannot execute the command. The resource "
       "manager ScriptRM is not available.\n",
       1},
      // The typed manager's class answers all the same.
      {"reslist-api", {"-i", "-e", "-s", "ZEQ.TestTypes::"}, "ZEQ.TestTypes::::\n", "", 0},
  });
}

TEST_F(ManagerCommands, EveryClassAndItsDefinitionsInTheClientsLanguage) {
  start("", "");
  if (skipped()) return;
  Result r = cmd("resdeflist-api", {"-c", "*"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> classes;
  for (const std::string& s : lines(r.out))
    if (s.rfind("ZEQ.", 0) == 0) classes.push_back(s.substr(0, s.find("::")));
  EXPECT_EQ(classes, (std::vector<std::string>{"ZEQ.TestScript", "ZEQ.TestTypes"})) << r.out;
  EXPECT_NE(r.out.find("\nScriptRM::20::20::\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nTypesRM::21::21::\n"), std::string::npos) << r.out;

  // A locale of the client's own, made for the test where its source is installed.
  namespace fs = std::filesystem;
  std::string locales = node_->node().tmp() + "/locales";
  fs::create_directories(locales);
  int made = std::system(("localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 >/dev/null 2>&1").c_str());
  if (made != 0 || !fs::exists(locales + "/de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale can be made here (localedef)";
  fs::create_directories(node_->node().nls_dir() + "/de_DE.UTF-8");
  std::ofstream(node_->node().nls_dir() + "/de_DE.UTF-8/ZEQ.TestScript.cat")
      << "$set 1\n1 Skriptklasse\n2 Eine Klasse mit Skript\n21 Anschluss\n22 Der Anschluss der Ressource\n"
         "94 Verzögerung\n95 Sekunden bis zum Neustart\n";
  const std::map<std::string, std::string> german = {{"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}};
  r = cmd("resdeflist-api", {"-q", "-c", "ZEQ.TestScript"}, german);
  EXPECT_EQ(r.out.rfind("ZEQ.TestScript::210::{", 0), 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("::Skriptklasse::Eine Klasse mit Skript::"), std::string::npos) << r.out;
  r = cmd("resdeflist-api", {"-q", "-r", "ZEQ.TestScript::Port"}, german);
  EXPECT_EQ(r.out.rfind("Port::Anschluss::", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("::Der Anschluss der Ressource::"), std::string::npos) << r.out;
  r = cmd("resdeflist-api", {"-q", "-x", "ZEQ.TestScript::Restart"}, german);
  EXPECT_EQ(r.out, "Restart::Delay::KZ_UINT32::Verzögerung::Sekunden bis zum Neustart::0\n") << r.out << r.err;
  // Without the locale the default texts.
  r = cmd("resdeflist-api", {"-q", "-r", "ZEQ.TestScript::Port"});
  EXPECT_EQ(r.out.find("Anschluss"), std::string::npos) << r.out;
  // Without -q no texts are fetched.
  r = cmd("resdeflist-api", {"-r", "ZEQ.TestScript::Port"}, german);
  EXPECT_EQ(r.out.rfind("Port::::", 0), 0u) << r.out;
}

TEST_F(ManagerCommands, SessionScopesAndAuthentication) {
  start("resource r1 81\n", "");
  if (skipped()) return;
  // A management-domain scope this node is not in: the session cannot start.
  Result r = cmd("reslist-api", {"-s", "ZEQ.TestScript::"}, {{"KZ_MANAGEMENT_SCOPE", "3"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("ERROR::::1::mc_start_session::8::", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  // The local scope by number, and a value that names no scope, are local sessions.
  for (const char* scope : {"1", "0x1", "abc", "5"}) {
    r = cmd("reslist-api", {"-s", "ZEQ.TestScript::Name=='r1'::Name"}, {{"KZ_MANAGEMENT_SCOPE", scope}});
    EXPECT_EQ(r.out, "r1\n") << scope << r.err;
  }
}

}  // namespace

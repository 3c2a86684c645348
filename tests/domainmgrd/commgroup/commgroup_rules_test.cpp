// The checks of communication-group definitions and changes and of the
// interface records another node sends with UpdateIPConfig: the errors a
// client gets, the defaults a definition takes, what a change leaves alone,
// the interface module paths a group may name, and which records a node may
// send about which interfaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_errors.h"

namespace {

using namespace dmg;

// The message number of an error ("2632-NNN" in its text), 0 for none, -1
// for an error without a manager's message.
int msg_of(cu_error_t* e) {
  if (!e) return 0;
  char* text = nullptr;
  cu_get_errmsg_1(e, &text);
  std::string t = text ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  std::size_t at = t.find("2632-");
  return at == std::string::npos ? -1 : std::stoi(t.substr(at + 5, 3));
}

rm_attribute_value u32(int id, std::uint32_t v) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = KZ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}
rm_attribute_value text(int id, const char* s) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = KZ_CHAR_PTR;
  a.rm_value.ptr_char = const_cast<char*>(s);
  return a;
}

// The topology program's answer, as a table: sensitivity 1 to 100, period 1 to 60.
bool accepts(const char* key, std::uint32_t v) {
  return std::strcmp(key, "NETWORK_SENS") == 0 ? v >= 1 && v <= 100 : v >= 1 && v <= 60;
}

TEST(CommGroupDefine, RefusalsAndDefaults) {
  auto exists = [](const std::string& n) { return n == "Used" || n == "CG3"; };
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> values;
    int msg;  // expected message; 0 accepted, -1 a common error
  } cases[] = {
      {"reserved CG", {text(kCgName, "CG")}, 101},
      {"reserved CG7", {text(kCgName, "CG7")}, 101},
      {"reserved CG0012", {text(kCgName, "CG0012")}, 101},
      {"CGx is free", {text(kCgName, "CGx")}, 0},
      {"cg1 is free", {text(kCgName, "cg1")}, 0},
      {"CG1a is free", {text(kCgName, "CG1a")}, 0},
      {"XCG1 is free", {text(kCgName, "XCG1")}, 0},
      {"existing before reserved", {text(kCgName, "CG3")}, 28},
      {"existing", {text(kCgName, "Used")}, 28},
      {"blank in the name", {text(kCgName, "a b")}, 30},
      {"no name", {u32(kCgPeriod, 2)}, 5},
      {"handle given", {text(kCgName, "A"), u32(kCgVariety, 1)}, 1},
      {"named twice", {text(kCgName, "A"), text(kCgName, "B")}, 2},
      {"unknown id", {text(kCgName, "A"), u32(42, 1)}, -1},
      {"wrong type", {text(kCgName, "A"), text(kCgPeriod, "2")}, -1},
      {"UseBroadcast 2", {text(kCgName, "A"), u32(kCgUseBroadcast, 2)}, 30},
      {"UseBroadcast 0", {text(kCgName, "A"), u32(kCgUseBroadcast, 0)}, 0},
      {"UseSourceRouting 7", {text(kCgName, "A"), u32(kCgUseSourceRouting, 7)}, 30},
      {"sensitivity refused", {text(kCgName, "A"), u32(kCgSensitivity, 0)}, 30},
      {"period refused", {text(kCgName, "A"), u32(kCgPeriod, 61)}, 30},
      {"empty module path", {text(kCgName, "A"), text(kCgNIMPathName, "")}, 37},
      {"missing module", {text(kCgName, "A"), text(kCgNIMPathName, "/nonexistent/nim")}, 37},
  };
  for (const Case& c : cases) {
    CGInfo g;
    cu_error_t* e = checkCGDefine(c.values.data(), static_cast<unsigned>(c.values.size()), exists, accepts, &g);
    EXPECT_EQ(msg_of(e), c.msg) << c.what;
  }
  CGInfo g;
  std::vector<rm_attribute_value> only{text(kCgName, "Only")};
  ASSERT_EQ(checkCGDefine(only.data(), 1, exists, accepts, &g), nullptr);
  EXPECT_EQ(g.name, "Only");
  EXPECT_EQ(g.flags, kMarkAdd);
  EXPECT_EQ(std::make_tuple(g.sensitivity, g.period, g.useBroadcast, g.useSourceRouting, g.priority),
            std::make_tuple(4u, 1u, 1u, 1u, 1u));
  EXPECT_EQ(g.nimPath, "");
}

TEST(CommGroupChange, BadAttributesRefusedOneByOneAndNothingChanged) {
  CGInfo stored;
  stored.name = "G";
  stored.period = 3;
  stored.nimPath = "/usr/bin/true";
  std::vector<rm_attribute_value> v{u32(kCgPeriod, 2),         text(kCgName, "New"),   u32(kCgUseBroadcast, 5),
                                    u32(kCgSensitivity, 8),    u32(kCgPeriod, 4),      u32(kCgResourceHandle, 1),
                                    text(kCgNIMPathName, "  ")};
  CGInfo w = stored;
  auto refused = checkCGChange(v.data(), static_cast<unsigned>(v.size()), 1, accepts, &w);
  std::vector<std::pair<int, int>> got;
  for (auto& [id, e] : refused) got.emplace_back(id, msg_of(e));
  // Name read-only, UseBroadcast out of range, Period named twice, the handle
  // read-only; the blank module path is taken as none.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{kCgName, -1}, {kCgUseBroadcast, 30}, {kCgPeriod, 2},
                                                    {kCgResourceHandle, -1}}));
  EXPECT_EQ(w.period, 3u);
  EXPECT_EQ(w.nimPath, "/usr/bin/true");

  std::vector<rm_attribute_value> good{u32(kCgPeriod, 2), u32(kCgSensitivity, 8), text(kCgNIMPathName, " ")};
  ASSERT_TRUE(checkCGChange(good.data(), 3, 1, accepts, &w).empty());
  EXPECT_EQ(w.period, 2u);
  EXPECT_EQ(w.sensitivity, 8u);
  EXPECT_EQ(w.nimPath, "");
  // A variety the attributes do not apply to.
  auto other = checkCGChange(good.data(), 1, 2, accepts, &w);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(msg_of(other[0].second), -1);
}

// The class's one attribute, Variety (id 0), is read-only: a set is refused value
// by value, a repeat of it with 2632-002, an id the class lacks with the
// common error.
TEST(CommGroupClassSet, VarietyIsReadOnlyAndARepeatIsRefused) {
  std::vector<rm_attribute_value> v{u32(0, 2), u32(0, 3), u32(7, 1)};
  std::vector<std::pair<int, int>> got;
  std::vector<std::uint32_t> codes;
  for (auto& [id, e] : checkCGClassSet(v.data(), 3)) {
    codes.push_back(e ? e->cu_error_id : 0);
    got.emplace_back(id, msg_of(e));
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, -1}, {0, 2}, {7, -1}}));
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{RM_CERR_NOT_SETTABLE, 0x18004, RM_CERR_NO_ATTRIBUTE}));
}

// Every node's topology daemon runs the module as root: only a program that
// root alone may change is taken.
TEST(CommGroupModulePath, OnlyRootsOwnProgramsByAbsolutePath) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("cgnim" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto make = [&](const char* name, mode_t mode, uid_t owner) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    EXPECT_EQ(::chown(p.c_str(), owner, 0), 0) << p;
    return p.string();
  };
  struct Case {
    std::string path;
    int msg;
  } cases[] = {
      {make("good", 0755, 0), 0},
      {make("noexec", 0644, 0), 38},
      {make("groupw", 0775, 0), 38},
      {make("otherw", 0757, 0), 38},
      {dir.string(), 38},  // a directory
      {"relative/nim", 37},
  };
  bool root = ::geteuid() == 0;
  for (const Case& c : cases) EXPECT_EQ(msg_of(checkNIMPath(c.path, "test")), c.msg) << c.path;
  if (root) {
    EXPECT_EQ(msg_of(checkNIMPath(make("user", 0755, 1), "test")), 38);
  }
  // Root's program in a directory another user may change (not sticky): that
  // user could put another file in its place after the check.
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  EXPECT_EQ(msg_of(checkNIMPath(make("open/nim", 0755, 0), "test")), 38);
  ::chmod((dir / "open").c_str(), 01777);
  EXPECT_EQ(msg_of(checkNIMPath((dir / "open/nim").string(), "test")), 0) << "a sticky directory";
  // A relative path to an existing program is refused too.
  std::string cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(msg_of(checkNIMPath("good", "test")), 38);
  fs::current_path(cwd);
  fs::remove_all(dir);
}

NetIfInfo rec(const char* name, std::uint32_t flags, std::uint32_t id1, std::uint64_t node) {
  NetIfInfo r;
  r.name = name;
  r.flags = flags;
  r.rh.header = 0x10;
  r.rh.id1 = id1;
  r.nodeId = node;
  r.ipAddr = "10.0.0." + std::to_string(id1);
  r.subnetMask = "255.255.255.0";
  r.subnetId = "10.0.0.0";
  r.heartbeatActive = 1;
  return r;
}

TEST(UpdateIPConfigInput, FormsRoundTripAndMalformedInputRefused) {
  std::vector<NetIfInfo> five;
  for (std::uint32_t i = 1; i <= 5; ++i) five.push_back(rec("eth", kMarkChange, i, 7));
  for (bool longForm : {false, true}) {
    ValueBlock b;
    kz_structured_data_t* in = buildUpdateIPConfig(five, longForm, &b);
    EXPECT_EQ(in->count, 1u + (longForm ? 15u : 12u) * 5u);
    std::vector<NetIfInfo> out;
    ASSERT_TRUE(parseUpdateIPConfig(in, &out)) << longForm;
    ASSERT_EQ(out.size(), 5u);
    // Read back in reverse order.
    EXPECT_EQ(out[0].rh.id1, 5u);
    EXPECT_EQ(out[4].ipAddr, "10.0.0.1");
    EXPECT_EQ(out[4].nodeId, 7u);
    EXPECT_EQ(out[4].adapterLID, -1);
  }
  // Five short records and four long ones both make 61 elements.
  {
    std::vector<NetIfInfo> four(five.begin(), five.begin() + 4), out;
    ValueBlock b;
    kz_structured_data_t* in = buildUpdateIPConfig(four, true, &b);
    ASSERT_EQ(in->count, 61u);
    ASSERT_TRUE(parseUpdateIPConfig(in, &out));
    EXPECT_EQ(out.size(), 4u);
  }
  ValueBlock b;
  kz_structured_data_t* only = b.sd(1);
  only->elements[0].type = KZ_UINT32;
  std::vector<NetIfInfo> out;
  EXPECT_TRUE(parseUpdateIPConfig(only, &out));
  EXPECT_TRUE(out.empty());

  std::vector<NetIfInfo> two{rec("a", kMarkAdd, 1, 7), rec("b", kMarkChange, 2, 7)};
  struct Bad {
    const char* what;
    std::function<void(kz_structured_data_t*)> spoil;
  } bad[] = {
      {"a type wrong in the second record", [](kz_structured_data_t* s) { s->elements[13 + 5].type = KZ_UINT32; }},
      {"no handle", [](kz_structured_data_t* s) { s->elements[3].value.ptr_rsrc_handle = nullptr; }},
      {"a mark of two kinds", [](kz_structured_data_t* s) { s->elements[2].value.val_uint32 = 5; }},
      {"the group-assignment mark", [](kz_structured_data_t* s) { s->elements[2].value.val_uint32 = 8 | 4; }},
      {"14 elements", [](kz_structured_data_t* s) { s->count = 14; }},
      {"no elements", [](kz_structured_data_t* s) { s->count = 0; }},
  };
  for (const Bad& x : bad) {
    ValueBlock vb;
    kz_structured_data_t* in = buildUpdateIPConfig(two, false, &vb);
    x.spoil(in);
    EXPECT_FALSE(parseUpdateIPConfig(in, &out)) << x.what;
  }
  EXPECT_FALSE(parseUpdateIPConfig(nullptr, &out));
}

// A node sends only its own interfaces: changes and deletes of interfaces
// it has, adds of handles no other node's interface holds.
TEST(UpdateIPConfigSender, RecordsAcceptedOnlyFromTheirOwnNode) {
  std::vector<NetIfInfo> stored{rec("eth0", 0, 1, 7), rec("eth0", 0, 2, 8)};
  struct Case {
    const char* what;
    std::vector<NetIfInfo> records;
    std::uint64_t caller;
    bool ok;
  } cases[] = {
      {"own change", {rec("eth0", kMarkChange, 1, 7)}, 7, true},
      {"own delete and add", {rec("eth0", kMarkDelete, 1, 7), rec("eth0", kMarkAdd, 9, 7)}, 7, true},
      {"no caller", {rec("eth0", kMarkChange, 1, 7)}, 0, false},
      {"about another node", {rec("eth0", kMarkChange, 2, 8)}, 7, false},
      {"another node's handle claimed", {rec("eth0", kMarkChange, 2, 7)}, 7, false},
      {"another node's handle added", {rec("eth0", kMarkAdd, 2, 7)}, 7, false},
      {"an unknown interface changed", {rec("eth9", kMarkChange, 5, 7)}, 7, false},
      {"one bad record among good", {rec("eth0", kMarkChange, 1, 7), rec("x", kMarkDelete, 2, 7)}, 7, false},
  };
  for (const Case& c : cases) EXPECT_EQ(updateIPConfigAllowed(c.records, c.caller, stored), c.ok) << c.what;
}

TEST(HarvestPeriod, SixtySecondsUnlessSetAndABadValueEndsTheStart) {
  struct Case {
    const char* value;
    unsigned expect;
    bool bad;
  } cases[] = {{nullptr, 60, false}, {"5", 5, false}, {"3600", 3600, false}, {"0", 0, true},
               {"3601", 0, true},    {"12x", 0, true}, {"", 0, true},          {"-5", 0, true}};
  for (const Case& c : cases) {
    if (c.value) ::setenv("KZ_DMG_HARVEST_PERIOD", c.value, 1);
    else ::unsetenv("KZ_DMG_HARVEST_PERIOD");
    std::string why = bad_test_setting();
    EXPECT_EQ(why.find("KZ_DMG_HARVEST_PERIOD") != std::string::npos, c.bad) << (c.value ? c.value : "unset") << why;
    if (!c.bad) {
      EXPECT_EQ(harvestPeriodSeconds(), c.expect) << (c.value ? c.value : "unset");
    }
  }
  ::unsetenv("KZ_DMG_HARVEST_PERIOD");
}

}  // namespace

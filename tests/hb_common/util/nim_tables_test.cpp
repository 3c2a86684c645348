// Guards the interface-module tables of the machines list and the choice of the
// module program for a network: capacity limits, order-sensitive comparison and the
// fall-backs to the network's own program and the defaults.
#include <gtest/gtest.h>

#include <string>

#include "hb_common/util/nim_tables.h"

namespace {

TEST(NimTables, ExtraEntriesAreDroppedAndLookupsCopyOut) {
  nim_adapter types(kNimAdapterEntries);
  for (int i = 0; i < 17; ++i) {
    std::string name = "type" + std::to_string(i);
    // The names run from type0 to type16, so type15 is the 16th and last one kept, and type16 is
    // refused with false.
    EXPECT_EQ(types.add_entry(name.c_str(), "/bin/x", "-p"), i < 16) << "module type " << i + 1;
  }
  EXPECT_EQ(types.num_entries(), 16) << "a 17th module type is dropped";
  char path[kNimPathLen], para[kNimParaLen];
  EXPECT_TRUE(types.get_by_name("type3", path, sizeof path, para, sizeof para));
  EXPECT_STREQ(path, "/bin/x");
  EXPECT_STREQ(para, "-p");
  // The refused entry must not be found later, so a caller sees the same result as for an unknown
  // type.
  EXPECT_FALSE(types.get_by_name("type16", path, sizeof path, para, sizeof para));

  nim_local_adapter locals(kNimLocalAdapterEntries);
  for (int i = 0; i < 49; ++i) {
    std::string ifname = "eth" + std::to_string(i);
    locals.add_entry(ifname.c_str(), "type1");
  }
  EXPECT_EQ(locals.num_entries(), 48) << "a 49th local interface is dropped";

  std::string long_path(300, 'p');
  nim_adapter t2(2);
  t2.add_entry("n", long_path.c_str(), "");
  // Eight bytes hold seven characters and the terminating null, which is why seven of the 300 come
  // back. The lookup still returns true, so a cut path is not reported to the caller.
  char small[8];
  EXPECT_TRUE(t2.get_by_name("n", small, sizeof small, para, sizeof para));
  EXPECT_EQ(std::string(small), "ppppppp") << "a copy is cut to the caller's buffer";
}

TEST(NimTables, ComparisonIsByCountAndOrderAndAssignmentCopies) {
  nim_adapter a(4), b(4);
  a.add_entry("x", "/x", "");
  a.add_entry("y", "/y", "");
  b.add_entry("y", "/y", "");
  b.add_entry("x", "/x", "");
  EXPECT_FALSE(a == b) << "the same entries in another order count as a change";
  // Assignment takes over the order as well as the entries; otherwise the order-sensitive
  // comparison would still fail.
  b = a;
  EXPECT_TRUE(a == b);
  nim_adapter& same = b;
  // The reference brings the same object to both sides of the assignment. An operator that cleared
  // its target before copying would lose the entries here.
  b = same;  // assignment to itself
  EXPECT_TRUE(a == b);
  // The first two entries still match, so only the count of 3 against 2 tells the tables apart.
  b.add_entry("z", "/z", "");
  EXPECT_FALSE(a == b);
  nim_adapter tiny(1);
  tiny = a;
  EXPECT_EQ(tiny.num_entries(), 1) << "a smaller table takes only what fits";

  nim_local_adapter l1(4), l2(4);
  l1.add_entry("eth0", "fast");
  EXPECT_FALSE(l1 == l2);
  l2 = l1;
  EXPECT_TRUE(l1 == l2);
}

TEST(NimTables, ProgramChoiceFallsBack) {
  nim_adapter types(kNimAdapterEntries);
  types.add_entry("fast", "/opt/fastnim", "-f");
  nim_local_adapter locals(kNimLocalAdapterEntries);
  // The choice takes two steps: the interface name gives a type, and the type gives program and
  // parameters. "eth1" passes the first step and fails the second.
  locals.add_entry("eth0", "fast");
  locals.add_entry("eth1", "missing");
  struct Case {
    const char* ifname;
    const char* net_path;
    bool ip;
    const char* path;
    // The parameters follow the type only when its entry is found. In the other three rows the
    // network's own parameters stay, even where the path falls back to a default.
    const char* para;
  } cases[] = {
      {"eth0", "/net/own", true, "/opt/fastnim", "-f"},
      {"eth1", "/net/own", true, "/net/own", "net-para"},  // type without an entry
      {"eth2", "", true, kDefaultIpNimPath, "net-para"},
      {"tty0", "", false, kNoNimDefined, "net-para"},
  };
  for (auto c : cases) {
    std::string path, para;
    choose_nim_program(locals, types, c.ifname, c.net_path, "net-para", c.ip, path, para);
    EXPECT_EQ(path, c.path) << "interface " << c.ifname;
    EXPECT_EQ(para, c.para) << "interface " << c.ifname;
  }
}

}  // namespace

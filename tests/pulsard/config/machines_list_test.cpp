// Guards the machines-list reader: a good list fills the staging area (networks,
// adapters, tunables, directives, module tables, service addresses); every bad file
// gives its result code and the message an administrator would look for, never a
// crash; refreshes refuse a changed configuration id and skip an unchanged instance.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pulsard/config/machines_list_reader.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

// Takes four-part addresses only, so expected values are written in full even where a list uses a
// shorthand.
std::uint32_t ip(const char* s) {
  in_addr a;
  inet_pton(AF_INET, s, &a);
  return a.s_addr;
}

// Directives ahead of the first "Network Name" set daemon-wide values; those after one belong to
// that network, so TS_Sensitivity is 6 overall and 4 for ip_net_0. Some values are there for their
// edge cases: priority 99 is out of range, and node 3 has "." for an address. The last line must
// end in a newline, or the reader refuses the list.
const char* kGoodList =
    "*InstanceNumber=7\n"
    "*configId=1234\n"
    "*!TS_realm=CLUSTER\n"
    "TS_Frequency=2\n"
    "TS_Sensitivity=6\n"
    "TS_FixedPriority=99\n"
    "TS_LogLength=7000\n"
    "*!TS_PinText\n"
    "*!TS_PinData\n"
    "*!TS_PinStack\n"
    "*!NORQActivEVersioN=2030200\n"
    "*!NIM_adapter_name=fastnim\n"
    "*!NIM_adapter_pathname=/opt/fastnim\n"
    "*!NIM_adapter_parameters=-x 1\n"
    "*!Local_adapter eth1 fastnim\n"
    "* a comment\n"
    "\n"
    "Network Name ip_net_0\n"
    "Network Type ether\n"
    "*!TS_Frequency=0\n"
    "*!TS_FrequencyFraction=500000\n"
    "*!TS_Sensitivity=4\n"
    "*!NIM_pathname=/usr/sbin/norq/bin/ipnetmon\n"
    "*!NIM_parameters=-p 9\n"
    "*!NIM_Broadcast=0\n"
    "*!Service Address=10.1.0.100\n"
    "*!Node of Service Address=2\n"
    "1 eth0 10.1.0.1\n"
    "2 eth0 10.1.0.2\n"
    "3 eth0 . \n"
    "Network Name ip_net_1\n"
    "Network Type ether\n"
    "1 eth1 10.2.0.1\n"
    "2 eth1 10.2.0.2 devx\n";

// Opens the logs in a private directory for each test and points the reader at a list there. Reads
// within one test share cfg_, st_ and the log, so a later read meets the state an earlier one
// left, which the refresh test relies on.
class MachinesListTest : public ::testing::Test {
 protected:
  // The environment outlives a test, and a failed ASSERT returns before the test's own unsetenv.
  // Clearing both variables here keeps one failure from changing the tests that follow.
  void SetUp() override {
    ASSERT_TRUE(d_.ok);
    ::unsetenv("HB_MACHINES_INST");
    ::unsetenv("HB_DISABLE_MORE_THAN_16_HBRINGS");
    path_ = d_.dir.file("machines.lst");
    ::setenv("HB_MACHINES_LIST", path_.c_str(), 1);
  }
  // The reader finds the file through HB_MACHINES_LIST, not through an argument. A test that
  // points the variable elsewhere must set it back to path_ before calling this.
  int read(const std::string& text, int refresh = 0) {
    d_.dir.write("machines.lst", text);
    return read_machines(refresh, cfg_, st_);
  }
  pulsard_test::LoggedDir d_;
  std::string path_;
  machines_config cfg_;
  machines_reader_state st_;
};

TEST_F(MachinesListTest, GoodListFillsTheStagingArea) {
  // Node 2 is the local node; the log line expected at the end names its address on the second
  // network, 10.2.0.2.
  st_.my_node_number = 2;
  ASSERT_EQ(read(kGoodList), kMachinesReadOk) << d_.service_log();
  EXPECT_EQ(cfg_.newInstance, 7u);
  EXPECT_EQ(st_.machinesId, 1234u);
  EXPECT_EQ(st_.tsRealm, realm::CLUSTER);
  EXPECT_EQ(st_.interop_enabled, 1) << "an active version above 2030199 in CLUSTER turns interoperability on";
  EXPECT_EQ(cfg_.offsets_in_use, 2);
  EXPECT_STREQ(cfg_.netname[0], "ip_net_0");
  EXPECT_STREQ(cfg_.nettype[1], "ether");
  EXPECT_EQ(cfg_.tunables.frequency, 2);
  EXPECT_EQ(cfg_.tunables.sensitivity, 6);
  EXPECT_EQ(cfg_.tunables.fixed_priority, 30) << "a priority outside 1..80 becomes the default";
  EXPECT_EQ(cfg_.tunables.log_length, 7000);
  // The three pin keywords together give 7; TS_PinData alone gives 2, as the edge cases show.
  EXPECT_EQ(cfg_.tunables.pinRequest, 7);
  // A zero interval stands when a fraction comes with it: 0 s and 500000 microseconds make half a
  // second. Without the fraction it would become 1 s.
  EXPECT_EQ(cfg_.tunables.per_offset_frequency[0].tv_sec, 0);
  EXPECT_EQ(cfg_.tunables.per_offset_frequency[0].tv_usec, 500000);
  EXPECT_EQ(cfg_.tunables.per_offset_sensitivity[0], 4);
  EXPECT_EQ(cfg_.tunables.per_offset_frequency[1].tv_sec, -1) << "not given for the second network";
  EXPECT_STREQ(cfg_.nim_pathname[0], "/usr/sbin/norq/bin/ipnetmon");
  EXPECT_STREQ(cfg_.netparameters[0], "-p 9");
  EXPECT_EQ(cfg_.net_broadcast_enabled[0], 0);
  EXPECT_EQ(cfg_.net_broadcast_enabled[1], 1);
  // last_id is the index of the last entry, not a count, so 0 means one service address. In the
  // entry, w[0] is the address and w[1] the node that owns it.
  ASSERT_EQ(cfg_.service_list[0].last_id, 0);
  EXPECT_EQ(cfg_.service_list[0].id[0].w[0], ip("10.1.0.100"));
  EXPECT_EQ(cfg_.service_list[0].id[0].w[1], 2u);
  ASSERT_EQ(cfg_.configuration.on_offset(0).size(), 2u) << "the '.' line is skipped";
  // The arguments are the network's offset, counted from 0, and the node number: node 2 on
  // ip_net_1. Its line has the optional fourth field, which becomes devName.
  const adapter_config_t* a = cfg_.configuration.by_node(1, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->addr, ip("10.2.0.2"));
  EXPECT_STREQ(a->type, "eth1");
  EXPECT_STREQ(a->devName, "devx");
  // Node 3 appears only with the address ".", so it gets no adapter and no bit in the map.
  EXPECT_TRUE(node_is_in_bitmap(1, cfg_.refresh_nodes_map));
  EXPECT_FALSE(node_is_in_bitmap(3, cfg_.refresh_nodes_map));
  char path[128], para[64];
  // Three separate directives, for name, pathname and parameters, make up this one entry. The
  // Local_adapter line then ties eth1 to it by the name fastnim.
  EXPECT_TRUE(cfg_.nim_types.get_by_name("fastnim", path, sizeof path, para, sizeof para));
  EXPECT_STREQ(path, "/opt/fastnim");
  EXPECT_STREQ(para, "-x 1");
  char nim[64];
  EXPECT_TRUE(cfg_.nim_locals.get_by_interface_name("eth1", nim, sizeof nim));
  EXPECT_STREQ(nim, "fastnim");
  std::string log = d_.service_log();
  EXPECT_NE(log.find("Adapter[1] Name = eth1, Address = 10.2.0.2."), std::string::npos) << log;
  // has_error subtracts one from its argument, so 125 looks for "2523-124" in the log.
  EXPECT_TRUE(d_.has_error(125));
}

// A dotted address names its host by the reverse look-up only while informational or
// debug tracing is on (the look-up may wait on a name server); otherwise the address
// stands as the name.
TEST_F(MachinesListTest, DottedAddressIsNamedOnlyWhileTracing) {
  const std::string list = "*InstanceNumber=7\n*configId=1234\nNetwork Name lo_net\nNetwork Type ether\n1 lo 127.0.0.1\n";
  struct Row {
    int info, debug;
    const char* name;
  };
  // Either flag alone must be enough to turn the look-up on. The two "localhost" rows need a host
  // whose resolver gives that name for 127.0.0.1.
  for (Row r : {Row{0, 0, "127.0.0.1"}, Row{1, 0, "localhost"}, Row{0, 1, "localhost"}}) {
    print_info_flag = r.info;
    print_debug_flag = r.debug;
    // A fresh configuration for each row, so that a name left by the row before cannot satisfy the
    // check.
    cfg_ = machines_config{};
    ASSERT_EQ(read(list), kMachinesReadOk) << d_.service_log();
    const adapter_config_t* a = cfg_.configuration.by_node(0, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, r.name) << "info " << r.info << " debug " << r.debug;
  }
  // The flags are global; left on, they would make later tests do reverse look-ups.
  print_info_flag = 0;
  print_debug_flag = 0;
}

// One refused list. The message field is the number has_error takes, one above the number printed:
// 251 is found as "2523-250".
struct BadList {
  const char* what;
  std::string text;
  int result;
  int message;  // 2523 message shown, 0 for none
};

TEST_F(MachinesListTest, BadFilesGiveTheirCodeAndMessage) {
  // A valid header, so that the rows using it fail on what follows. Faults past the header give
  // kMachinesReadErrors; the rows with a missing or broken header give kMachinesReadCannotRead.
  const std::string head = "*InstanceNumber=1\n*configId=9\n";
  const std::vector<BadList> cases = {
      {"last line without newline", head + "Network Name n\n1 eth0 10.0.0.1", kMachinesReadErrors, 0},
      {"line longer than 80 characters", head + "Network Name " + std::string(90, 'n') + "\n1 eth0 10.0.0.1\n",
       kMachinesReadErrors, 0},
      {"duplicated network", head + "Network Name n\n1 eth0 10.0.0.1\nNetwork Name n\n1 eth1 10.0.1.1\n",
       kMachinesReadErrors, 251},
      {"interface ---", head + "Network Name n\n1 --- 10.0.0.1\n", kMachinesReadErrors, 255},
      {"node 0 outside FELK", head + "*!TS_realm=CLUSTER\nNetwork Name n\n0 eth0 10.0.0.1\n", kMachinesReadErrors, 55},
      {"node 5000", head + "Network Name n\n5000 eth0 10.0.0.1\n", kMachinesReadErrors, 55},
      {"duplicated node", head + "Network Name n\n1 eth0 10.0.0.1\n1 eth0 10.0.0.2\n", kMachinesReadErrors, 56},
      {"duplicated address", head + "Network Name n\n1 eth0 10.0.0.1\n2 eth0 10.0.0.1\n", kMachinesReadErrors, 58},
      {"unknown host", head + "Network Name n\n1 eth0 no-such-host.invalid\n", kMachinesReadErrors, 59},
      {"bad active version", head + "*!NORQActivEVersioN=0\n", kMachinesReadErrors, 264},
      {"too few fields", head + "Network Name n\n1 eth0\n", kMachinesReadErrors, 264},
      {"no instance header", "configId=9\n", kMachinesReadCannotRead, 153},
      {"no configuration id", "*InstanceNumber=1\nbogus\n", kMachinesReadCannotRead, 154},
      {"empty file", "", kMachinesReadCannotRead, 153},
  };
  for (const auto& c : cases) {
    // A new directory and log for each row, since a message left by an earlier row would otherwise
    // satisfy has_error.
    pulsard_test::LoggedDir d;
    ASSERT_TRUE(d.ok);
    d.dir.write("machines.lst", c.text);
    ::setenv("HB_MACHINES_LIST", d.dir.file("machines.lst").c_str(), 1);
    machines_config cfg;
    machines_reader_state st;
    EXPECT_EQ(read_machines(0, cfg, st), c.result) << c.what << "\n" << d.service_log();
    // Rows with message 0 are checked for their result code alone.
    if (c.message) {
      EXPECT_TRUE(d.has_error(c.message)) << c.what << ": no 2523-" << c.message - 1;
    }
  }
  ::setenv("HB_MACHINES_LIST", path_.c_str(), 1);
}

// A header that does not convert is shown with what its conversion returned, then the
// input dumped, before the 2523 message: the administrator sees why the list was refused.
TEST_F(MachinesListTest, AnUnreadableHeaderShowsWhatItsConversionReturned) {
  struct Header {
    const char* what;
    std::string text;
    const char* returned;  // the conversion's result in message 738
    const char* dump;      // the line that names the buffer dumped
  };
  // fscanf returns 0 when text is present but does not match, and -1 when the input ends before
  // any conversion. Each of the two header fields is tried both ways: "bogus" in place of the
  // configuration id gives 0, nothing after the instance line gives -1.
  const std::vector<Header> cases = {
      {"no instance header", "configId=9\n", "returned 0\n", "Instance Number not converted"},
      {"empty file", "", "returned -1\n", "Instance Number not converted"},
      {"no configuration id", "*InstanceNumber=1\nbogus\n", "returned 0\n", "Configuration Id not converted"},
      {"nothing after the instance", "*InstanceNumber=1\n", "returned -1\n", "Configuration Id not converted"},
  };
  for (const auto& c : cases) {
    pulsard_test::LoggedDir d;
    ASSERT_TRUE(d.ok);
    d.dir.write("machines.lst", c.text);
    ::setenv("HB_MACHINES_LIST", d.dir.file("machines.lst").c_str(), 1);
    machines_config cfg;
    machines_reader_state st;
    EXPECT_EQ(read_machines(0, cfg, st), kMachinesReadCannotRead) << c.what;
    const std::string log = d.service_log();
    // The newline at the end of the expected text pins the whole number, so a longer one starting
    // with the same digit does not match.
    const std::size_t call = log.find("call to fscanf " + std::string(c.returned));
    const std::size_t dump = log.find(c.dump);
    EXPECT_NE(call, std::string::npos) << c.what << ": no message 738 with the conversion's result\n" << log;
    EXPECT_NE(dump, std::string::npos) << c.what << ": no dump of the input\n" << log;
    // npos is the largest value of its type, so a missing dump would pass this comparison; the
    // check before it is what catches that.
    EXPECT_LT(call, dump) << c.what << ": the result comes before the dump";
  }
  ::setenv("HB_MACHINES_LIST", path_.c_str(), 1);
}

TEST_F(MachinesListTest, EdgeCasesThatStillRead) {
  // Node 0 is a valid node in the realm::FELK realm.
  EXPECT_EQ(read("*InstanceNumber=1\n*configId=9\nNetwork Name n\n0 eth0 10.0.0.1\n"), kMachinesReadOk);
  // No adapter lines: read, with message 61.
  EXPECT_EQ(read("*InstanceNumber=1\n*configId=9\n"), kMachinesReadOk);
  // The log keeps growing over the reads of this test, so this shows that the message has appeared
  // by now, not which read wrote it.
  EXPECT_TRUE(d_.has_error(61));
  // A zero interval without fraction is reported once and runs at 1 s.
  EXPECT_EQ(read("*InstanceNumber=1\n*configId=9\nNetwork Name n\n*!TS_Frequency=0\n1 eth0 10.0.0.1\n"
                 "2 eth0 10.0.0.2\n"),
            kMachinesReadOk);
  EXPECT_EQ(cfg_.tunables.per_offset_frequency[0].tv_sec, 1);
  // A repeated pin keyword changes nothing.
  EXPECT_EQ(read("*InstanceNumber=1\n*configId=9\n*!TS_PinData\n*!TS_PinData\n"), kMachinesReadOk);
  // Adding the keyword's value twice would give 4; the value stays 2 and the repeat is reported
  // with message 265.
  EXPECT_EQ(cfg_.tunables.pinRequest, 2);
  EXPECT_TRUE(d_.has_error(265));
}

// A list of the back-level product has no header of its own: the instance file named
// by HB_MACHINES_INST gives it, and the list's first line is its first network.
TEST_F(MachinesListTest, ABackLevelListTakesItsHeaderFromTheInstanceFileAndKeepsItsFirstLine) {
  // Here the two header lines have no leading "*", unlike the header inside a list.
  d_.dir.write("instance", "InstanceNumber=8\nconfigId=55\n");
  ::setenv("HB_MACHINES_INST", d_.dir.file("instance").c_str(), 1);
  // The reader must not use up the first line while looking for a header, or ha_net would be lost
  // and its adapters left without a network.
  ASSERT_EQ(read("Network Name ha_net\nNetwork Type ether\n1 eth0 10.0.0.1\n2 eth0 10.0.0.2\n"), kMachinesReadOk)
      << d_.service_log();
  ::unsetenv("HB_MACHINES_INST");
  EXPECT_EQ(cfg_.newInstance, 8u);
  EXPECT_EQ(st_.machinesId, 55u);
  EXPECT_EQ(st_.tsRealm, realm::TELVO);
  EXPECT_EQ(cfg_.tunables.enable_ipat, 1) << "a back-level list takes addresses over";
  EXPECT_EQ(cfg_.offsets_in_use, 1);
  EXPECT_STREQ(cfg_.netname[0], "ha_net") << "the list's first line was lost";
  EXPECT_EQ(cfg_.configuration.on_offset(0).size(), 2u);
}

// Addresses in every form the address conversion knows, a service address owned by any
// node number, a local interface name longer than the table keeps, and a host name
// that cannot be found reported with the resolver's own code.
TEST_F(MachinesListTest, AddressesNamesAndNumbersAsTheListGivesThem) {
  ASSERT_EQ(read("*InstanceNumber=1\n*configId=9\n"
                 "*!Local_adapter averyveryverylongname fastnim\n"
                 "Network Name n\n"
                 "*!Service Address=10.5\n"
                 "*!Node of Service Address=5000\n"
                 "1 eth0 10.1\n"
                 "2 eth0 10.0.2\n"),
            kMachinesReadOk)
      << d_.service_log();
  const adapter_config_t* a1 = cfg_.configuration.by_node(0, 1);
  const adapter_config_t* a2 = cfg_.configuration.by_node(0, 2);
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a1->addr, ip("10.0.0.1")) << "the shorthand 10.1";
  EXPECT_EQ(a2->addr, ip("10.0.0.2")) << "the shorthand 10.0.2";
  ASSERT_EQ(cfg_.service_list[0].last_id, 0) << "the shorthand service address was refused";
  EXPECT_EQ(cfg_.service_list[0].id[0].w[0], ip("10.0.0.5"));
  EXPECT_EQ(cfg_.service_list[0].id[0].w[1], 5000u);
  // Checked before the next read, because that one puts the messages of a bad list into the same
  // log.
  EXPECT_FALSE(d_.has_error(264)) << d_.service_log();
  char nim[64];
  // The table keeps the first 15 characters of the name. The rest, "ngname", has to be dropped;
  // read as the next field, it would take the place of fastnim.
  EXPECT_TRUE(cfg_.nim_locals.get_by_interface_name("averyveryverylo", nim, sizeof nim));
  EXPECT_STREQ(nim, "fastnim") << "the interface name's rest was taken for the module name";

  // The .invalid domain is reserved and never resolves, so the look-up fails on any host.
  EXPECT_EQ(read("*InstanceNumber=1\n*configId=9\nNetwork Name n\n1 eth0 no-such-host.invalid\n"),
            kMachinesReadErrors);
  std::smatch m;
  // The match results point into this string, so it must be a named variable that lives as long as
  // they are used.
  const std::string log = d_.service_log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Gethostbyname no-such-host\\.invalid Failed, errno = (-?[0-9]+)")))
      << log;
  // A range is accepted because the code depends on the host: without a reachable name server it
  // may be TRY_AGAIN, 2, instead of HOST_NOT_FOUND.
  EXPECT_GE(std::stoi(m[1].str()), 1) << "message 57 gives the resolver's code (HOST_NOT_FOUND 1 .. NO_DATA 4)";
  EXPECT_LE(std::stoi(m[1].str()), 4);
}

TEST_F(MachinesListTest, NetworksBeyondTheLimitAreIgnored) {
  ::setenv("HB_DISABLE_MORE_THAN_16_HBRINGS", "1", 1);
  std::string text = "*InstanceNumber=1\n*configId=9\n";
  // The names run from net_0 to net_16, so the seventeenth is the one over the limit. It is
  // dropped with a message and the read still succeeds.
  for (int n = 0; n < 17; ++n) text += "Network Name net_" + std::to_string(n) + "\n";
  EXPECT_EQ(read(text), kMachinesReadOk);
  EXPECT_EQ(cfg_.offsets_in_use, 16);
  EXPECT_NE(d_.service_log().find("Network net_16 exceeds limit of 16 networks"), std::string::npos);
  ::unsetenv("HB_DISABLE_MORE_THAN_16_HBRINGS");
}

TEST_F(MachinesListTest, MissingFileAndRefreshRules) {
  ::setenv("HB_MACHINES_LIST", d_.dir.file("absent.lst").c_str(), 1);
  // Called directly because read() would first write a list to path_.
  EXPECT_EQ(read_machines(0, cfg_, st_), kMachinesReadCannotRead);
  EXPECT_TRUE(d_.has_error(52));
  ::setenv("HB_MACHINES_LIST", path_.c_str(), 1);

  // This start-up read leaves configuration id 9 in st_, and the refreshes below are compared with
  // it.
  ASSERT_EQ(read("*InstanceNumber=3\n*configId=9\nNetwork Name n\n1 eth0 10.0.0.1\n"), kMachinesReadOk);
  // The test records the instance in use itself; a refresh that brings 3 again then has nothing to
  // do.
  st_.machinesInst = 3;
  EXPECT_EQ(read("*InstanceNumber=3\n*configId=9\nNetwork Name n\n1 eth0 10.0.0.1\n", 1), kMachinesNothingToDo)
      << "an unchanged instance needs no refresh";
  // Instance 4 differs from 3, so the read gets as far as the configuration id, where 10 against 9
  // is refused.
  EXPECT_EQ(read("*InstanceNumber=4\n*configId=10\nNetwork Name n\n1 eth0 10.0.0.1\n", 1), kMachinesReadCannotRead)
      << "FELK refuses a new configuration id";
  EXPECT_TRUE(d_.has_error(155));
  // This succeeds only if the refused refresh left the id in st_ at 9.
  EXPECT_EQ(read("*InstanceNumber=4\n*configId=9\nNetwork Name n\n1 eth0 10.0.0.1\n", 1), kMachinesReadOk);

  // -u removes the list once it is open.
  st_.unlink_flag = true;
  EXPECT_EQ(read("*InstanceNumber=5\n*configId=9\n"), kMachinesReadOk);
  // read() wrote the file just before, so its absence shows that the reader removed it, and the
  // result above shows that the contents were still read.
  EXPECT_FALSE(std::ifstream(path_).good()) << "-u should have removed " << path_;
}

}  // namespace

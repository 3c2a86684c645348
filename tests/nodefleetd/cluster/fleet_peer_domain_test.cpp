// Two managed nodes that share a storage facility image made one peer domain
// by their management server, from the installed daemons on three namespace
// nodes (the domain manager's cluster harness: host keys trusted all round,
// tavd in no domain on each). Node 1 is the management server on a hardware
// console: its tavd starts nodefleetd, which pushes a key to the console's
// one frame; nodes 2 and 3 are managed partitions of that frame and run the
// node side's "ZEQ.ManagementServer" stand-in, which records the preparations
// it is asked for. A request signed with the frame's key asks the server to
// set the domain up; the server prepares each node for the other, creates the
// domain over the two through its own domain manager and starts it on the
// requester, and both nodes then list the domain online with both of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "dvx_common/sd_signing.h"
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"
#include "tests/nodefleetd/nodeauth/sd_builder.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace pdtest;
using nodeauthtest::Bytes;
using nodeauthtest::Req;

constexpr const char* kImage = "img47";
constexpr const char* kFrame = "FRAME-S";

class FleetPeerDomain : public PeerDomainCluster {
 protected:
  void SetUp() override {
    PeerDomainCluster::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string build = tavdtest::bin("") + "/..";
    // The server's manager, on a console that lists one frame; the key setter
    // records the key file it is given.
    fs::path mzk = base(1) / "mzk";
    fs::create_directories(mzk);
    fs::create_directories(var(1) / "IW/log/mc/ZEQ.NodeFleet");
    script(mzk / "lsmzk", "#!/bin/sh\nexit 0\n");
    script(mzk / "setcspkey", "#!/bin/sh\ncat \"$2\" >> " + (mzk / "keys").string() +
                                  "\necho 0 > \"$SETKEY_RESULT_FILE\"\n");
    script(mzk / "ptnstatus", std::string("#!/bin/sh\necho ") + kFrame + " > \"$PTN_LIST_DIR/ceclist.txt\"\n");
    install(1, build + "/src/nodefleetd/main/rmdefs-test", "ZEQ.NodeFleet.mdef", "nodefleetd",
            "KZ_CLOG_DIR=" + (base(1) / "clog").string() + " KZ_NODEFLEET_MZKBIN=" + mzk.string() +
                " KZ_NODEFLEET_PTNCMD=" + (mzk / "ptnstatus").string() + " KZ_NODEFLEET_RPM=/bin/true");
    fs::create_directories(base(1) / "clog");
    for (int n : {2, 3})
      install(n, build + "/tests/nodefleetd/support/mgmtsvr/rmdefs-test", "FakeMgmtSvr.mdef", "nodefleet_fake_mgmtsvr",
              "FAKE_MGMTSVR_LOG=" + prep_log(n).string());
    // The daemons read the classes they serve when they start.
    for (int n = 1; n <= node_count(); ++n) {
      opctl(n, {"stop", "kztav", "-c"});
      ASSERT_TRUE(wait_until([&] { return opctl(n, {"start", "kztav"}).ok(); }, 30s, 1s)) << logs(n);
    }
    for (int n = 1; n <= node_count(); ++n) {
      std::string out;
      ASSERT_TRUE(wait_until(
          [&] {
            auto r = cmd(n, "reslist-api", {"-c", "ZEQ.PeerDomain"}, 20s);
            out = r.output;
            return r.ok();
          },
          60s, 1s))
          << "tavd on node " << n << " answers again\n" << out << logs(n);
    }
  }

  static void script(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
  }
  fs::path prep_log(int n) { return base(n) / "prep.log"; }

  // A manager's classes on node n, started through a script that gives it
  // its settings (the daemon's own environment has no room for them).
  void install(int n, const std::string& from, const std::string& mdef, const std::string& program,
               const std::string& env) {
    fs::path wrapper = norq(n) / "bin" / program;
    script(wrapper, "#!/bin/sh\nexport " + env + "\nexec " + tavdtest::bin(program) + " \"$@\"\n");
    for (const auto& e : fs::directory_iterator(from)) {
      std::string f = e.path().filename().string();
      if (f == "kz_class_ids") {
        std::ofstream(norq(n) / "cfg/kz_class_ids", std::ios::app) << read_file(e.path());
      } else if (f == mdef) {
        std::string text = read_file(e.path());
        for (std::size_t at; (at = text.find(tavdtest::bin(program))) != std::string::npos;)
          text.replace(at, tavdtest::bin(program).size(), wrapper.string());
        std::ofstream(norq(n) / "cfg/rmdefs" / f) << text;
      } else {
        fs::copy_file(e.path(), norq(n) / "cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
      }
    }
  }

  // The key the console's frame was given ("" until it is pushed).
  Bytes frame_key() {
    std::string text = read_file(base(1) / "mzk/keys");
    std::size_t nl = text.find('\n');
    if (nl == std::string::npos || nl == 0) return {};
    text.resize(nl);
    unsigned char* b = DVX_COMMON::SecBufferConvert::convertASCIIToKey(text.c_str());
    Bytes k(b, b + text.size() / 2);
    delete[] b;
    return k;
  }

  // The signed request of node n as it asks for its peer domain.
  std::unique_ptr<Req> setup_request(const Bytes& key, int n) {
    auto r = std::make_unique<Req>();
    Bytes nonce(16);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(std::rand());
    r->bin({}).str(kFrame).u64(node_id(n)).u32(2).u64(static_cast<std::uint64_t>(std::time(nullptr))).bin(nonce);
    std::vector<kz_sd_element_t> run(r->elements().begin() + 1, r->elements().end());
    r->set_bin(0, nodeauthtest::sign_framed(key, "setupMMPeerDomain", run));
    return r;
  }

  std::string server_trace() {
    std::string t = read_file(var(1) / "IW/log/mc/ZEQ.NodeFleet/trace");
    return "--- nodefleetd trace\n" + (t.size() > 20000 ? t.substr(t.size() - 20000) : t);
  }
};

TEST_F(FleetPeerDomain, TheServerMakesTheTwoPartitionsOneDomainOnlineOnBoth) {
  if (IsSkipped() || HasFatalFailure()) return;
  for (int n : {2, 3}) {
    auto r = cmd(1, "resmake-api",
                 {"ZEQ.ManagedNode::Hostname::" + node_name(n) + "::Mode::MinManaged::UniversalId::" +
                  std::to_string(node_id(n)) + "::ConnectivityIPAddrs::{\"" + h().address(n) +
                  "\"}::StorageFacilityImageID::" + kImage});
    ASSERT_TRUE(r.ok()) << r.output << logs(1) << server_trace();
  }
  // The node side's class answers on both nodes (its manager is started).
  for (int n : {2, 3}) ASSERT_TRUE(cmd(n, "reslist-api", {"-c", "ZEQ.ManagementServer"}, 60s).ok()) << logs(n);
  ASSERT_TRUE(wait_until([&] { return frame_key().size() == 32; }, 60s))
      << "the console's poll lists the frame and its key is pushed\n" << server_trace();

  ::setenv("KZ_TAV_VAR_DIR", var(1).c_str(), 1);
  tavdtest::McSession c;
  ASSERT_TRUE(c.ok()) << c.rc();
  auto forged = setup_request(Bytes(32, 7), 2);
  rmtesting::ActionAnswer a = rmtesting::class_action(c.s(), "ZEQ.NodeAuthenticate", "setupMMPeerDomain", forged->get());
  EXPECT_NE(a.error_text.find("2655-071"), std::string::npos) << "another key: refused\n" << a.error_text;

  auto req = setup_request(frame_key(), 2);
  a = rmtesting::class_action(c.s(), "ZEQ.NodeAuthenticate", "setupMMPeerDomain", req->get());
  ::unsetenv("KZ_TAV_VAR_DIR");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.error, 0u) << a.error_text << server_trace();
  ASSERT_EQ(a.values.size(), 1u);
  EXPECT_EQ(a.values[0], std::vector<std::string>{"0"}) << "the set-up's status\n" << server_trace() << logs(1) << logs(2) << logs(3);

  // Each node was prepared for the other's address.
  EXPECT_NE(read_file(prep_log(2)).find("DoPrepkpnode 8:" + h().address(3)), std::string::npos) << read_file(prep_log(2));
  EXPECT_NE(read_file(prep_log(3)).find("DoPrepkpnode 8:" + h().address(2)), std::string::npos) << read_file(prep_log(3));
  EXPECT_TRUE(wait_domain_state({2, 3}, kImage, 1, 240s)) << "both nodes list the domain online\n"
                                                          << logs(2) << logs(3) << server_trace();
  EXPECT_TRUE(wait_until([&] { return count_online(2, "ZEQ.PeerNode") == 2 && count_online(3, "ZEQ.PeerNode") == 2; },
                         120s, 2s))
      << list(2, "ZEQ.PeerNode::::Name::OpState") << list(3, "ZEQ.PeerNode::::Name::OpState");
  EXPECT_EQ(domain_state(1, kImage), -1) << "the server itself is in no domain";
}

}  // namespace

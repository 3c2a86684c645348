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
#include "hostauth/hostauth.h"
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
    // records the key it is given.
    fs::path mzk = base(1) / "mzk";
    fs::create_directories(mzk);
    fs::create_directories(var(1) / "IW/log/mc/ZEQ.NodeFleet");
    script(mzk / "lsmzk", "#!/bin/sh\nexit 0\n");
    // The files the console's commands leave in /tmp go to the node's own directory.
    fs::path tmp = base(1) / "tmp";
    fs::create_directories(tmp);
    script(mzk / "setcspkey", "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + (mzk / "keys").string() + "\necho 0 > " +
                                  (tmp / "setkeyresult.txt").string() + "\n");
    script(mzk / "ptnstatus", std::string("#!/bin/sh\necho ") + kFrame + " > " + (tmp / "ceclist.txt").string() + "\n");
    install(1, build + "/src/nodefleetd/main/rmdefs-test", "ZEQ.NodeFleet.mdef", "nodefleetd",
            "KZ_CLOG_DIR=" + (base(1) / "clog").string() + " KZ_NODEFLEET_TMPDIR=" + tmp.string() +
                " KZ_NODEFLEET_MZKBIN=" + mzk.string() +
                " KZ_NODEFLEET_PTNCMD=" + (mzk / "ptnstatus").string() + " KZ_NODEFLEET_RPM=/bin/true");
    fs::create_directories(base(1) / "clog");
    before_restart();
    if (HasFatalFailure()) return;
    for (int n = 2; n <= node_count(); ++n)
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

  // More of the nodes' set-up, before their daemons start again.
  virtual void before_restart() {}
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
  // Nodes 2 and 3 managed by the server as partitions of one storage
  // facility image, their node side answering, the frame's key pushed.
  void manage_partitions() {
    for (int n : {2, 3}) {
      auto r = cmd(1, "resmake-api",
                   {"ZEQ.ManagedNode::Hostname::" + node_name(n) + "::Mode::MinManaged::UniversalId::" +
                    std::to_string(node_id(n)) + "::ConnectivityIPAddrs::{\"" + h().address(n) +
                    "\"}::StorageFacilityImageID::" + kImage});
      ASSERT_TRUE(r.ok()) << r.output << logs(1) << server_trace();
    }
    for (int n : {2, 3}) ASSERT_TRUE(cmd(n, "reslist-api", {"-c", "ZEQ.ManagementServer"}, 60s).ok()) << logs(n);
    ASSERT_TRUE(wait_until([&] { return frame_key().size() == 32; }, 60s))
        << "the console's poll lists the frame and its key is pushed\n" << server_trace();
  }
  // Node n's request for its peer domain, signed with `key`, as the server's
  // daemon hands it to nodefleetd.
  rmtesting::ActionAnswer ask(int n, const Bytes& key) {
    ::setenv("KZ_TAV_VAR_DIR", var(1).c_str(), 1);
    tavdtest::McSession c;
    ::unsetenv("KZ_TAV_VAR_DIR");
    rmtesting::ActionAnswer a;
    if (!c.ok()) return a;
    auto req = setup_request(key, n);
    return rmtesting::class_action(c.s(), "ZEQ.NodeAuthenticate", "setupMMPeerDomain", req->get());
  }
  // Both nodes list the domain online with both of them online.
  void expect_both_online() {
    EXPECT_TRUE(wait_domain_state({2, 3}, kImage, 1, 240s)) << "both nodes list the domain online\n"
                                                            << logs(2) << logs(3) << server_trace();
    EXPECT_TRUE(wait_until([&] { return count_online(2, "ZEQ.PeerNode") == 2 && count_online(3, "ZEQ.PeerNode") == 2; },
                           120s, 2s))
        << list(2, "ZEQ.PeerNode::::Name::OpState") << list(3, "ZEQ.PeerNode::::Name::OpState") << server_trace();
  }
};

TEST_F(FleetPeerDomain, TheServerMakesTheTwoPartitionsOneDomainOnlineOnBoth) {
  if (IsSkipped() || HasFatalFailure()) return;
  manage_partitions();
  if (HasFatalFailure()) return;
  rmtesting::ActionAnswer a = ask(2, Bytes(32, 7));
  EXPECT_NE(a.error_text.find("2655-071"), std::string::npos) << "another key: refused\n" << a.error_text;

  a = ask(2, frame_key());
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.error, 0u) << a.error_text << server_trace();
  ASSERT_EQ(a.values.size(), 1u);
  EXPECT_EQ(a.values[0], std::vector<std::string>{"0"}) << "the set-up's status\n"
                                                       << server_trace() << logs(1) << logs(2) << logs(3);
  // Each node was prepared for the other's address.
  EXPECT_NE(read_file(prep_log(2)).find("DoPrepkpnode 8:" + h().address(3)), std::string::npos) << read_file(prep_log(2));
  EXPECT_NE(read_file(prep_log(3)).find("DoPrepkpnode 8:" + h().address(2)), std::string::npos) << read_file(prep_log(3));
  expect_both_online();
  EXPECT_EQ(domain_state(1, kImage), -1) << "the server itself is in no domain";
  if (HasFailure()) return;

  // Asked again by the partner, with both online in the domain: nothing to do.
  std::string prepared = read_file(prep_log(2)) + read_file(prep_log(3));
  a = ask(3, frame_key());
  ASSERT_EQ(a.values.size(), 1u) << a.error_text << server_trace();
  EXPECT_EQ(a.values[0], std::vector<std::string>{"0"}) << server_trace();
  EXPECT_EQ(read_file(prep_log(2)) + read_file(prep_log(3)), prepared) << "no node is prepared again";
  EXPECT_EQ(domain_state(2, kImage), 1);
  EXPECT_EQ(count_online(3, "ZEQ.PeerNode"), 2);
}

// A managed node's own requests to its server, over a session of the node
// with the server's daemon authenticated by the node's host key (the
// administrator exchanged the two hosts' keys by name): the node, a partition
// of the console's frame, asks to be managed with a request signed by the
// frame's key and is taken with its key stored under its further names; its
// setACL then gives root on the node the managed nodes on the server, as the
// server's daemon checks it. The server's access list lets only its own users
// in otherwise.
class FleetNodeRequests : public FleetPeerDomain {
 protected:
  int node_count() override { return 2; }
  void before_restart() override {
    write(cfg(1) / "kztav.acls", "DEFAULT\n   root@LOCALHOST * rwax\n   LOCALHOST * rwax\n");
    fs::remove(cas(1) / "k/t");
    castest::trust(cas(1) / "k/t", node_name(2), castest::key_blob(cas(2) / "k/p"));
  }
  // The node's request tool run on node 2 against the server.
  cluster::ExecResult node_request(std::vector<std::string> args) {
    args.insert(args.begin(), {tavdtest::bin("nodefleet_node_request"), node_name(1)});
    return h().exec(2,
                    {.argv = args,
                     .env = {{"KZ_TAV_TCP_PORT", std::to_string(kTavTcpPort)},
                             {"KZ_CAS_SOCKETDIR", (cas(2) / "s").string()},
                             {"DIZUR_TESTING_PUBK_FILE", (cas(2) / "k/p").string()},
                             {"DIZUR_TESTING_PVTK_FILE", (cas(2) / "k/q").string()},
                             {"DIZUR_TESTING_THL_FILE", (cas(2) / "k/t").string()}}},
                    60s);
  }
  // The key the server's trusted host list holds for a name.
  Bytes listed(const std::string& name) {
    ::setenv("DIZUR_TESTING_THL_FILE", (cas(1) / "k/t").c_str(), 1);
    sec_buffer_t t = nullptr;
    Bytes b;
    if (sec_get_host_token(name.c_str(), &t) == 0 && t)
      b.assign(static_cast<unsigned char*>(t->value), static_cast<unsigned char*>(t->value) + t->length);
    if (t) sec_release_host_token(&t);
    ::unsetenv("DIZUR_TESTING_THL_FILE");
    return b;
  }
};

TEST_F(FleetNodeRequests, TheNodeAsksToBeManagedAndItsSetAclOpensTheManagedNodesToItsRoot) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "reslist-api", {"-o", "ZEQ.FleetCtrl::::::AddUnrecognizedNodes"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_EQ(r.output, "0\n") << "unknown nodes are not taken unsigned";
  ASSERT_TRUE(wait_until([&] { return frame_key().size() == 32; }, 60s))
      << "the console's poll lists the frame and its key is pushed\n" << server_trace();
  // The frame hands its key to its partition.
  Bytes key = frame_key();
  write(base(2) / "framekey", DVX_COMMON::SecBufferConvert::convertKeyToASCII(key.data(), static_cast<int>(key.size())) +
                                  std::string("\n"));
  write(base(2) / "otherkey", std::string(64, '5') + "\n");

  auto out = node_request({"list", "ZEQ.ManagedNode"});
  EXPECT_EQ(out.output.rfind("error ", 0), 0u) << "the server's daemon refuses root on the node\n" << out.output;

  std::string a2 = h().address(2);
  std::vector<std::string> manage{"manage", (base(2) / "framekey").string(), kFrame, node_name(2),
                                  std::to_string(node_id(2)), a2};
  // The class is open to every identity once nodefleetd had the file reread.
  ASSERT_TRUE(wait_until(
      [&] {
        out = node_request(manage);
        return out.output.rfind("ok ", 0) == 0;
      },
      30s, 1s))
      << out.output << read_file(cfg(1) / "kztav.acls") << server_trace() << logs(1);
  std::vector<std::string> lines = lines_of(out.output);
  ASSERT_EQ(lines.size(), 2u) << out.output;
  EXPECT_EQ(lines[0], "ok 7") << "the short answer of the first fresh version";
  EXPECT_NE(lines[1].find("2655-210"), std::string::npos) << "the same request again is a replay\n" << lines[1];
  EXPECT_EQ(listed(a2), listed(node_name(2))) << "the node's key is stored under its further name too";
  EXPECT_FALSE(listed(a2).empty());
  r = cmd(1, "reslist-api", {"-o", "ZEQ.ManagedNode::::::Hostname::Mode::UniversalId"});
  EXPECT_EQ(r.output, node_name(2) + "::Managed::" + std::to_string(node_id(2)) + "\n");

  manage[1] = (base(2) / "otherkey").string();
  manage.back() = "node2-alias";
  out = node_request(manage);
  EXPECT_NE(out.output.find("2655-043"), std::string::npos) << "a request the frame's key did not sign\n" << out.output;
  EXPECT_TRUE(listed("node2-alias").empty());

  out = node_request({"list", "ZEQ.ManagedNode"});
  EXPECT_EQ(out.output.rfind("error ", 0), 0u) << "still closed before setACL\n" << out.output;
  out = node_request({"setacl", (base(2) / "framekey").string(), kFrame, node_name(2), node_name(2)});
  EXPECT_EQ(out.output, "ok 4\n") << "the answer with the server's names\n" << server_trace();
  EXPECT_NE(read_file(cfg(1) / "kztav.acls").find("root@" + node_name(2)), std::string::npos)
      << read_file(cfg(1) / "kztav.acls");
  EXPECT_TRUE(wait_until(
      [&] {
        out = node_request({"list", "ZEQ.ManagedNode"});
        return out.output == "listed 1\n";
      },
      30s, 1s))
      << "after the refresh the server's daemon lets root on the node reach the managed nodes\n"
      << out.output << read_file(cfg(1) / "kztav.acls");
}

}  // namespace

// Names a hostile local administrator (or a careless one) gives the domain
// manager's classes, from the resource commands of an installed node: format
// directives, a 300-character name, control characters, shell text, "..".
// Each is refused with its class's message or taken and used as plain text
// (listed as given, its files named as given and nothing else touched); the
// manager never stops over one, neither while it serves the request nor when
// it starts again with such a domain defined and online.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

struct Hostile {
  const char* what;
  std::string name;
};

// The table every class is tried with.
std::vector<Hostile> hostile_names() {
  return {
      {"format directives", "pd%n%s"},
      {"more format directives", "%s%s%s%s%n%x%p"},
      {"300 characters", std::string(300, 'a')},
      {"a newline", "two\nlines"},
      {"control characters", std::string("bell\a\x1b[2J\x7f")},
      {"shell text", "$(touch${IFS}pwned);`id`|x&y"},
      {"dot dot", ".."},
      {"a path upwards", "../../outside"},
  };
}

// What a name looks like in a failure's report.
std::string shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out.size() > 80 ? out.substr(0, 80) + "..." : out;
}

// Whether a listing (reslist-api -n) shows `name` as a Name value, as given
// (the command shows a newline inside a value as "\n").
bool listed(const std::string& output, std::string name) {
  for (std::size_t at = 0; (at = name.find('\n', at)) != std::string::npos; at += 2) name.replace(at, 1, "\\n");
  for (std::size_t at = 0; (at = output.find("Name::" + name, at)) != std::string::npos; ++at) {
    std::size_t end = at + 6 + name.size();
    if (end == output.size() || output[end] == '\n' || output.compare(end, 2, "::") == 0) return true;
  }
  return false;
}

class HostileNames : public PeerDomainCluster {
 protected:
  int node_count() override { return 1; }

  // A refusal carries one of the class's messages: the manager's own
  // ("2632-") or the framework's common ones it answers with.
  static bool refused_with_message(const cluster::ExecResult& r) {
    return !r.ok() && (r.output.find("2632-") != std::string::npos || r.output.find("2610-") != std::string::npos ||
                       r.output.find("2612-") != std::string::npos);
  }

  // Nothing a name could have made outside the node's own tree: a file the
  // shell text would touch, an entry beside the tree.
  void expect_nothing_outside(const std::string& what) {
    EXPECT_FALSE(fs::exists("pwned")) << what;
    EXPECT_FALSE(fs::exists(tav(1) / "pwned")) << what;
    EXPECT_FALSE(fs::exists(base(1) / "outside")) << what;
    EXPECT_FALSE(fs::exists(tav(1) / "outside")) << what;
    EXPECT_TRUE(fs::is_directory(var(1))) << what;
    EXPECT_TRUE(fs::is_directory(cfg(1))) << what;
  }

  // The manager runs and is the same process as before.
  void expect_same_manager(pid_t was, const std::string& what) {
    EXPECT_EQ(manager_pid(1), was) << "the domain manager ended over " << what << "\n" << logs(1);
  }
};

// Domains: each hostile name either is refused with message 7, 8 or 15, or
// becomes a domain whose listing, domain list line and name link carry the
// name exactly, and which a forced removal takes away again.
TEST_F(HostileNames, DomainNamesAreRefusedOrTakenAsPlainText) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 60s).exit_code() <= 6);
  pid_t mgr = manager_pid(1);
  ASSERT_GT(mgr, 0) << logs(1);
  for (const Hostile& h : hostile_names()) {
    SCOPED_TRACE(std::string(h.what) + ": " + shown(h.name));
    auto r = cmd(1, "resmake-api",
                 {"ZEQ.PeerDomain::Name::" + h.name + "::::NodeNames::{" + node_name(1) + "}"});
    if (!r.ok()) {
      EXPECT_TRUE(r.output.find("2632-007") != std::string::npos || r.output.find("2632-008") != std::string::npos ||
                  r.output.find("2632-015") != std::string::npos)
          << r.output;
      EXPECT_EQ(domain_id(1, h.name), "");
    } else {
      std::string id = domain_id(1, h.name);
      EXPECT_EQ(id.size(), 22u) << read_file(cfg(1) / "clusters");
      EXPECT_TRUE(listed(cmd(1, "reslist-api", {"-n", "-s", "ZEQ.PeerDomain::::Name"}, 60s).output, h.name));
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(var(1) / h.name, ec), var(1) / id) << ec.message();
      r = cmd(1, "resremove-api", {"-s", "ZEQ.PeerDomain::::Force::1"});
      EXPECT_TRUE(r.ok()) << r.output;
      EXPECT_EQ(domain_id(1, h.name), "");
      EXPECT_FALSE(fs::exists(var(1) / id));
      EXPECT_FALSE(fs::is_symlink(var(1) / h.name));
    }
    expect_nothing_outside(h.what);
    expect_same_manager(mgr, h.what);
  }
}

// The node's own entries of its tree ("cfg", "lck", "opctl", "IW") and a
// folder someone put under a name are no domain names: each is refused at
// the define with the name check, and the folder stays as it was.
TEST_F(HostileNames, TheNodesOwnFoldersAreRefusedAsDomainNames) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 60s).exit_code() <= 6);
  pid_t mgr = manager_pid(1);
  ASSERT_GT(mgr, 0) << logs(1);
  fs::create_directories(var(1) / "stray/inside");
  for (const char* name : {"cfg", "lck", "opctl", "IW", "stray"}) {
    SCOPED_TRACE(name);
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + name + "::::NodeNames::{" + node_name(1) + "}"});
    EXPECT_NE(r.exit_code(), 0) << r.output;
    EXPECT_NE(r.output.find("2632-007"), std::string::npos) << r.output;
    EXPECT_EQ(domain_id(1, name), "");
    EXPECT_FALSE(fs::is_symlink(var(1) / name)) << "the folder was replaced by a link";
    expect_same_manager(mgr, name);
  }
  EXPECT_TRUE(fs::is_directory(cfg(1)));
  EXPECT_TRUE(fs::exists(cfg(1) / "kztav.acls")) << "the node's configuration folder lost its files";
  EXPECT_TRUE(fs::is_directory(var(1) / "lck"));
  EXPECT_TRUE(fs::is_directory(var(1) / "stray/inside"));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(var(1), ec))
    EXPECT_NE(e.path().filename().string().size(), 22u) << "a domain tree was left: " << e.path();
  EXPECT_EQ(cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 60s).output.find("cfg"), std::string::npos);
}

// A domain named with format directives, online: its status texts, its
// listings and the manager's start with it defined take the name as text.
// Inside it every other class gets the whole table: nodes (no such host: a
// harvest error naming it), communication groups and tie-breakers (refused
// with their messages, or listed as given and removed again).
TEST_F(HostileNames, AnOnlineDomainAndItsClassesTakeEveryNameAsText) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string domain = "pd%n%s";
  auto r = cmd(1, "resmake-api", {"ZEQ.PeerDomain::Name::" + domain + "::::NodeNames::{" + node_name(1) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", "ZEQ.PeerDomain::Name=='" + domain + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1}, domain, 1, 300s)) << logs(1);
  auto online_domain = [&] {
    std::vector<std::string> l = lines_of(cmd(1, "reslist-api", {"-c", "ZEQ.PeerDomain::OnlineDomain"}, 60s).output);
    return l.size() == 1 ? l[0] : std::string("?");
  };
  EXPECT_EQ(online_domain(), domain);

  // The manager started again with the domain defined and online (as after
  // any restart of its node) takes the node back into the domain.
  pid_t mgr = manager_pid(1);
  ASSERT_GT(mgr, 0);
  ::kill(mgr, SIGKILL);
  ASSERT_TRUE(wait_until([&] { pid_t p = manager_pid(1); return p > 0 && p != mgr; }, 120s)) << logs(1);
  mgr = manager_pid(1);
  ASSERT_TRUE(wait_until([&] { return domain_state(1, domain) == 1 && online_domain() == domain; }, 240s))
      << logs(1);
  std::this_thread::sleep_for(5s);
  expect_same_manager(mgr, "its own restart");

  for (const Hostile& h : hostile_names()) {
    SCOPED_TRACE(std::string(h.what) + ": " + shown(h.name));
    // A node nobody can reach under that name: the harvest reports it.
    r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + h.name}, 300s, "2");
    EXPECT_TRUE(refused_with_message(r)) << r.output;
    EXPECT_EQ(count_online(1, "ZEQ.PeerNode"), 1);

    // Communication groups.
    r = cmd(1, "resmake-api", {"ZEQ.CommunicationGroup::Name::" + h.name}, 300s, "2");
    if (!r.ok()) {
      EXPECT_TRUE(refused_with_message(r)) << r.output;
    } else {
      std::string l = cmd(1, "reslist-api", {"-n", "-s", "ZEQ.CommunicationGroup::::Name"}, 60s, "2").output;
      EXPECT_TRUE(listed(l, h.name)) << shown(l);
      r = cmd(1, "resremove-api", {"-s", "ZEQ.CommunicationGroup::Name=='" + h.name + "'"}, 300s, "2");
      EXPECT_TRUE(r.ok()) << r.output;
    }

    // Tie-breakers.
    r = cmd(1, "resmake-api", {"ZEQ.TieBreaker::Name::" + h.name + "::Type::Fail"}, 300s, "2");
    if (!r.ok()) {
      EXPECT_TRUE(refused_with_message(r)) << r.output;
    } else {
      std::string l = cmd(1, "reslist-api", {"-n", "-s", "ZEQ.TieBreaker::::Name"}, 60s, "2").output;
      EXPECT_TRUE(listed(l, h.name)) << shown(l);
      r = cmd(1, "resremove-api", {"-s", "ZEQ.TieBreaker::Name=='" + h.name + "'"}, 300s, "2");
      EXPECT_TRUE(r.ok()) << r.output;
    }
    expect_nothing_outside(h.what);
    expect_same_manager(mgr, h.what);
  }
  EXPECT_EQ(domain_state(1, domain), 1);

  r = cmd(1, "resstop-api", {"-s", "ZEQ.PeerDomain::Name=='" + domain + "'"});
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_TRUE(wait_domain_state({1}, domain, 2, 240s)) << logs(1);
  r = cmd(1, "resremove-api", {"-s", "ZEQ.PeerDomain::Name=='" + domain + "'::Force::1"});
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_EQ(domain_id(1, domain), "");
  expect_same_manager(mgr, "the stop and removal");
}

}  // namespace

// The life-cycle runner: a failed bring-up unwinds exactly what ran, in
// reverse; a re-attach enters at the first step not already there and its
// failure unwinds the steps taken as done too; the offline runs every undo in
// reverse. And the domain's own table keeps its safety order.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/lifecycle/life_cycle.h"
#include "domainmgrd/peerdomain/lifecycle/life_cycle_steps.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"

namespace {

using namespace dmg;

// Five steps "a".."e" that record what runs; `failAt` throws in that start,
// `satisfiedUpTo` steps have their check hold.
struct Fixture {
  std::vector<std::string> log;
  int failAt = -1;
  std::size_t satisfiedUpTo = 0;

  LifeCycle make() {
    std::vector<LifeStep> steps;
    for (int i = 0; i < 5; ++i) {
      std::string n(1, static_cast<char>('a' + i));
      steps.push_back({names[i],
                       [this, i, n](LifeMode m) {
                         log.push_back("+" + n + mode(m));
                         if (i == failAt) throw std::runtime_error("fails");
                       },
                       [this, n](LifeMode m) { log.push_back("-" + n + mode(m)); },
                       [this, i] { return static_cast<std::size_t>(i) < satisfiedUpTo; }});
    }
    return LifeCycle(std::move(steps));
  }
  static std::string mode(LifeMode m) { return m == LifeMode::kOnline ? "" : m == LifeMode::kReattach ? "r" : "o"; }
  const char* names[5] = {"a", "b", "c", "d", "e"};
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t sp = s.find(' ', at);
    if (sp == std::string::npos) sp = s.size();
    out.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

TEST(LifeCycle, BringUpUnwindsWhatRanInReverseAndTearDownRunsEveryUndo) {
  struct Case {
    const char* what;
    LifeMode mode;
    std::size_t satisfiedUpTo;
    int failAt;
    const char* want;
  } cases[] = {
      {"online to the end", LifeMode::kOnline, 0, -1, "+a +b +c +d +e"},
      {"online failing first", LifeMode::kOnline, 0, 0, "+a ! -a"},
      {"online failing at c", LifeMode::kOnline, 0, 2, "+a +b +c ! -c -b -a"},
      {"online failing last", LifeMode::kOnline, 0, 4, "+a +b +c +d +e ! -e -d -c -b -a"},
      {"re-attach entered at c", LifeMode::kReattach, 2, -1, "+cr +dr +er"},
      {"re-attach failing at d unwinds the steps taken as done", LifeMode::kReattach, 2, 3,
       "+cr +dr ! -dr -cr -br -ar"},
      {"re-attach with every step there runs none", LifeMode::kReattach, 5, -1, ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.failAt = c.failAt;
    f.satisfiedUpTo = c.satisfiedUpTo;
    LifeCycle life = f.make();
    std::size_t entry = c.mode == LifeMode::kReattach ? life.firstUnsatisfied() : 0;
    EXPECT_EQ(entry, c.mode == LifeMode::kReattach ? c.satisfiedUpTo : 0u) << c.what;
    bool threw = false;
    try {
      life.bringUp(c.mode, entry, [&f](const std::exception&) { f.log.push_back("!"); });
    } catch (const std::runtime_error& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "fails") << c.what << ": the start's own error passes on";
    }
    EXPECT_EQ(threw, c.failAt >= 0) << c.what;
    EXPECT_EQ(f.log, split(c.want)) << c.what;
  }

  Fixture f;
  f.make().tearDown();
  EXPECT_EQ(f.log, split("-eo -do -co -bo -ao")) << "the offline runs every undo, whatever ran";
}

TEST(LifeCycle, AnUndoThatThrowsEndsTheOffline) {
  std::vector<std::string> log;
  std::vector<LifeStep> steps = {
      {"a", nullptr, [&log](LifeMode) { log.push_back("-a"); }},
      {"b", nullptr, [](LifeMode) { throw std::runtime_error("undo fails"); }},
      {"c", nullptr, [&log](LifeMode) { log.push_back("-c"); }},
  };
  EXPECT_THROW(LifeCycle(steps).tearDown(), std::runtime_error);
  EXPECT_EQ(log, std::vector<std::string>{"-c"});
}

// The domain's table read as its order: building it runs nothing.
TEST(LifeCycle, TheDomainsTableKeepsTheSafetyOrder) {
  DomainLife s;
  std::vector<LifeStep> steps = PeerDomainRccp::lifeSteps(s);
  auto at = [&steps](const char* name) {
    auto it = std::find_if(steps.begin(), steps.end(), [name](const LifeStep& x) { return std::string(x.name) == name; });
    EXPECT_NE(it, steps.end()) << name;
    return it - steps.begin();
  };
  // Online: configured before started, started before connected; the
  // monitoring daemon restarted in the domain and the group joined before
  // the classes are made; the node online last.
  EXPECT_LT(at("take over node daemons"), at("configure topology and group daemons"));
  EXPECT_LT(at("configure topology and group daemons"), at("start topology and group daemons"));
  EXPECT_LT(at("start topology and group daemons"), at("connect to group daemon"));
  EXPECT_LT(at("connect to group daemon"), at("stop TAV daemon"));
  EXPECT_LT(at("stop TAV daemon"), at("delete node classes"));
  EXPECT_LT(at("delete node classes"), at("create domain classes"));
  EXPECT_LT(at("start TAV daemon"), at("join domain manager group"));
  EXPECT_LT(at("join domain manager group"), at("create domain classes"));
  EXPECT_LT(at("create domain classes"), at("domain services"));
  EXPECT_EQ(at("online"), static_cast<long>(steps.size()) - 1);
  // Offline runs the undos in reverse: the connection's (the dispatch
  // threads end with it) before the daemons' start's, which deletes the
  // classes and stops the daemons; both before the daemons are unconfigured.
  for (const char* n : {"configure topology and group daemons", "start topology and group daemons",
                        "connect to group daemon"})
    EXPECT_TRUE(steps[at(n)].undo) << n;
  // A re-attach enters at the connection: every step before it is one the
  // running daemons can satisfy, and the connection is never taken as done
  // by a manager without one.
  s.daemonsRun = true;
  EXPECT_EQ(LifeCycle(PeerDomainRccp::lifeSteps(s)).firstUnsatisfied(), static_cast<std::size_t>(at("connect to group daemon")));
  s.daemonsRun = false;
  EXPECT_EQ(LifeCycle(PeerDomainRccp::lifeSteps(s)).firstUnsatisfied(), 0u);
}

}  // namespace

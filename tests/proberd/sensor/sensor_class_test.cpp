// Guards the sensor class and its sensors without a monitoring daemon: what a
// definition refuses (and that a later Name change reaches only the row),
// that sensors come back from the registry, removal, runs that turn output
// into values and hand saved data on, failed runs that change nothing, the
// monitor registrations following the refresh interval, and the two actions.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proberd/messages/prober_messages.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rccp.h"
#include "proberd/sensor/sensor_rcp.h"
#include "rmcommon/owner/resource_owner.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace prober;
using namespace rmtesting;

// Gives the class under test a registry tree of the test's own, so its rows live in the test's
// directory and outlast this object.
class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.Prober", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  // Cleanup has to run in this body: tree_ is destroyed right after it, and by the time the base
  // destructor runs, getTree no longer reaches this override.
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

// Attribute values of a definition or change; texts and arrays are shared by
// the copies, so the values' pointers stay valid.
class Attrs {
 public:
  // Each call appends a value, even for an id already present. Tests use this to give one
  // attribute twice.
  Attrs& text(int id, const std::string& s) {
    texts_.push_back(std::make_shared<std::string>(s));
    rm_attribute_value v{id, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = texts_.back()->data();
    v_.push_back(v);
    return *this;
  }
  Attrs& u32(int id, std::uint32_t n) {
    rm_attribute_value v{id, KZ_UINT32, {}};
    v.rm_value.val_uint32 = n;
    v_.push_back(v);
    return *this;
  }
  Attrs& nodes(std::vector<std::uint64_t> ids) {
    // The array is a count followed by its elements in one block, so it is built inside a byte
    // buffer sized for that many elements.
    arrays_.push_back(std::make_shared<std::vector<unsigned char>>(KZ_ARRAY_SIZE(ids.size())));
    auto* a = reinterpret_cast<kz_array_t*>(arrays_.back()->data());
    a->count = static_cast<std::uint32_t>(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) a->elements[i].val_uint64 = ids[i];
    rm_attribute_value v{kAttrNodeIDs, KZ_UINT64_ARRAY, {}};
    v.rm_value.ptr_array = a;
    v_.push_back(v);
    return *this;
  }
  // Carries an id and a type with an empty value, for cases in which the id or the type alone must
  // bring the refusal.
  Attrs& raw(int id, kz_data_type_t t) {
    v_.push_back({id, t, {}});
    return *this;
  }
  rm_attribute_value* data() { return v_.data(); }
  unsigned size() const { return static_cast<unsigned>(v_.size()); }

 private:
  std::vector<rm_attribute_value> v_;
  std::vector<std::shared_ptr<std::string>> texts_;
  std::vector<std::shared_ptr<std::vector<unsigned char>>> arrays_;
};

// Runs the sensor class over a registry in a fresh directory. Calling close and then open plays a
// restart: the directory stays while the manager object goes, so what is found afterwards was read
// from the rows. close leaves rccp as it was, so neither it nor a sensor pointer taken earlier may
// be used until open has run and the sensor has been looked up again.
class Sensors : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/prober_class_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    // mkdtemp opens the directory to its owner alone, but the sensors run as nobody and must reach
    // the scripts in it, hence the wider mode set next.
    dir = t;
    ::chmod(dir.c_str(), 0755);
    // The registry gets a directory of its own, apart from the scripts and data files that tests
    // put beside it.
    std::filesystem::create_directory(dir + "/tree");
    open();
  }
  void TearDown() override {
    close();
    std::filesystem::remove_all(dir);
  }
  void open() {
    rmcp = std::make_unique<TestRmcp>(dir + "/tree");
    rccp = new SensorRccp(kSensorClass, RM_OBJECT_BASIC, rmcp.get());
  }
  void close() { rmcp.reset(); }

  // A script printing the lines of `body` (a shell script body).
  std::string script(const std::string& name, const std::string& body) {
    std::string p = dir + "/" + name;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before anything can run it.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A definition that is accepted as it stands from a client running as nobody. Cases add one
  // attribute to it or change one argument, so that a refusal has a single cause.
  Attrs sensor(const std::string& name, const std::string& command, std::uint32_t refresh = 0) {
    Attrs a;
    a.text(kAttrName, name).text(kAttrCommand, command).u32(kAttrRefreshInterval, refresh).text(kAttrUserName, "nobody");
    return a;
  }
  struct Defined {
    kz_resource_handle_t handle;
    Err err;
  };
  // A definition by a local client of uid `uid` (nobody's by default; -1:
  // without a client identity).
  Defined define(Attrs a, long long uid = 65534) {
    // The uid is a signed 64-bit number so that every 32-bit uid fits beside -1, the mark for a
    // client whose identity is not known.
    Define d(uid < 0 ? ctx() : ctx_of_uid(static_cast<std::uint32_t>(uid)));
    rccp->defineResource(&d, nullptr, a.data(), a.size());
    // The answer must be ended exactly once, for a refused definition as much as for an accepted
    // one.
    EXPECT_EQ(d.ends, 1);
    return {d.handle, d.err};
  }
  SensorRcp* find(const kz_resource_handle_t& h) { return static_cast<SensorRcp*>(rccp->findRcpByHandle(&h)); }
  // A request of the user who defines the sensors here (nobody).
  static norq_rmf2v::RMRequestContext owner() { return ctx_of_uid(65534); }
  // Starts monitoring `ids` and returns the answer.
  std::unique_ptr<Values> monitor(SensorRcp* s, std::vector<int> ids) {
    std::vector<rm_monitoring_data> m;
    for (int id : ids) m.push_back({id, 10});
    auto v = std::make_unique<Values>();
    // The answer is expected to be complete when this call returns, with no waiting in between, so
    // tests read the sensor's values straight afterwards.
    s->startMonitoringResourceAttrs(v.get(), m.data(), static_cast<unsigned>(m.size()));
    EXPECT_TRUE(v->completed);
    return v;
  }
  std::string dir;
  std::unique_ptr<TestRmcp> rmcp;
  SensorRccp* rccp = nullptr;
};

TEST_F(Sensors, DefinitionsAreCheckedValueByValue) {
  std::uint64_t me = rmcp->getNodeId();
  // The one sensor that exists while the refused cases run: it makes the name clash possible, and
  // it is the single handle counted after them.
  ASSERT_EQ(define(sensor("taken", "/bin/true")).err.msg, 0);
  struct Case {
    const char* what;
    Attrs attrs;
    // The id is compared in every case; a msg of 0 means that the message number is not, as for
    // the two node list cases.
    int id, msg;
  };
  // A vector rather than an array, because the last case is added only on a node without the user
  // guest.
  std::vector<Case> cases;
  cases.push_back({"no refresh interval", Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true"), kErrRequired, kMsgRequired});
  // 9 lies between the accepted values: 0 and 10 both pass at the end of this test.
  cases.push_back({"interval 9", sensor("a", "/bin/true", 9), kErrBadValue, kMsgInterval});
  cases.push_back({"name with a tab", sensor("a\tb", "/bin/true"), kErrBadValue, kMsgNameCtrl});
  cases.push_back({"name with a newline", sensor("a\n", "/bin/true"), kErrBadValue, kMsgNameCtrl});
  cases.push_back({"empty name", sensor("", "/bin/true"), kErrBadValue, kMsgNameBlank});
  cases.push_back({"name defined", sensor("taken", "/bin/true"), kErrBadValue, kMsgNameDefined});
  cases.push_back({"command with a newline", sensor("a", "/bin/true\n"), kErrBadValue, kMsgCommandBad});
  cases.push_back({"empty command", sensor("a", ""), kErrBadValue, kMsgCommandBad});
  // Naming this node twice is refused with the same id as naming another node. One entry holding
  // this node's own id is accepted at the end of the test.
  cases.push_back({"two nodes", sensor("a", "/bin/true").nodes({me, me}), 0x1000f, 0});
  cases.push_back({"another node", sensor("a", "/bin/true").nodes({me + 1}), 0x1000f, 0});
  cases.push_back({"exit setting 3", sensor("a", "/bin/true").u32(kAttrErrorExitValue, 3), kErrBadValue, kMsgErrorExitValue});
  cases.push_back({"handle given", sensor("a", "/bin/true").raw(kAttrResourceHandle, KZ_RSRC_HANDLE_PTR), kErrBadValue, kMsgNotAtDefine});
  cases.push_back({"variety given", sensor("a", "/bin/true").u32(kAttrVariety, 1), kErrBadValue, kMsgNotAtDefine});
  cases.push_back({"name twice", sensor("a", "/bin/true").text(kAttrName, "b"), kErrBadValue, kMsgRepeated});
  // The setting is given as a uint32 elsewhere; here it comes as an int32, and the type is refused
  // whatever the value.
  cases.push_back({"wrong type", sensor("a", "/bin/true").raw(kAttrErrorExitValue, KZ_INT32), kErrWrongType, kMsgWrongType});
  cases.push_back({"id 9", sensor("a", "/bin/true").u32(9, 1), kErrBadValue, kMsgBadAttrId});
  // The same unknown user is accepted from root further down. For this client, which is nobody, it
  // is refused at definition.
  cases.push_back({"user unknown",
                   Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0).text(kAttrUserName, "no-such-user-x"),
                   kErrBadValue, kMsgUserBad});
  // Two things are wrong here, a missing refresh interval and an unknown user. The expected answer
  // fixes the order: required attributes are checked before the user is looked up.
  cases.push_back({"user unknown to a client not root, after the required attributes",
                   Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true").text(kAttrUserName, "no-such-user-x"),
                   kErrRequired, kMsgRequired});
  cases.push_back({"root's command for a client not known as root",
                   Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0).text(kAttrUserName, "root"),
                   kErrBadValue, kMsgRootOnly});
  // The limit is not about root's account alone: daemon is refused to this client with the same
  // message.
  cases.push_back({"another user's command for nobody",
                   Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0).text(kAttrUserName, "daemon"),
                   kErrBadValue, kMsgRootOnly});
  // Leaving UserName out means guest, so the outcome depends on the node's user database. The case
  // holds only where that user does not exist.
  if (::getpwnam("guest") == nullptr)
    cases.push_back({"no user: guest, missing here",
                     Attrs().text(kAttrName, "a").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0), kErrBadValue, kMsgUserBad});
  for (Case& c : cases) {
    // The attributes are moved into the call, so c.attrs must not be read after this line; the
    // checks use only the other fields.
    Defined d = define(std::move(c.attrs));
    EXPECT_EQ(d.err.id, c.id) << c.what << ": " << d.err.text;
    if (c.msg) {
      EXPECT_EQ(d.err.msg, c.msg) << c.what << ": " << d.err.text;
    }
    EXPECT_EQ(d.handle.id1 | d.handle.id2 | d.handle.id3 | d.handle.id4, 0u) << c.what << ": no handle is made";
  }
  // The definition asks for nobody, which is accepted from nobody's own uid. Without a uid there
  // is nothing to match the user against, and it is refused.
  EXPECT_EQ(define(sensor("a", "/bin/true"), -1).err.msg, kMsgRootOnly) << "a client whose uid is not known";
  Enum e;
  rccp->enumerateResources(&e);
  EXPECT_EQ(e.handles.size(), 1u) << "no refused definition left anything behind";
  // Root names any user, one the user database does not know too (the command
  // fails when it runs), and a command of blanks is a command.
  EXPECT_EQ(define(Attrs().text(kAttrName, "as daemon").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0)
                       .text(kAttrUserName, "daemon"), 0)
                .err.msg,
            0);
  EXPECT_EQ(define(Attrs().text(kAttrName, "as nobody known").text(kAttrCommand, "/bin/true").u32(kAttrRefreshInterval, 0)
                       .text(kAttrUserName, "no-such-user-x"), 0)
                .err.msg,
            0);
  EXPECT_EQ(define(sensor("blanks", "   "), 0).err.msg, 0);
  // Accepted: interval 0 and 10, a name of blanks, a name differing in case,
  // exit setting 2, this node's id.
  EXPECT_EQ(define(sensor("b", "/bin/true", 10)).err.msg, 0);
  // Only an empty name counts as blank: three spaces make a valid name, as three spaces make a
  // valid command above.
  EXPECT_EQ(define(sensor("   ", "/bin/true")).err.msg, 0);
  EXPECT_EQ(define(sensor("TAKEN", "/bin/true")).err.msg, 0);
  EXPECT_EQ(define(sensor("c", "/bin/true").u32(kAttrErrorExitValue, 2)).err.msg, 0);
  EXPECT_EQ(define(sensor("d", "/bin/true").nodes({me})).err.msg, 0);
}

TEST_F(Sensors, StoredSensorsComeBackAndRemovalAnswersEachHandle) {
  // 30 differs from the helper's default of 0, so finding it after the restart shows that it came
  // from the row.
  Defined a = define(sensor("first", "/bin/echo one", 30));
  Defined b = define(sensor("second", "/bin/echo two"));
  ASSERT_EQ(a.err.msg, 0);
  ASSERT_EQ(b.err.msg, 0);
  close();
  open();
  SensorRcp* s = find(a.handle);
  ASSERT_NE(s, nullptr) << "the first sensor is rebuilt from its row";
  EXPECT_EQ(s->getName(), "first");
  EXPECT_EQ(s->getRefreshInterval(), 30u);
  EXPECT_EQ(s->runUser(), "nobody");
  ASSERT_NE(find(b.handle), nullptr);
  Values v;
  // Five good ids, one of them twice, and 12, which is no attribute of a sensor.
  std::vector<rm_attribute_id_t> ids{kAttrCommand, kAttrErrorExitValue, kAttrNodeIDs, kAttrName, kAttrCommand, 12};
  s->getAttributeValues(&v, ids.data(), static_cast<unsigned>(ids.size()));
  // The bad id's error first, then every value in request order.
  ASSERT_EQ(v.items.size(), 6u);
  // Id 12 was asked last but its error leads, which moves each value down one place: ids[0] is
  // answered in items[1], and ids[4] in items[5].
  EXPECT_EQ(v.items[0].err.msg, kMsgBadAttrId);
  EXPECT_EQ(v.items[1].text, "/bin/echo one");
  EXPECT_EQ(v.items[2].value.val_uint32, 1u) << "ErrorExitValue defaults to 1";
  EXPECT_EQ(v.items[4].text, "first");
  EXPECT_EQ(v.items[5].text, "/bin/echo one") << "an id asked twice is answered twice";

  kz_resource_handle_t unknown = a.handle;
  // Changes id4 only, giving a handle of the right form that belongs to neither sensor.
  unknown.id4 ^= 0xFFFF;
  std::vector<kz_resource_handle_t> hs{unknown, a.handle};
  Undefine u(owner());
  // The unknown handle goes first to show that its error does not keep the second one from being
  // removed.
  rccp->undefineResources(&u, nullptr, hs.data(), 2);
  ASSERT_EQ(u.items.size(), 2u);
  EXPECT_EQ(u.items[0].second.msg, kMsgNoSuchHandle);
  EXPECT_EQ(u.items[1].second.id, 0);
  EXPECT_EQ(find(a.handle), nullptr);
  // A second restart tells removal from memory apart from removal of the row: a row left behind
  // would bring the sensor back here.
  close();
  open();
  EXPECT_EQ(find(a.handle), nullptr) << "its row went with it";
  EXPECT_NE(find(b.handle), nullptr);
}

TEST_F(Sensors, ANameChangedLaterReachesOnlyTheRowUntilARestart) {
  Defined a = define(sensor("alpha", "/bin/true"));
  Defined b = define(sensor("beta", "/bin/true"));
  SensorRcp* s = find(b.handle);
  ASSERT_NE(s, nullptr);
  // A set is not a definition: a name is written as given.
  for (const char* name : {"alpha", "gamma"}) {
    // alpha belongs to the other sensor. A definition would refuse it, but a set accepts it, so
    // names are kept unique only at definition and two rows can hold the same one.
    Attrs n;
    n.text(kAttrName, name);
    Ids r(owner());
    s->setAttributeValues(&r, n.data(), n.size());
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].second.msg, 0) << name << ": " << r.items[0].second.text;
  }
  // Until a restart the name has two sources: getName answers from the object, while
  // getAttributeValues below answers from the row.
  EXPECT_EQ(s->getName(), "beta") << "the sensor keeps the name it was made with";
  // The clash check goes by the names the running sensors hold. beta is therefore still taken,
  // although the row of that sensor now says gamma.
  EXPECT_EQ(define(sensor("beta", "/bin/true")).err.msg, kMsgNameDefined) << "and later definitions meet it";
  Values v;
  rm_attribute_id_t name_id = kAttrName;
  s->getAttributeValues(&v, &name_id, 1);
  ASSERT_EQ(v.items.size(), 1u);
  EXPECT_EQ(v.items[0].text, "gamma") << "the row holds the new name";
  // Read-only attributes and the interval are refused one by one.
  Attrs bad;
  // Three separate refusals in one request. 20 would be a valid interval, but it is the second
  // value for that id, and the refused 5 before it still counts as the first.
  bad.text(kAttrCommand, "/bin/false").u32(kAttrRefreshInterval, 5).u32(kAttrRefreshInterval, 20);
  Ids r(owner());
  s->setAttributeValues(&r, bad.data(), bad.size());
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].second.msg, kMsgReadOnly);
  EXPECT_EQ(r.items[1].second.msg, kMsgInterval);
  EXPECT_EQ(r.items[2].second.msg, kMsgRepeated);
  close();
  open();
  ASSERT_NE(find(b.handle), nullptr);
  EXPECT_EQ(find(b.handle)->getName(), "gamma") << "a restart reads the row";
  (void)a;
}

TEST_F(Sensors, RunsTurnOutputIntoValuesAndHandSavedDataOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "sensors run as their user: needs root";
  // Each run prints what the previous one saved, and saves a new count.
  std::string s = script("count", "n=${SENSOR_SavedData:-0}; echo \"Int32=$n SavedData='$((n+1))' String='run $n'\"\n");
  // The default interval of 0 leaves out periodic runs, so the count moves only with the calls
  // below.
  Defined d = define(sensor("counter", s));
  SensorRcp* sn = find(d.handle);
  ASSERT_NE(sn, nullptr);
  auto v = monitor(sn, {kDynInt32, kDynString, kDynExitValue, kDynSavedData + 5});
  // Four ids are asked and three values come back; the last id gets none.
  EXPECT_EQ(v->values(), 3) << "every requested value is answered at the start";
  ASSERT_NE(v->find(kDynString), nullptr);
  EXPECT_EQ(v->find(kDynString)->text, "run 0");
  EXPECT_EQ(v->find(kDynInt32)->value.val_int32, 0);
  rm_attribute_id_t int32 = kDynInt32;
  // With no client waiting, each call still runs the command. The start of monitoring printed 0
  // and saved 1, this call prints 1 and saves 2, and the next prints 2 and saves 3.
  sn->reportDynAttributeValues(&int32, 1, nullptr);
  sn->reportDynAttributeValues(&int32, 1, nullptr);
  EXPECT_EQ(sn->values().int32, 2) << "saved data carried between runs";
  EXPECT_EQ(sn->values().string, "run 2");
  // Saved data is kept as a ready environment entry for the next run, so it is one ahead of the
  // Int32 just printed.
  EXPECT_EQ(*sn->values().savedDataEnv, "SENSOR_SavedData=3");
}

TEST_F(Sensors, OutputOutOfFormatBecomesStringAndFailedRunsChangeNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "sensors run as their user: needs root";
  // The script reads this file on every run, so rewriting it changes what the next run does while
  // the sensor stays the same. The file is made readable to all because the script runs as nobody.
  std::string mode = dir + "/mode";
  std::ofstream(mode) << "good";
  ::chmod(mode.c_str(), 0644);
  std::string s = script("modal",
                         "case $(cat " + mode + ") in\n"
                         " good) echo 'Int32=42 String=\"hi\"' ;;\n"
                         " bad) echo 'Int32=12abc' ;;\n"
                         " fail) echo 'Int32=7'; exit 3 ;;\n"
                         " quiet) exit 5 ;;\n"
                         "esac\n");
  Defined d = define(sensor("modal", s));
  SensorRcp* sn = find(d.handle);
  auto v = monitor(sn, {kDynInt32, kDynString, kDynExitValue});
  EXPECT_EQ(sn->values().int32, 42);
  EXPECT_EQ(sn->values().string, "hi");
  rm_attribute_id_t ids[] = {kDynInt32, kDynString, kDynExitValue};
  std::ofstream(mode) << "bad";
  sn->reportDynAttributeValues(ids, 3, nullptr);
  // The broken run replaces String with the raw text, newline included, but Int32 keeps the 42 of
  // the good run before it.
  EXPECT_EQ(sn->values().int32, 42) << "no numeric value is taken from a broken output";
  EXPECT_EQ(sn->values().string, "Int32=12abc\n");
  // ErrorExitValue 1: a non-zero status on a periodic run changes nothing, ExitValue included.
  std::ofstream(mode) << "fail";
  sn->reportDynAttributeValues(ids, 3, nullptr);
  EXPECT_EQ(sn->values().int32, 42);
  // Still the 0 of the earlier runs. The 3 of this run is dropped together with its Int32=7.
  EXPECT_EQ(sn->values().exitValue, 0u);
  // A client that waits for the values gets them, the run going on as a success.
  Values w;
  // The script ends with 3 again. The only difference from the call before is the response passed
  // in, and that decides whether the output is taken.
  sn->reportDynAttributeValues(ids, 3, &w);
  EXPECT_EQ(sn->values().int32, 7);
  EXPECT_EQ(sn->values().exitValue, 3u);
  // With ErrorExitValue 0 a run that prints nothing changes only ExitValue.
  Defined q = define(sensor("quiet", s).u32(kAttrErrorExitValue, 0));
  SensorRcp* quiet = find(q.handle);
  std::ofstream(mode) << "quiet";
  monitor(quiet, {kDynString, kDynExitValue});
  // The first run of this sensor prints nothing and ends with 5, so String still has the empty
  // value it started with.
  EXPECT_EQ(quiet->values().exitValue, 5u);
  EXPECT_EQ(quiet->values().string, "");
}

TEST_F(Sensors, StoppedAndUnrunnableCommandsChangeNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "sensors run as their user: needs root";
  RunLimits l;
  // Each limit is meant for one script: slow sleeps past the one second, and loud never stops
  // printing and so passes the output limit.
  l.timeLimitSeconds = 1;
  l.outputLimit = 100;
  rccp->setRunLimits(l);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {{"slow", "echo Int32=5; sleep 30\n"}, {"loud", "while :; do echo Int32=5; done\n"}};
  // Both scripts print a valid Int32=5 before they are stopped, so the 0 checked below shows that
  // output from a stopped run is thrown away, not kept in part.
  for (const Case& c : cases) {
    Defined d = define(sensor(c.name, script(c.name, c.body)));
    SensorRcp* s = find(d.handle);
    ASSERT_NE(s, nullptr);
    auto v = monitor(s, {kDynInt32});
    EXPECT_EQ(s->values().int32, 0) << c.name;
    ASSERT_NE(v->find(kDynInt32), nullptr) << "the waiting client gets the current value: " << c.name;
    EXPECT_EQ(v->find(kDynInt32)->value.val_int32, 0);
  }
  // Root's sensor has no time limit: its run lasts until the command ends.
  Defined r = define(sensor("roots", script("roots", "sleep 2; echo Int32=7\n")), 0);
  // This script sleeps two seconds under a limit of one, so a 7 can only come from a run that was
  // not cut short. The sensor runs as nobody like the others; what lifts the limit is that root
  // defined it.
  SensorRcp* s = find(r.handle);
  ASSERT_NE(s, nullptr);
  monitor(s, {kDynInt32});
  EXPECT_EQ(s->values().int32, 7);
  // Nor has one from a row written before rows recorded their owner (only
  // root could define then): the row's owner column holds no owner.
  Defined old = define(sensor("older", script("older", "sleep 2; echo Int32=8\n")), 0);
  ASSERT_EQ(old.err.msg, 0);
  kz_value_t key{}, none{};
  key.ptr_rsrc_handle = &old.handle;
  // The mark is written straight into the table, with the handle as the key, so that only this
  // sensor's row is changed to look like an older one.
  none.val_uint32 = rmcommon::kNoOwner;
  const char* column = rmcommon::kOwnerColumn;
  const kz_value_t* vals[] = {&none};
  ASSERT_TRUE(rccp->getResourceTable()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, &column, vals, 1));
  s = find(old.handle);
  ASSERT_NE(s, nullptr);
  monitor(s, {kDynInt32});
  EXPECT_EQ(s->values().int32, 8);
}

TEST_F(Sensors, TheRefreshIntervalMovesTheMonitorRegistrations) {
  Defined d = define(sensor("moving", "/bin/true", 60));
  SensorRcp* s = find(d.handle);
  // Three attributes are monitored but two are registered: ConfigChanged does not come from the
  // command, so it needs no periodic run.
  monitor(s, {kDynInt32, kDynQuantum, kDynConfigChanged});
  EXPECT_EQ(s->monitorRegistrations(), 2u) << "command-driven attributes only";
  // The sensor's own count and the monitor's are compared each time, because the two must move
  // together.
  EXPECT_EQ(rccp->getMonitor()->registeredCount(s), 2u);
  // Interval 0 takes both registrations away and 30 brings them back with no new request to
  // monitor, so the sensor has to remember which attributes are monitored while nothing is
  // registered.
  for (std::uint32_t interval : {0u, 30u}) {
    Attrs a;
    a.u32(kAttrRefreshInterval, interval);
    Ids r(owner());
    s->setAttributeValues(&r, a.data(), a.size());
    EXPECT_EQ(r.items[0].second.id, 0);
    unsigned want = interval ? 2u : 0u;
    EXPECT_EQ(s->monitorRegistrations(), want) << interval;
    EXPECT_EQ(rccp->getMonitor()->registeredCount(s), want) << interval;
  }
  std::vector<rm_attribute_id_t> stop{kDynInt32, 10};
  Ids r;
  s->stopMonitoringResourceAttrs(&r, stop.data(), 2);
  EXPECT_EQ(r.items[1].second.msg, kMsgBadAttrId) << "SavedData is never monitored";
  // Stopping Int32 leaves Quantum registered. The bad id in the same request does not hold up the
  // good one.
  EXPECT_EQ(rccp->getMonitor()->registeredCount(s), 1u);
}

TEST_F(Sensors, ActionsRunCommandAndSetValues) {
  Defined d = define(sensor("acting", "/bin/true"));
  SensorRcp* s = find(d.handle);
  Sd run;
  run.u32(1);
  Action a1;
  s->invokeAction(&a1, kActionRunCommand, run.get());
  ASSERT_EQ(a1.outputs.size(), 1u);
  EXPECT_EQ(a1.outputs[0][0].value.val_uint32, 1u) << "nothing monitored: nothing runs";

  // Builds the whole input of the set action. The first field is a bit mask that picks the values
  // to apply; the others must be present even when unpicked, since an input with too few fields is
  // refused.
  auto set = [](std::uint32_t field, const std::string& text, std::int32_t i32) {
    Sd sd;
    sd.u32(field).str(text).i32(i32).u32(0).i64(0).u64(0).f32(0).f64(0);
    return sd;
  };
  monitor(s, {kDynInt32, kDynString});
  // The mask picks Int32 alone, so the text x is ignored. /bin/true prints nothing, so Int32 is
  // still 0 and setting it to 0 is no change.
  Sd same = set(kFieldInt32, "x", 0);
  Action a2(owner());
  s->invokeAction(&a2, kActionSetValues, same.get());
  ASSERT_EQ(a2.outputs.size(), 1u);
  EXPECT_EQ(a2.outputs[0][0].value.val_uint32, 0u) << "an equal value is not reported";
  Sd both = set(kFieldInt32 | kFieldString | kFieldUint32, "new", 9);
  Action a3(owner());
  s->invokeAction(&a3, kActionSetValues, both.get());
  // The answer is a mask too, of the values reported. Three were picked and two come back.
  EXPECT_EQ(a3.outputs[0][0].value.val_uint32, kFieldInt32 | kFieldString) << "Uint32 is not monitored";
  EXPECT_EQ(s->values().int32, 9);
  EXPECT_EQ(s->values().string, "new");
  // An empty text is refused when the mask picks String. Int32 goes along with 11 to show that the
  // input is checked before anything is applied: it must stay at 9.
  Sd empty = set(kFieldString | kFieldInt32, "", 11);
  Action a4(owner());
  s->invokeAction(&a4, kActionSetValues, empty.get());
  ASSERT_EQ(a4.errors.size(), 1u);
  EXPECT_EQ(a4.errors[0].second.msg, kMsgActionEmptyString);
  EXPECT_EQ(s->values().int32, 9) << "nothing else applied";
  // Values come from the owner or root only, whatever the ACL let through.
  Sd other = set(kFieldInt32, "x", 10);
  // One client has a uid that is neither the owner's nor root's, the other has no known identity.
  // Both get the same refusal.
  for (const norq_rmf2v::RMRequestContext& who : {ctx_of_uid(1000), ctx()}) {
    Action a(who);
    s->invokeAction(&a, kActionSetValues, other.get());
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].second.msg, kMsgNotOwner) << a.errors[0].second.text;
    EXPECT_TRUE(a.completed);
  }
  EXPECT_EQ(s->values().int32, 9);
  // The input is the one refused twice above, so here the client's identity alone makes the
  // difference.
  Action byRoot(ctx_of_uid(0));
  s->invokeAction(&byRoot, kActionSetValues, other.get());
  EXPECT_TRUE(byRoot.errors.empty());
  EXPECT_EQ(s->values().int32, 10);

  struct Bad {
    int action;
    kz_structured_data_t* input;
    int msg;
  };
  Sd shortInput;
  // One field where the set action takes eight.
  shortInput.u32(1);
  Sd wrongType;
  // The right number of fields for the run action, but an int32 in place of the uint32.
  wrongType.i32(1);
  Bad bad[] = {{2, nullptr, kMsgActionId},
               {kActionRunCommand, nullptr, kMsgActionNoInput},
               {kActionSetValues, shortInput.get(), kMsgActionCount},
               {kActionRunCommand, wrongType.get(), kMsgActionType}};
  for (const Bad& b : bad) {
    Action a;
    s->invokeAction(&a, b.action, b.input);
    // A refused action gives one error and is still completed, so its caller is not left waiting.
    ASSERT_EQ(a.errors.size(), 1u) << b.msg;
    EXPECT_EQ(a.errors[0].second.msg, b.msg);
    EXPECT_TRUE(a.completed);
  }
  Action a5;
  s->invokeAction(&a5, 2, nullptr);
  EXPECT_NE(a5.errors[0].second.text.find("ZEQ.Sensor"), std::string::npos) << a5.errors[0].second.text;
}

TEST_F(Sensors, TheClassAttributeIsReadOnly) {
  Attrs a;
  // Id 0 is the class attribute and cannot be set; id 1 does not exist. Each gets an error of its
  // own.
  a.u32(0, 2).u32(1, 2);
  Ids r;
  rccp->setClassAttributeValues(&r, a.data(), a.size());
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].second.msg, kMsgReadOnly);
  EXPECT_EQ(r.items[1].second.msg, kMsgBadAttrId);
  Values v;
  // A repeated id is an error here, whereas a sensor's getAttributeValues answers it twice. The
  // error again comes ahead of the value, and the value is still 1, so the refused set to 2 left
  // it alone.
  std::vector<rm_attribute_id_t> ids{0, 0};
  rccp->getClassAttributeValues(&v, ids.data(), 2);
  ASSERT_EQ(v.items.size(), 2u);
  EXPECT_EQ(v.items[0].err.msg, kMsgRepeated);
  EXPECT_EQ(v.items[1].value.val_uint32, 1u);
}

}  // namespace

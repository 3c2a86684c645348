// Guards the three class actions of ZEQ.LparCmd: QueryPartition's three
// modes (one partition asked again, the list modes from the table, each list
// closed by Rc 1001), DLParCommand's refusals, test answer, message ids, its
// one-at-a-time order per partition and the retrieval of an interrupted
// command's output, and RemoteCommand's shutdown (its words allow-listed, then
// sent in the one command text the partition takes), console re-notification
// and debug switch, with the codes and texts each refusal answers.
#include <atomic>
#include <future>

#include "partitionopd/messages/partop_messages.h"
#include "tests/partitionopd/lparcmd/class_fixture.h"

namespace {

using namespace partoptest;
using rmtesting::Sd;

// Input of action 0. The three texts go in this order because the class reads them by position;
// empty ones select the list modes.
Sd query(const std::string& mtm, const std::string& ms, const std::string& lpar) {
  Sd s;
  s.str(mtm).str(ms).str(lpar);
  return s;
}
// Input of action 1. The level is an unsigned element and travels after the command; the trailing
// empty text completes the six elements.
Sd dlpar(const std::string& mtm, const std::string& ms, const std::string& lpar, const std::string& cmd,
         std::uint32_t level = 0) {
  Sd s;
  s.str(mtm).str(ms).str(lpar).str(cmd).u32(level).str("");
  return s;
}
// Input of action 2, where id picks the function: 1 shutdown, 2 notify the console again, 3 debug
// switch. What args means depends on that id.
Sd remote(const std::string& mtm, const std::string& ms, const std::string& lpar, std::int32_t id,
          const std::string& args) {
  Sd s;
  s.str(mtm).str(ms).str(lpar).i32(id).str(args);
  return s;
}

// Scripts the partitions before the class starts and reads results by record and field. Field 0 of
// a record is the action's own Rc; for commands, field 1 holds the code of the command itself.
class Actions : public Console {
 protected:
  // The hook f runs while the link is still owned here, so its answers are in place before
  // startup. Once started, a test changes them through link->with.
  void world(std::function<void(FakeLink&)> f = {}) {
    auto l = std::make_unique<FakeLink>();
    // The three nodes cover the cases the tests need: lpar0 is active and capable, lpar1 active
    // with capabilities 0x0, and the third known but inactive, which commands refuse with 1022.
    l->nodes = {node(0, "M", "S1", "1"), node(1, "M", "S1", "2", 3, 0x0), node(2, "M", "S2", "1")};
    l->nodes[2].status = 0;  // inactive
    if (f) f(*l);
    start(std::move(l));
  }
  // at() throws on a missing record or field, so a short answer fails the test instead of reading
  // past the end.
  std::int32_t rc(const rmtesting::Action& a, std::size_t record = 0, std::size_t field = 0) {
    return a.outputs.at(record).at(field).value.val_int32;
  }
};

TEST_F(Actions, QueryPartitionInItsThreeModes) {
  world();
  // Counted after startup, so the later comparisons measure only what the actions add.
  std::size_t asked = link->callsOf("QueryPartition").size();
  clearNotes();
  Sd one = query("M", "S1", "2");
  auto a = act(0, one);
  ASSERT_EQ(a->outputs.size(), 1u);
  EXPECT_EQ(rc(*a), 0);
  EXPECT_EQ(a->texts[0][1], "lpar1");
  EXPECT_EQ(a->texts[0][3], "2");
  EXPECT_EQ(a->outputs[0][4].value.val_int32, 1) << "Active";
  EXPECT_EQ(a->texts[0][5], "Linux");
  EXPECT_EQ(a->outputs[0][7].value.val_uint32, 3u);
  EXPECT_EQ(link->callsOf("QueryPartition").size(), asked + 1) << "one partition is asked again";
  EXPECT_TRUE(notes().empty()) << "without telling the console";

  Sd all = query("", "", "");
  a = act(0, all);
  ASSERT_EQ(a->outputs.size(), 4u) << "three records and the closing one";
  EXPECT_EQ(rc(*a, 3), 1001);
  EXPECT_EQ(a->outputs[3].size(), 1u);
  EXPECT_EQ(a->outputs[2][4].value.val_int32, 0) << "the inactive partition";
  // An empty partition with the machine given narrows the list: the two partitions of M S1 and the
  // closing record make three.
  Sd machine = query("M", "S1", "");
  a = act(0, machine);
  EXPECT_EQ(a->outputs.size(), 3u);
  EXPECT_EQ(link->callsOf("QueryPartition").size(), asked + 1) << "list modes ask no partition";

  Sd unknown = query("M", "S9", "7");
  a = act(0, unknown);
  EXPECT_EQ(rc(*a), 1021);
  EXPECT_EQ(a->texts[0][2], "Unknown partition for the class action. (M*S9*7)");
  // One element where three are needed is refused as bad input, before any partition is looked up.
  Sd bad;
  bad.str("M");
  a = act(0, bad);
  EXPECT_EQ(rc(*a), 1021);
  EXPECT_EQ(a->texts[0][2], "Invalid input for the class action.");
}

// A caller that reads records until Rc 1001 must also come to an end when the table is empty.
TEST_F(Actions, QueryPartitionWithNoPartitionsGivesOnlyTheClosingRecord) {
  auto l = std::make_unique<FakeLink>();
  start(std::move(l));
  Sd all = query("", "", "");
  auto a = act(0, all);
  ASSERT_EQ(a->outputs.size(), 1u);
  EXPECT_EQ(a->outputs[0].size(), 1u);
  EXPECT_EQ(rc(*a), 1001);
}

TEST_F(Actions, DLParCommandRefusalsAndTheTestAnswer) {
  world();
  struct Case {
    Sd input;
    std::int32_t rc;
    std::string out;
  };
  std::vector<Case> cases;
  // An empty command to a known partition gets the same code and text as an unknown partition.
  cases.push_back({dlpar("M", "S1", "1", ""), 1021, "Unknown partition for the class action. (M*S1*1)"});
  cases.push_back({dlpar("M", "S1", "1", "chhwres;rm"), 1042,
                   "The input data of the class action contains illegal characters such as ; or >."});
  cases.push_back({dlpar("M", "S1", "1", "a|b"), 1042, ""});
  // Level 99 is answered before the partition is looked up: X*Y*Z does not exist and still gets Rc
  // 0. The next case sends the same input at level 0 and gets 1021.
  cases.push_back({dlpar("X", "Y", "Z", "chhwres", 99), 0, "Test stdout buffer."});
  cases.push_back({dlpar("X", "Y", "Z", "chhwres"), 1021, "Unknown partition for the class action. (X*Y*Z)"});
  cases.push_back({dlpar("M", "S2", "1", "chhwres"), 1022, "No active TAV session with the partition. (M*S2*1)"});
  Sd shortInput;
  shortInput.str("M").str("S1");
  cases.push_back({std::move(shortInput), 1021, "Invalid input for the class action."});
  for (Case& c : cases) {
    auto a = act(1, c.input);
    ASSERT_EQ(a->outputs.size(), 1u);
    EXPECT_EQ(rc(*a), c.rc) << c.out;
    // An empty out means that only the code is checked for that case.
    if (!c.out.empty()) {
      EXPECT_EQ(a->texts[0][2], c.out);
    }
  }
  EXPECT_TRUE(link->callsOf("DCommand").empty()) << "nothing reached a partition";
}

TEST_F(Actions, DLParCommandAnswersAndItsMessageIds) {
  world([](FakeLink& f) { f.nodes[0].commands = {command_answer(3, "out text", "err text", 42)}; });
  Sd in = dlpar("M", "S1", "1", "chhwres -r mem", 0xffff);
  auto a = act(1, in);
  EXPECT_EQ(rc(*a), 0);
  EXPECT_EQ(a->outputs[0][1].value.val_int32, 3);
  EXPECT_EQ(a->texts[0][2], "out text");
  EXPECT_EQ(a->texts[0][3], "err text");
  EXPECT_EQ(a->outputs[0][4].value.val_int32, 42);
  auto calls = link->callsOf("DCommand");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].node, "lpar0");
  EXPECT_EQ(calls[0].input[0].text, "chhwres -r mem");
  EXPECT_EQ(calls[0].input[1].i, 0xffff) << "debug level 0xffff sends the message id 0xffff";
  EXPECT_EQ(calls[0].input[2].text, "C");

  // Each row is what the link returns and the command code expected from it. A link rc other than
  // 0 decides first: 11 becomes 1141, while 7 leaves the code 0 and is told only in the text. With
  // rc 0, an errnum gives 1023, and neither a missing answer nor a record without elements can be
  // read, so both give 1140.
  struct Case {
    int rc;
    std::uint32_t errnum;
    bool response, data;
    std::int32_t cmdRc;
    std::string out;
  } cases[] = {
      {11, 0, false, false, 1141, "dynamic reconfiguration"},
      {7, 0, false, false, 0, "The invoke_class_action to partition fails rc=7."},
      {0, 0, false, false, 1140, "Unknown error."},
      {0, 0x40011, true, false, 1023, "TAV error encountered mc_errnum0x=40011"},
      {0, 0, true, true, 1140, "Unknown error."},
  };
  for (const Case& c : cases) {
    DrmAnswer d;
    d.rc = c.rc;
    d.errnum = c.errnum;
    d.response = c.response;
    d.data = c.data;
    // Replacing the whole list keeps the previous row's answer from serving this one.
    link->with([&](FakeLink& f) { f.nodes[0].commands = {d}; });
    Sd i = dlpar("M", "S1", "1", "chhwres");
    auto r = act(1, i);
    EXPECT_EQ(r->outputs[0][1].value.val_int32, c.cmdRc) << c.out;
    EXPECT_NE(r->texts[0][2].find(c.out), std::string::npos) << r->texts[0][2];
  }
}

TEST_F(Actions, AnInterruptedCommandsOutputIsRetrievedWhenThePartitionCan) {
  // An answer that came with errnum 0x40007 stands for a connection lost during the command, the
  // case that starts the retrieval.
  DrmAnswer broken;
  broken.response = true;
  broken.errnum = 0x40007;
  DrmAnswer nothing;
  nothing.response = true;
  // lpar1 cannot hand back the output (no bit 0x4): 1141 at once.
  world([&](FakeLink& f) {
    // Used in order: the first answer breaks the command, the second breaks the first getmsg, the
    // third gives the second getmsg the stored output. With the one call to lpar1 that makes the
    // four calls counted below.
    f.nodes[0].commands = {broken, broken, command_answer(0, "late output", "", 1)};
    f.nodes[1].commands = {broken};
  });
  Sd in = dlpar("M", "S1", "2", "chhwres");
  auto a = act(1, in);
  EXPECT_EQ(a->outputs[0][1].value.val_int32, 1141);
  EXPECT_EQ(link->callsOf("DCommand").size(), 1u);
  // lpar0 can: asked until the stored output comes.
  Sd in0 = dlpar("M", "S1", "1", "chhwres");
  a = act(1, in0);
  EXPECT_EQ(rc(*a), 0);
  EXPECT_EQ(a->texts[0][2], "late output");
  auto calls = link->callsOf("DCommand");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].input[0].text, "getmsg");
  EXPECT_EQ(calls[2].input[1].i, calls[1].input[1].i) << "the command's own message id";
  // An answer without data ends the asking at once.
  link->with([&](FakeLink& f) { f.nodes[0].commands = {broken, nothing}; });
  // Two more calls are expected: the command that broke and the single getmsg that found nothing.
  std::size_t before = link->callsOf("DCommand").size();
  Sd again = dlpar("M", "S1", "1", "chhwres");
  a = act(1, again);
  EXPECT_EQ(a->outputs[0][1].value.val_int32, 1141);
  EXPECT_EQ(link->callsOf("DCommand").size(), before + 2);
}

TEST_F(Actions, CommandsToOnePartitionRunOneAtATime) {
  // most keeps the highest number of commands seen inside the link at once. The 50 ms sleep in the
  // hook holds each one there long enough for an overlap to show.
  std::atomic<int> running{0}, most{0};
  world([&](FakeLink& f) {
    f.nodes[0].commands = {command_answer(0, "o", "e", 0)};
    f.nodes[1].commands = {command_answer(0, "o", "e", 0)};
    f.on_command = [&] {
      int now = ++running;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --running;
    };
  });
  std::vector<std::future<void>> f;
  // The async policy forces real threads; a deferred task would run only inside get(), one after
  // another, and prove nothing about the ordering.
  for (int i = 0; i < 4; ++i)
    f.push_back(std::async(std::launch::async, [&] {
      Sd in = dlpar("M", "S1", "1", "chhwres");
      rmtesting::Action a;
      rccp->invokeClassAction(&a, 1, in.get());
    }));
  for (auto& x : f) x.get();
  EXPECT_EQ(most.load(), 1) << "the partition's busy flag orders its commands";
  // The flag must be released after the last command, or the slot would look occupied to the next
  // one.
  EXPECT_FALSE(rccp->table().get(rccp->getRemSessionByName("lpar0")).busy);
}

TEST_F(Actions, RemoteCommandShutdownSendsAllowedWordsInTheCommandText) {
  world([](FakeLink& f) { f.nodes[0].commands = {command_answer(0, "going down", "", 0)}; });
  // Two blanks between the words: the options are split and joined again with one, giving
  // "shutdown -h +5".
  Sd in = remote("M", "S1", "1", 1, "-h  +5");
  auto a = act(2, in);
  EXPECT_EQ(rc(*a), 0);
  EXPECT_EQ(a->texts[0][2], "going down");
  auto calls = link->callsOf("DCommand");
  ASSERT_EQ(calls.size(), 1u);
  // What the partition's reconfiguration manager takes: {command text, 0, "C"}.
  ASSERT_EQ(calls[0].input.size(), 3u);
  EXPECT_EQ(calls[0].input[0].text, "shutdown -h +5");
  EXPECT_EQ(calls[0].input[1].i, 0);
  EXPECT_EQ(calls[0].input[2].text, "C");
  // Shell characters, a line break and even a plain slash give 1042, since only allow-listed words
  // pass. Empty args are a different refusal, 1021.
  struct Case {
    std::string args;
    std::int32_t rc;
  } refused[] = {{"now; rm -rf /", 1042}, {"$(reboot)", 1042}, {"`id`", 1042}, {"now & reboot", 1042},
                 {"-r now\nreboot", 1042}, {"a/b", 1042}, {"", 1021}};
  for (const Case& c : refused) {
    Sd r = remote("M", "S1", "1", 1, c.args);
    auto x = act(2, r);
    EXPECT_EQ(rc(*x), c.rc) << c.args;
  }
  EXPECT_EQ(link->callsOf("DCommand").size(), 1u) << "no refused command reached the partition";
  // Blanks are not an empty CmdArgs: the shutdown goes with no options.
  Sd blank = remote("M", "S1", "1", 1, "   ");
  EXPECT_EQ(rc(*act(2, blank)), 0);
  calls = link->callsOf("DCommand");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].input[0].text, "shutdown");
  // A partition without shutdown support; one going down while it answers.
  Sd nocap = remote("M", "S1", "2", 1, "now");
  auto x = act(2, nocap);
  EXPECT_EQ(rc(*x), 1126);
  EXPECT_EQ(x->texts[0][2], "Unsupported function.");
  DrmAnswer down;
  // The same link rc 11 that makes DLParCommand answer 1141 counts as success here, because a
  // partition told to shut down may well vanish before it answers.
  down.rc = 11;
  link->with([&](FakeLink& f) { f.nodes[0].commands = {down}; });
  Sd going = remote("M", "S1", "1", 1, "now");
  x = act(2, going);
  EXPECT_EQ(rc(*x), 0);
  EXPECT_EQ(x->outputs[0][1].value.val_int32, 0);
}

TEST_F(Actions, RemoteCommandNotifyDebugAndUnknownIds) {
  world();
  clearNotes();
  // No partition is named by this input and it is still accepted: id 2 works on the whole table,
  // not on one slot.
  Sd renotify = remote("n/a", "", "", 2, "");
  auto a = act(2, renotify);
  EXPECT_EQ(rc(*a), 0);
  EXPECT_EQ(notes().size(), 2u) << "every used slot but the inactive one without capabilities";
  // Only the text tells the caller which way the switch went: "0" disables, and "yes" below
  // enables. The flag is shared beyond this object, and the test leaves it at 1.
  Sd off = remote("M", "S1", "1", 3, "0");
  a = act(2, off);
  EXPECT_EQ(a->texts[0][2], "Disable cmdDEBUG trace.");
  EXPECT_EQ(partop::cmdDEBUG.load(), 0);
  Sd on = remote("M", "S1", "1", 3, "yes");
  a = act(2, on);
  EXPECT_EQ(a->texts[0][2], "Enable cmdDEBUG trace.");
  EXPECT_EQ(partop::cmdDEBUG.load(), 1);
  // An id without a function gives 1021 with an empty text when the partition is known. The S9
  // case below uses the same id and gets the session message instead, so the partition is checked
  // first.
  Sd four = remote("M", "S1", "1", 4, "");
  a = act(2, four);
  EXPECT_EQ(rc(*a), 1021);
  EXPECT_EQ(a->texts[0][2], "");
  Sd unknown = remote("M", "S9", "1", 4, "");
  a = act(2, unknown);
  EXPECT_EQ(rc(*a), 1021);
  EXPECT_EQ(a->texts[0][2], "No active TAV session with the partition. (M*S9*1)");
  // Known but inactive gives 1022, where the unknown S9 got 1021 with similar wording.
  Sd inactive = remote("M", "S2", "1", 1, "now");
  a = act(2, inactive);
  EXPECT_EQ(rc(*a), 1022);
  // An action id the class does not have.
  Sd none;
  rmtesting::Action bad;
  // An unknown action id is reported as an error, not as an output record, and the action must
  // still be completed so the caller does not wait.
  rccp->invokeClassAction(&bad, 3, none.get());
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].second.id, 0x1000e);
  EXPECT_TRUE(bad.completed);
}

}  // namespace

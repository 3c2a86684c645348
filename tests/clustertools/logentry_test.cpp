// Guards logentry as the management product's scripts call it: a record written with
// its options and field values and read back from the cluster log; an error-log
// record with its template and detail file; the argument checks (type, count, each
// missing parameter) with exit code 200; only the given field values read (never
// past them), and a message holding conversions never used as a format of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dvx_clog/clog_record.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/support/command_run.h"

namespace {

using cmdrun::Result;

// Runs logentry as a separate process with its log and trace directories inside a temporary
// directory, then checks the exit code, the output and the records decoded from the log. Tests
// start from one complete argument list and either append field values or spoil a single option.
// The directory lives as long as the fixture object, so records pile up within a test but never
// carry over to the next.
class LogEntry : public ::testing::Test {
 protected:
  Result run(std::vector<std::string> args) {
    return cmdrun::run("logentry", args, {{"KZ_CLOG_DIR", dir_.path() + "/clog"}, {"KZ_LOGENTRY_TRACE_DIR", dir_.path()}});
  }
  // The file name carries the -l value that required() passes, so the two have to change together.
  std::vector<kz::clog::Record> records() { return kz::clog::decode_log(dir_.read("clog/dvx.server.log")); }
  // Ten options, each with its value attached. Keep -l last, because a test replaces it through
  // back(), and keep the count at ten, because the missing-parameter cases depend on it.
  static std::vector<std::string> required(const std::string& type = "-t4") {
    return {"-MNode %1$s is %2$s", "-I49", "-S1", "-CZEQ.NodeFleet.cat", "-s1.7", "-n120",
            "-fupdatenode", type, "-cDVXS", "-ldvx.server"};
  }
  kz::test::TempDir dir_;
};

TEST_F(LogEntry, APlainRecordReadBackFromTheClusterLog) {
  auto args = required();
  args.insert(args.end(), {"node7", "-online-"});
  Result r = run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "Node node7 is -online-") << "a field value may begin with a dash";
  EXPECT_EQ(recs[0].component, "DVXS");
  EXPECT_EQ(recs[0].catalog, "ZEQ.NodeFleet.cat");
  EXPECT_EQ(recs[0].set, 1);
  EXPECT_EQ(recs[0].message_id, 49);
  EXPECT_EQ(recs[0].file, "updatenode");
  EXPECT_EQ(recs[0].line, 120);
  EXPECT_EQ(recs[0].sccs_id, "1.7");
  EXPECT_EQ(recs[0].type, 4);
  EXPECT_NE(dir_.read("logentry.trc").find("_CLG"), std::string::npos) << "the library traces at level 8";

  // The second run appends to the same log, so its record is the second one, at index 1.
  ASSERT_EQ(run(required()).status, 0) << "ten options and no field values";
  recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].text, "Node %1$s is %2$s") << "conversions without values stay as they stand";
}

TEST_F(LogEntry, AnErrorLogRecordCarriesItsTemplateAndDetailFile) {
  auto args = required("-t1");
  // Field values come after the last option: "n1" fills %1$s and "down" fills %2$s.
  args.insert(args.end(), {"-A77", "-D/tmp/detail.data", "n1", "down"});
  ASSERT_EQ(run(args).status, 0);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 1);
  EXPECT_EQ(recs[0].template_id, 77);
  EXPECT_EQ(recs[0].detail_file, "/tmp/detail.data");
  EXPECT_EQ(recs[0].text, "Node n1 is down");
}

TEST_F(LogEntry, FieldValuesAreOnlyThoseGiven) {
  // Ten conversions, far positions and "%n": only the nine field values fill them.
  std::vector<std::string> args = {"-M%1$s %2$s %3$s %4$s %5$s %6$s %7$s %8$s %9$s %10$s %n %s%s%s%s%s%s%s%s%s%s%s",
                                   "-I1", "-S1", "-Ccat", "-s1", "-n1", "-ff", "-t4", "-cc", "-ldvx.server"};
  // Eleven values are passed, two more than are used: v1 to v9 fill their positions, while %10$s
  // must stay as text although a tenth value was given.
  for (int i = 1; i <= 11; ++i) args.push_back("v" + std::to_string(i));
  Result r = run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  // rfind with position 0 is a prefix test. What becomes of "%n" and the run of "%s" after it is
  // left open, except that v10 must not turn up there.
  EXPECT_EQ(recs[0].text.rfind("v1 v2 v3 v4 v5 v6 v7 v8 v9 %10$s ", 0), 0u) << recs[0].text;
  EXPECT_EQ(recs[0].text.find("v10"), std::string::npos) << "at most nine field values";
}

TEST_F(LogEntry, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  // Overwriting the option instead of erasing it keeps ten arguments, so the command gets past its
  // "Missing some parameter" check and names the one that is absent. The comparison is
  // case-sensitive: "-C" spoils the catalog and leaves "-cDVXS" alone.
  auto without = [&](const std::string& prefix) {
    auto args = required();
    for (auto& a : args)
      if (a.rfind(prefix, 0) == 0) a = "-t4";  // the option given twice instead
    return args;
  };
  // The order of the checks shows in the first three cases: two arguments without -t are reported
  // as a bad type, with -666 standing for none given, and only with a valid type does the count
  // matter.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"no type", {"-Mm", "-I1"}, "-666 is not a valid message type\n"},
      {"type 3", {"-t3"}, "3 is not a valid message type\n"},
      {"too few arguments", {"-t4", "-Mm"}, "Missing some parameter : try " + std::string(std::getenv("HA_BUILD_BIN")) +
                                                "/logentry -h for usage\n"},
      {"no message", without("-M"), "Missing parameter defaultMessage\n"},
      {"no id", without("-I"), "Missing parameter messageID\n"},
      {"no catalog", without("-C"), "Missing parameter messageCat\n"},
      {"no LPP", without("-l"), "Missing parameter lppID\n"},
      {"no file", without("-f"), "Missing parameter fileName\n"},
      {"error record without template", [&] {
         // Type 2 with a detail file and a field value, so only -A is absent; the type 1 record in
         // the test above passes because it has -A77.
         auto a = required("-t2");
         a.insert(a.end(), {"-Dfile", "x"});
         return a;
       }(), "Missing parameter ORXTemplateID\n"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  // One look after the loop is enough, since all cases share the directory and a record left in
  // this log by any of them would still be there.
  EXPECT_TRUE(records().empty());

  Result help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nLog an entry using CLOG C API\n"), std::string::npos);
  auto bad_lpp = required();
  // Replaces -ldvx.server, the last element. All the options are present, so the argument checks
  // pass and the refusal has status 1 instead of their 200.
  bad_lpp.back() = "-l../outside";
  Result refused = run(bad_lpp);
  EXPECT_EQ(refused.status, 1) << "the library's code";
  EXPECT_NE(refused.out.find("plain names"), std::string::npos) << refused.out;
}

}  // namespace

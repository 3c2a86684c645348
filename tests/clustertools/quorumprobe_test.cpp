// Guards quorumprobe as an administrator runs it: an EXEC tie-breaker program
// initialised, broken and (with -f) reserved, each step printed and the last
// result the exit code; a failed break skips the reservation; a failed
// initialisation is its status line alone; the usage errors (no operand, -h, unknown
// option, a type without a probe, a too long type or device text) exit 1; and
// SCSI device texts built from separate operands or from a /dev name. The SCSI
// cases use an address no real adapter has, so no device is ever reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/command_run.h"
#include "tests/tiebreaker/exec_scripts.h"

namespace {

using cmdrun::Result;
using Args = std::vector<std::string>;

Result probe(const Args& args) { return cmdrun::run("quorumprobe", args); }

class QuorumProbe : public ::testing::Test {
 protected:
  tbtest::Scripts scripts_;
};

TEST_F(QuorumProbe, ExecProgramGrantedAfterABreak) {
  std::string p = scripts_.write("tb", "exit 0");
  Result r = probe({"-f", "-t", "EXEC", "PATHNAME=" + p});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Initializing EXEC tie-breaker (PATHNAME=" + p + ")\nBreaking tie-breaker (PATHNAME=" + p +
                       ")\nquorumprobe status 0\nReserving tie-breaker\ntb_reserve status GRANTED\n");
  EXPECT_EQ(scripts_.operations(), (Args{"initialize", "break", "reserve", "terminate"}));

  scripts_.forget_calls();
  r = probe({"-t", "exec", "PATHNAME=" + p, "MODE=x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Reserving"), std::string::npos) << "without -f nothing is reserved";
  EXPECT_EQ(scripts_.calls(), (std::vector<Args>{{"initialize", "MODE", "\"x\""},
                                                 {"break", "MODE", "\"x\""},
                                                 {"terminate", "MODE", "\"x\""}}));
}

TEST_F(QuorumProbe, TheLastStepsResultIsTheExitCode) {
  struct Case {
    std::vector<std::pair<std::string, int>> codes;
    int status;
    std::string last_line;
    Args operations;
  } cases[] = {
      {{{"reserve", 1}}, 1, "tb_reserve status DENIED", {"initialize", "break", "reserve", "terminate"}},
      {{{"reserve", 2}}, 2, "tb_reserve status UNDETERMINED", {"initialize", "break", "reserve", "terminate"}},
      {{{"break", 1}}, 255, "quorumprobe status -1", {"initialize", "break", "terminate"}},
      {{{"initialize", 3}}, 1, "error in tb_init(). status=3", {"initialize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    scripts_.forget_calls();
    std::string p = scripts_.by_operation("tb", c.codes);
    Result r = probe({"-f", "-t", "EXEC", "PATHNAME=" + p});
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.out.size(), c.last_line.size() + 1);
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size() - 1), c.last_line + "\n") << r.out;
    EXPECT_EQ(scripts_.operations(), c.operations);
  }
  // A failed initialisation is its status line alone.
  Result r = probe({"-t", "EXEC", "PATHNAME=" + scripts_.by_operation("tb", {{"initialize", 3}})});
  EXPECT_EQ(r.err, "");
}

TEST_F(QuorumProbe, AProgramOthersCanWriteIsNotRun) {
  std::string p = scripts_.write("tb", "exit 0", 0777);
  Result r = probe({"-f", "-t", "EXEC", "PATHNAME=" + p});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error in tb_init(). status=255"), std::string::npos) << r.out;
  EXPECT_TRUE(scripts_.calls().empty());
}

TEST_F(QuorumProbe, UsageErrorsExitOne) {
  const std::string usage_start = "usage: ";
  struct Case {
    Args args;
    std::string says;  // on standard output or error
  } cases[] = {
      {{}, usage_start},
      {{"-h"}, "   -f           reserve the tie breaker after breaking it\n"},
      {{"-x", "HOST=0"}, usage_start},
      {{"-t", "EXEC"}, usage_start},
      {{"-t", "Operator", "X=1"}, "TieBreak functions for Operator not found\n"},
      {{"-t", "nosuch", "X=1"}, "TieBreak functions for nosuch not found\n"},
      {{"-t", std::string(100, 'T'), "X=1"}, "at most 99 characters"},
      {{"-t", "EXEC", "PATHNAME=/" + std::string(195, 'p'), "A=1"}, "at most 199 characters"},
  };
  for (const Case& c : cases) {
    Result r = probe(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1].substr(0, 20) : ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Initializing"), std::string::npos);
  }
  // The usage text, line for line as the product prints it.
  Result r = probe({"-h"});
  std::string prog = std::string(std::getenv("HA_BUILD_BIN")) + "/quorumprobe";
  EXPECT_EQ(r.out, "usage: " + prog + " [-h] [-f] [-t tb-type] <dev-spec>\n"
                   "   -h           show this help\n"
                   "   -f           reserve the tie breaker after breaking it\n"
                   "   -t <type>    \"SCSI\"\n"
                   "   <dev-spec>   HOST=<host> CHAN=<channel> ID=<scsiid> LUN=<lun>\n"
                   "                OR  sg-device name (e.g. /dev/sg0)\n"
                   "  e.g., " + prog + " -t SCSI \"HOST=0 CHAN=0 ID=0 LUN=0\"\n"
                   "   -t <type>    \"EXEC\"\n"
                   "   <dev-spec>   PATHNAME=absolutePath\n"
                   "  e.g., " + prog + " -t EXEC \"PATHNAME=/usr/sbin/norq/bin/tbScript\"\n");
}

TEST_F(QuorumProbe, ScsiDeviceTexts) {
  // Separate operands are joined with single blanks; the type's case does not matter.
  Result r = probe({"-t", "scsi", "HOST=999", "CHAN=999", "ID=999", "LUN=999"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Initializing scsi tie-breaker (HOST=999 CHAN=999 ID=999 LUN=999)\n"
                   "Breaking tie-breaker (HOST=999 CHAN=999 ID=999 LUN=999)\nquorumprobe status 0\n")
      << "a device that no generic device carries counts as broken";
  Result one = probe({"HOST=999 CHAN=999 ID=999 LUN=999"});
  EXPECT_EQ(one.out, "Initializing SCSI tie-breaker (HOST=999 CHAN=999 ID=999 LUN=999)\n"
                     "Breaking tie-breaker (HOST=999 CHAN=999 ID=999 LUN=999)\nquorumprobe status 0\n");

  // A /dev name is replaced by its SCSI address; /dev/null has none.
  r = probe({"/dev/null"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Initializing SCSI tie-breaker (HOST=-1 CHAN=-1 ID=-1 LUN=-1)\nerror in tb_init(). status=-1\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace

// The administrator's first contact with a command: asking it for help, giving
// it nothing, giving it an option it does not know. Asking for help is no
// failure (exit 0) unless the command's own rules say otherwise (a tool
// without options takes -h for the operand in its place); an option
// error is never answered with success; a command that needs an operand says
// so by its exit code where its rules give one. Every case runs the built
// program as a shell would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/support/command_run.h"

namespace {

struct Case {
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* out;  // a text standard output holds ("" for nothing asked)
  const char* err;  // a text standard error holds
};

std::string shown(const Case& c) {
  std::string s = c.program;
  for (const std::string& a : c.args) s += " " + a;
  return s;
}

TEST(CommandLine, HelpEmptyAndUnknownOptionsEndAsEachCommandsRulesSay) {
  kz::test::TempDir cfg;  // a node never in a domain
  const Case cases[] = {
      // Tools of the monitoring and topology daemons: help on standard output, exit 0.
      {"tavsession", {"-h"}, 0, "usage: tavsession", ""},
      {"tavsession", {"-Z"}, 2, "", "usage: tavsession"},
      {"tavqdef", {"-h"}, 0, "usage: tavqdef", ""},
      {"tavqdef", {"-Z"}, 2, "", "usage: tavqdef"},
      {"hbwatch", {"-h"}, 0, "Usage: ", ""},
      {"hbwatch", {"-Z"}, 1, "", "Usage: "},
      // The identity commands: an option error is 127 with the usage, even
      // when the bad word holds an informational letter ("--bogus" holds -s).
      {"hostauthlocal", {"-h"}, 0, "Syntax:\n\t hostauthlocal", ""},
      {"hostauthlocal", {"--bogus"}, 127, "", "2650-938"},
      {"hostauthremote", {"--bogus"}, 127, "", "2650-938"},
      {"hostauthremote", {"-x", "-s"}, 127, "", "Syntax:\n\t hostauthremote"},
      // clusterident's help is its usage error, exit 1.
      {"clusterident", {"-h"}, 1, "", "usage: clusterident"},
      {"cmoscfg", {}, 255, "", "<mode> not specified"},
      // recshow names every word that is no field, also after an option
      // error, then prints its usage once: exit 5.
      {"recshow", {"Time", "Bogus", "message"}, 5, "Usage: recshow [-h]",
       "2639-106 recshow: Bogus is not a valid operand.  It must be one of the common field names.\n"
       "2639-106 recshow: message is not a valid operand."},
      {"recshow", {"-Z", "Bogus"}, 5, "Usage: recshow [-h]", "2639-106 recshow: Bogus is not a valid operand."},
      {"recshow", {"-h"}, 0, "Usage: recshow [-h]", ""},
      {"reslist-api", {}, 0, "Usage: To list information about a set of resources.", ""},
      {"reslist-api", {"-T"}, 3, "Usage: ", "2612-001"},
      // Registry commands without their operand: three say so with exit 5,
      // the others print their usage and end with 0; a bad option is 3.
      {"regcoladd-api", {}, 5, "Usage: To add new columns", ""},
      {"reglist-api", {}, 5, "Usage: To list tables", ""},
      {"regtbldef-api", {}, 5, "Usage: To list table definition.", ""},
      {"regtblmake-api", {}, 0, "Usage: To create table", ""},
      {"regtbldel-api", {}, 0, "Usage: To remove SR table.", ""},
      {"regrowadd-api", {}, 0, "Usage: To add a new row", ""},
      {"regtbllist-api", {}, 0, "Usage: To list table data", ""},
      {"regfieldset-api", {}, 0, "Usage: To update fields", ""},
      {"regrowdel-api", {}, 0, "Usage: To remove rows", ""},
      {"regtbldef-api", {"-h"}, 0, "Usage: To list table definition.", ""},
      {"reglist-api", {"-Z"}, 3, "Usage: To list tables", ""},
      // -h does not end the option scan: an unknown option after it is still 3.
      {"regtbldel-api", {"-h", "-Z"}, 3, "Usage: To remove SR table.", ""},
      {"regtbllist-api", {"-h", "-Z"}, 3, "Usage: To list table data", ""},
      {"resmake-api", {"-h", "-T"}, 3, "Usage: To create one or more resources.", "2612-001"},
      {"resmake-api", {"-h"}, 0, "Usage: To create one or more resources.", ""},
      // recpurge without -s is a usage error, whatever else was asked.
      {"recpurge", {"-h"}, 5, "Usage: recpurge [-h]", ""},
      {"recpurge", {"-Z"}, 5, "Usage: recpurge [-h]", ""},
      {"recpurge", {"-Z", "-s", "Time>0"}, 3, "Usage: recpurge [-h]", ""},
      // Tools without options of their own: -h is a word in an operand's
      // place (a table file that does not open, one argument of two).
      {"routeaddr", {}, 1, "usage: ", ""},
      {"regrawview", {"-h"}, 255, "", "open: "},
      {"regrawview", {}, 255, "Usage:   ", ""},
      {"regcheck", {"-h"}, 2, "", "Insufficient command arguments"},
      {"regcheck", {}, 2, "", "Insufficient command arguments"},
      {"regscan", {"-h"}, 255, "Usage:   ", ""},
      // aclstanzaput takes no options: the words change nothing, and with
      // no stanza on its input it says so.
      {"aclstanzaput", {"-h"}, 1, "", "No stanza input detected"},
      {"aclstanzaput", {"-Y"}, 1, "", "No stanza input detected"},
      // Commands whose help is an error by their own rules: regupgrade has no
      // usage text at all, logentry's missing type is its error, pulsaropts
      // knows -s and -d only.
      {"regupgrade", {"-h"}, 1, "", ""},
      {"logentry", {}, 200, "-666 is not a valid message type", ""},
      {"pulsaropts", {"-h"}, 1, "", "Usage: "},
      // An unknown option is never a success.
      {"keyfilemgr", {"-Y"}, 4, "", "2650-550"},
      {"authstart", {"-Y"}, 4, "", "Usage: authstart"},
      {"authstart", {"-h"}, 0, "Usage: authstart", ""},
  };
  for (const Case& c : cases) {
    cmdrun::Result r = cmdrun::run(c.program, c.args, {{"KZ_CFG_DIR", cfg.path()}, {"NLSPATH", "/nonexistent/%N"}},
                                   {"KZ_CLUSTER_NAME", "KZ_SR_FS_HOME", "HB_SERVER_SOCKET", "KZ_CONTACT"});
    EXPECT_EQ(r.status, c.status) << shown(c) << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << shown(c) << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown(c) << ": " << r.err;
    if (c.status == 0 && c.out[0]) {
      EXPECT_EQ(r.err, "") << shown(c) << ": help is no error";
    }
  }
}

}  // namespace

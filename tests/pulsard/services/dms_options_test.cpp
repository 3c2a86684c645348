// Guards the option string of the controller's dead man switch start request: how
// groups, letters and values are read (blanks, ":", quotes, signs), which mistakes
// give which error code, the order in which the options are applied and where a
// refused option stops them, and the tune-only and error-code flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pulsard/services/dms_start_options.h"
#include "pulsard/services/halt_action.h"

namespace {

struct parse_row {
  const char* options;
  int error;
};

TEST(DmsStartOptions, ParseErrorsTable) {
  const parse_row rows[] = {
      {"", 0},
      {"   ", 0},
      {"-e:30000,-g 500", 0},
      {"-nx", 0},
      {"-n -x", 0},
      {"-g 500 -h 1", 0},
      {"-m \"my module\"", 0},
      {"-eg:5", 22},          // two value letters in one group
      {"-q", 23},              // unknown letter
      {"-", 24},               // a group without letters
      {"-e", 24},              // a value option without its value
      {"-e ", 24},
      {"-n:5", 25},            // ":" without a value option
      {"-e x", 26},            // an integer must start with a digit
      {"-e:3x", 26},
      {"-e:3-", 26},           // a sign only first
      {"-e -5", 22},           // after blanks no sign
      {"e", 22},               // a group starts with "-"
      {"-e:5;", 26},
      {"- e", 22},             // a blank before any letter
      {"-n#", 22},
      {"-m:", 0},              // an empty text after ":" is a value
      {"-e:12345678901234567890123456789012345678901234567890123456789012345", -1},
  };
  for (const parse_row& r : rows) {
    dms_start_options o;
    EXPECT_EQ(dms_parse_start_options(r.options, o), r.error) << "options \"" << r.options << "\"";
  }
  dms_start_options o;
  EXPECT_EQ(dms_parse_start_options(nullptr, o), 0);
}

TEST(DmsStartOptions, ValuesAsAdministratorsWriteThem) {
  dms_start_options o;
  ASSERT_EQ(dms_parse_start_options("-e:30000,-g 500", o), 0);
  EXPECT_TRUE(o.chg_e && o.chg_g);
  EXPECT_EQ(o.e, 30000);
  EXPECT_EQ(o.g, 500);
  ASSERT_EQ(dms_parse_start_options("-m \"soft dog\" -n", o), 0);
  EXPECT_EQ(o.m, "soft dog") << "a quoted value keeps its blanks";
  EXPECT_TRUE(o.chg_n);
  ASSERT_EQ(dms_parse_start_options("-m:a b c,-x", o), 0);
  EXPECT_EQ(o.m, "a b c") << "a value after ':' runs to the next ','";
  EXPECT_TRUE(o.chg_x);
  ASSERT_EQ(dms_parse_start_options("-m softdog -l 1", o), 0);
  EXPECT_EQ(o.m, "softdog") << "a value after a blank ends at the next blank";
  EXPECT_EQ(o.l, 1);
  ASSERT_EQ(dms_parse_start_options("-e:-7", o), 0);
  EXPECT_EQ(o.e, -7) << "a sign is taken right after ':'";
  ASSERT_EQ(dms_parse_start_options("-h:99999999999", o), 0);
  EXPECT_EQ(o.h, 2147483647) << "a number too large for an int is held at its largest value";
}

// Records what applying the options did.
std::vector<std::string> applied;
int halt_mode_answer = 0;

dms_option_targets recording_targets() {
  dms_option_targets t;
  t.set_trip_period_ms = [](int ms) {
    applied.push_back("e" + std::to_string(ms));
    return true;
  };
  t.change_module = [](const char* m) {
    applied.push_back(std::string("m") + m);
    return std::string(m) == "softdog" ? 0 : -1;
  };
  t.set_halt_mode = [](int h) {
    applied.push_back("h" + std::to_string(h));
    return halt_mode_answer ? halt_mode_answer : h;
  };
  t.set_client_expiration_ms = [](int g) { applied.push_back("g" + std::to_string(g)); };
  t.set_log_level = [](int l) { applied.push_back("l" + std::to_string(l)); };
  return t;
}

struct apply_row {
  const char* options;
  int error;
  std::vector<std::string> applied;
  bool tune_only;
  bool send_code;
};

TEST(DmsStartOptions, AppliedInOrderAndStoppedByTheFirstRefusal) {
  const apply_row rows[] = {
      {"-l 1,-g:500,-h 3,-m softdog -e:30000", 0, {"e30000", "msoftdog", "h3", "g500", "l1"}, false, false},
      {"-e:-5", 43, {}, false, false},
      {"-e:2147483647", 43, {}, false, false},
      {"-g 0 -l 2", 44, {}, false, false},
      {"-g:2147483647", 44, {}, false, false},
      {"-m nodog -g 500 -x", 41, {"mnodog"}, false, true},
      {"-h:-4 -n", 0, {"h4"}, true, false},
      {"-x -q", 23, {}, false, true},
      {"-nx", 0, {}, true, true},
  };
  for (const apply_row& r : rows) {
    applied.clear();
    bool tune = !r.tune_only, code = !r.send_code;
    EXPECT_EQ(opctl_parse_parm_dms_start(r.options, recording_targets(), tune, code), r.error) << r.options;
    EXPECT_EQ(applied, r.applied) << r.options;
    EXPECT_EQ(tune, r.tune_only) << r.options;
    EXPECT_EQ(code, r.send_code) << r.options;
  }
  halt_mode_answer = 1;
  applied.clear();
  bool tune = false, code = false;
  EXPECT_EQ(opctl_parse_parm_dms_start("-h 7 -g 5", recording_targets(), tune, code), 42)
      << "a halt mode the daemon does not take is refused";
  halt_mode_answer = 0;
}

TEST(HaltAction, ModesAndNames) {
  EXPECT_EQ(haltOS_set_mode(-1), 1) << "the node reboots at once unless told otherwise";
  EXPECT_EQ(haltOS_set_mode(5), 5);
  EXPECT_EQ(haltOS_set_mode(7), 5) << "a mode outside 1..6 leaves the mode as it is";
  EXPECT_EQ(haltOS_set_mode(0), 5);
  const char* names[] = {"ERROR", "REBOOT", "POWER OFF", "REBOOT", "POWER OFF", "NONE", "EXIT", "ERROR"};
  for (int m = 0; m <= 7; ++m) EXPECT_STREQ(haltOS_action_str(m), names[m]) << m;
  haltOS();  // mode 5 only returns
  EXPECT_EQ(haltOS_set_mode(1), 1);
}

}  // namespace

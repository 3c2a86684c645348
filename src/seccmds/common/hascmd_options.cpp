#include "seccmds/common/hascmd_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "seccmds/common/hascmd_output.h"

namespace seccmd {

namespace {

constexpr int kMsgBadOption = 459;
constexpr int kMsgTwice = 464;

void plain(const Catalog &cat, FILE *to, int msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  std::string s = cat.vformat(msgnum, ap);
  va_end(ap);
  std::fwrite(s.data(), 1, s.size(), to);
  std::fflush(to);
}

}  // namespace

OptionsResult parse_identity_options(int argc, char **argv, const Catalog &cat, const char *cmd,
                                     const IdentityTexts &texts) {
  HasOutput &o = g_has_output;
  int errors = 0;
  bool seen_b = false, seen_e = false, seen_l = false;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "bde:hl:ms")) != -1) {
    switch (c) {
      case 'b':
        if (seen_b) { kzhas_cmd_print_errmsg(cat, cmd, kMsgTwice, cmd, "-b"); errors++; }
        seen_b = true;
        o.summaryout = 1;
        break;
      case 'e':
        if (seen_e) {
          kzhas_cmd_print_errmsg(cat, cmd, kMsgTwice, cmd, "-e");
          errors++;
        } else if (optarg[0] == '\0') {
          kzhas_cmd_print_errmsg(cat, cmd, kMsgBadOption, cmd);
          errors++;
        } else if (kzhas_cmd_parse_filtered_msgs(cat, cmd, optarg) != 0) {
          errors++;
        } else {
          o.filtlist = optarg;
        }
        seen_e = true;
        break;
      case 'l':
        if (seen_l) {
          kzhas_cmd_print_errmsg(cat, cmd, kMsgTwice, cmd, "-l");
          errors++;
        } else if (optarg[0] < '1' || optarg[0] > '4' || optarg[1] != '\0') {
          kzhas_cmd_print_errmsg(cat, cmd, kMsgBadOption, cmd);
          errors++;
        } else {
          o.probeout = 1;
          o.outlevel = optarg[0] - '0';
        }
        seen_l = true;
        break;
      // These act at once, whatever follows them; after an option error they
      // are passed over, so that the error is not answered with success (as
      // "--bogus" would be, through its "s").
      case 'd':
        if (errors > 0) break;
        return OptionsResult::kExit0;
      case 'h':
        if (errors > 0) break;
        plain(cat, stdout, texts.description, cmd);
        plain(cat, stdout, texts.usage);
        return OptionsResult::kExit0;
      case 'm':
        if (errors > 0) break;
        plain(cat, stdout, texts.description, cmd);
        plain(cat, stdout, texts.detail, cmd);
        return OptionsResult::kExit0;
      case 's':
        if (errors > 0) break;
        plain(cat, stdout, texts.purpose, cmd);
        return OptionsResult::kExit0;
      default:
        kzhas_cmd_print_errmsg(cat, cmd, kMsgBadOption, cmd);
        errors++;
        break;
    }
  }
  if (errors > 0) {
    plain(cat, stderr, texts.description, cmd);
    plain(cat, stderr, texts.usage);
    return OptionsResult::kUsageError;
  }
  if (o.probeout && o.summaryout) o.summaryout = 0;
  return OptionsResult::kRun;
}

}  // namespace seccmd

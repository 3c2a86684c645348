// mapverify: shows the local user that the identity map files give a
// security network identifier of a mechanism, or that they deny it; with -i
// lists the mechanisms of the security configuration file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seccmds/mapverify/mapverify_messages.h"
#include "seccmds/mapverify/mapverify_steps.h"

using namespace mapverify;

namespace {

constexpr std::size_t kMechName = 32;

[[noreturn]] void finish(int code) {
  close_msgcat();
  std::exit(code);
}

[[noreturn]] void usage_error(int msg) {
  print(stderr, msg);
  print(stderr, kUsage);
  finish(4);
}

}  // namespace

int main(int argc, char** argv) {
  open_msgcat();
  if (argc < 2) usage_error(kMissingArg);
  // One byte more than the compared length: a name cut to 32 characters
  // stays a terminated string.
  char mech[kMechName + 1] = {};
  int icount = 0;
  int parse_error = 0;
  opterr = 1;
  detail_level = 0;
  int c;
  while ((c = getopt(argc, argv, "d:him:")) != -1) {
    if (c == 'h') {
      print(stdout, kUsage);
      finish(0);
    }
    if (parse_error) finish(4);
    switch (c) {
      case 'd':
        if (detail_level) usage_error(kTwoLevels);
        switch (optarg[0]) {
          case 'l':
            detail_level = 1;
            break;
          case 'm':
            detail_level = 2;
            break;
          case 'h':
            detail_level = 3;
            break;
          case '-':
            print(stderr, kMissingOptArg);
            print(stderr, kUsage);
            parse_error = 4;
            break;
          default:
            print(stderr, kBadLevel, optarg[0]);
            print(stderr, kUsage);
            parse_error = 4;
            break;
        }
        break;
      case 'i':
        ++icount;
        break;
      case 'm':
        if (mech[0]) usage_error(kTwoMechs);
        if (!optarg || optarg[0] == '-') usage_error(kMissingArg);
        std::strncpy(mech, optarg, kMechName);
        break;
      default:
        usage_error(kBadOption);
    }
  }
  if (parse_error) finish(4);
  if (icount) {
    if (mech[0]) usage_error(kExclusive);
    if (!detail_level) detail_level = 1;
    int rc = setup_mal("");
    if (rc) finish(rc);
    list_mechs();
    finish(0);
  }
  if (!mech[0]) usage_error(kMissingArg);
  if (argc - optind > 1) usage_error(kExtraArgs);
  if (optind >= argc || !argv[optind][0]) usage_error(kNoNetId);
  const char* security_id = argv[optind];
  if (!detail_level) detail_level = 1;
  int rc = setup_mal(mech);
  if (!rc) rc = load_mpm(mech);
  if (!rc) rc = find_idmap(mech, security_id);
  finish(rc);
}

// aclcheck: checks a text ACL file for syntactic and semantic validity,
// optionally listing its entries and saving its compiled form as the cache
// file "<file>.cacl". Everything it says goes to standard error.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "seccmds/aclcheck/aclcheck_check.h"

using namespace aclcheck;

namespace {

// What the command line asked for. `result` is 0 to run the check, 1 for help, 4 for bad usage and
// 6 for lack of memory; `pending` says that an error is recorded but not yet printed. The strings
// are malloc copies that main frees.
struct Options {
  char* aclfname = nullptr;
  char* username = nullptr;
  char* ptplname = nullptr;
  unsigned flags = 0;
  int result = 0;
  bool pending = false;
};

// Only records the error; main prints it once all options have been read.
void twice(Options& o, const char* text) {
  acl::fail(acl::kBadParam, acl::kMsgTwice, text);
  o.result = 4;
  o.pending = true;
}

void flag(Options& o, unsigned bit, const char* text) {
  if (o.flags & bit)
    twice(o, text);
  else
    o.flags |= bit;
}

// Keeps the first value when an option is repeated: "-f a -f b" leaves "a" and sets result 4.
void value(Options& o, char** slot, const char* text) {
  if (*slot) {
    twice(o, text);
    return;
  }
  std::size_t n = std::strlen(optarg) + 1;
  *slot = static_cast<char*>(std::malloc(n));
  if (!*slot) {
    acl::fail(acl::kNoMemory, acl::kMsgMemory, "main", static_cast<int>(n));
    o.result = 6;
    o.pending = true;
    return;
  }
  std::memcpy(*slot, optarg, n);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  Options o;
  // Lets getopt print its own message for an unknown option or a missing argument.
  opterr = 1;
  int c;
  while ((c = getopt(argc, argv, "cf:hsSt:u:v")) != -1) {
    switch (c) {
      case 'c': flag(o, kContinue, "-c"); break;
      case 's': flag(o, kSave, "-s"); break;
      case 'S': flag(o, kStream, "-S"); break;
      case 'v': flag(o, kVerbose, "-v"); break;
      case 'h':
        // One -h asks for help with result 1; a second is a usage error with result 4.
        if (o.flags & kHelp) {
          twice(o, "-h");
        } else {
          o.flags |= kHelp;
          o.result = 1;
        }
        break;
      case 'f': value(o, &o.aclfname, "-f"); break;
      case 't': value(o, &o.ptplname, "-t"); break;
      case 'u': value(o, &o.username, "-u"); break;
      default:
        acl::fail(acl::kBadParam, acl::kMsgBadOption);
        o.result = 4;
        o.pending = true;
        break;
    }
  }
  // The missing file is reported only when no option has failed and no help was asked for.
  if (o.result == 0) {
    if (!o.aclfname) {
      acl::fail(acl::kBadParam, acl::kMsgNoFile);
      o.result = 4;
      o.pending = true;
    } else {
      if (o.ptplname && (o.flags & kVerbose)) {
        acl::fail(acl::kWarning, acl::kMsgNoStream);
        print_warning();
      }
      if (o.flags & kStream) {
        if (o.flags & kVerbose) {
          acl::fail(acl::kWarning, acl::kMsgNoStream);
          print_warning();
        }
        // Cleared with or without the warning, so bulk_aclfile is not passed this flag.
        o.flags &= ~kStream;
      }
    }
  }
  int exit_code;
  if (o.result == 0) {
    // With -u the save is dropped with a notice, and the check itself still runs.
    if (o.username && (o.flags & kSave)) {
      acl::fail(acl::kInfo, acl::kMsgUserSave);
      print_warning();
      o.flags &= ~kSave;
    }
    exit_code = bulk_aclfile(o.aclfname, o.username, o.flags);
  } else {
    // A recorded error is printed before the usage text, because acl::fail records a new one.
    // Result 6 prints only the memory error.
    if (o.pending) {
      print_pending();
      if (o.result == 4) {
        acl::fail(acl::kBadParam, acl::kMsgUsage);
        print_pending();
      }
    } else {
      acl::fail(acl::kInfo, acl::kMsgHelp);
      print_pending();
    }
    // Help counts as success and exits with 0, while 4 and 6 become the exit code.
    exit_code = o.result == 1 ? 0 : o.result;
  }
  // Options not given are still null, which free accepts.
  std::free(o.aclfname);
  std::free(o.username);
  std::free(o.ptplname);
  return exit_code;
}

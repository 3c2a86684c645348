// aclstanzarm: removes whole stanzas from the monitoring daemon's ACL file,
// each through its own rewrite under the writers' lock; the file as it was
// before the command ran is kept as "<file>.orig". It does not ask the daemon
// to refresh. Exit status: the worst of the removals (see the usage text).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/aclfile/acl_file.h"
#include "platform/aclfile/acl_paths.h"

namespace {

enum Exit { kOk = 0, kNoFile = 1, kNoLock = 2, kOther = 3, kBadArgs = 4 };

void usage(const char* prog, const std::string& dflt) {
  std::printf(
      "\nRemoves entire stanzas from the TAV ACL file.\n\n"
      "usage: %s [-f<ACL file name>] [-v] [-h] <stanza names>\n\n"
      "\t<stanza names>      name of stanzas to remove\n"
      "\t-f<ACL file name>   ACL file location instead of default location %s\n"
      "\t-v                  verbose output\n"
      "\t-h                  display this message\n\n"
      "Return values:\n"
      "\t0 - success (stanzas are now not present in file)\n"
      "\t1 - no such ACL file\n"
      "\t2 - unable to acquire lock on ACL file\n"
      "\t3 - other error occured\n"
      "\t4 - bad arguments\n\n",
      prog, dflt.c_str());
}

int exit_of(int status) {
  switch (status) {
    case ACLFile::kDone: return kOk;
    case ACLFile::kNoFile: return kNoFile;
    case ACLFile::kNoLock: return kNoLock;
    default: return kOther;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string acl_file = aclfile::acl_path();
  const std::string dflt = acl_file;
  bool verbose = false;
  if (argc < 2) {
    usage(argv[0], dflt);
    return kNoFile;
  }
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "hvf:")) != -1) {
    switch (c) {
      case 'f': acl_file = optarg; break;
      case 'v': verbose = true; break;
      case 'h': usage(argv[0], dflt); return kOk;
      // 4, not 666: an exit status is 8 bits, so 666 would reach the caller
      // as 154, which no text names.
      default: usage(argv[0], dflt); return kBadArgs;
    }
  }
  ACLFile editor(acl_file.c_str());
  int combined = 0, worst = kOk;
  for (int i = optind; i < argc; ++i) {
    if (verbose) std::printf("removing stanza \"%s\" from ACL file %s\n", argv[i], acl_file.c_str());
    int status = editor.DeleteStanza(argv[i]);
    combined |= status;
    // Each removal's own failure counts (a lock not taken is 2), so a stanza
    // left in the file is never reported as removed.
    if (exit_of(status) > worst) worst = exit_of(status);
  }
  if (verbose) {
    if (combined == 0) std::printf("success! Original file has been backed up to %s.orig\n", acl_file.c_str());
    else if (combined == ACLFile::kNoFile) std::printf("File \"%s\" not valid\n", acl_file.c_str());
    else std::printf("Unexpected return value from ACLFile::DeleteStanza() of %d\n", combined);
  }
  return worst;
}

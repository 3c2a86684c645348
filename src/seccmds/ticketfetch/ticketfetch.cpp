// ticketfetch: lets the cluster-management principals act as the local root
// user, by adding their names (completed with "@" and the default realm) to
// root's Kerberos login authorisation file ".k5login" unless they are there.
//
//   ticketfetch            names from the installation record
//   ticketfetch -p a[,b]   names from the command line
//   ticketfetch -v         shows the completed names, changes nothing
//   ticketfetch -h         usage
//
// The file is only ever appended to, never rewritten. Exit: 0 done, -h or
// -v; 1 any failure (logged in ticketfetch.log); 2 the log cannot be opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seccmds/common/krb5/k5_command.h"
#include "seccmds/common/krb5/k5_library.h"
#include "seccmds/common/krb5/k5_log.h"
#include "seccmds/common/krb5/k5_paths.h"
#include "platform/kz_cu/cu_file.h"

namespace {

constexpr std::size_t kMaxJoined = 255;
constexpr std::size_t kLine = 255;

enum Msg : int {
  kMsgAdding = 3,
  kMsgPresent = 4,
  kMsgUsage = 6,
  kMsgNoAttribute = 18,
  kMsgInvoked = 22,
  kMsgBadArgument = 23,
  kMsgCannotOpen = 35,
  kMsgNoFile = 49,
  kMsgNoName = 51,
};

std::string g_progname;
bool verbose = false, pflag = false;
std::string names[2];

// Names after "=": white space and '=' skipped, then the first name, a ','
// and the second name; anything after a second ',' is dropped.
void parse_names(const char *text) {
  names[0].clear();
  names[1].clear();
  const char *p = text;
  while (*p != '\0' && (std::isspace(static_cast<unsigned char>(*p)) || *p == '='))
    ++p;
  for (int i = 0; i < 2 && *p != '\0'; ++i) {
    while (*p != '\0' && *p != ',' && !std::isspace(static_cast<unsigned char>(*p)))
      names[i] += *p++;
    while (*p != '\0' && *p != ',')
      ++p;
    if (*p != ',')
      break;
    ++p;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
      ++p;
  }
}

int read_record(FILE *log) {
  const std::string record = k5::install_record();
  FILE *f = cu_fopen_regular_1(record.c_str());
  if (f == nullptr) {
    k5::LogMsg(log, kMsgCannotOpen, record.c_str());
    return 1;
  }
  char line[kLine + 2];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "DVXKRB5Principal", 16) == 0) {
      line[std::strcspn(line, "\n")] = '\0';
      parse_names(line + 16);
      break;
    }
  }
  std::fclose(f);
  return 0;
}

int UpdateK5login(FILE *log) {
  const std::string record = k5::install_record();
  struct stat st {};
  if (!pflag && stat(record.c_str(), &st) != 0) {
    k5::LogMsg(log, kMsgNoFile, record.c_str());
    if (verbose) k5::PrintMsg(kMsgNoFile, record.c_str());
    return 1;
  }
  if (k5::secLoadKRB5Lib(log) != 0)
    return 1;
  krb5_context ctx = nullptr;
  char *realm = nullptr;
  if (k5::OpenDefaultRealm(log, &ctx, &realm) != 0)
    return 1;
  auto done = [&](int rc) {
    std::free(realm);
    k5::krb5_free_context_p(ctx);
    return rc;
  };
  if (!pflag && read_record(log) != 0)
    return done(1);
  for (std::string &n : names)
    if (!n.empty()) n += std::string("@") + realm;
  if (names[0].empty()) {
    if (!pflag) k5::LogMsg(log, kMsgNoName, record.c_str());
    return done(1);
  }
  if (verbose)
    return done(0);
  const std::string file = k5::k5login_file();
  umask(0177);
  bool present[2] = {false, false};
  FILE *f = std::fopen(file.c_str(), "a+");
  if (f == nullptr) {
    k5::LogMsg(log, kMsgCannotOpen, file.c_str());
    return done(1);
  }
  std::rewind(f);
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr)
    for (int i = 0; i < 2; ++i)
      if (!names[i].empty() && std::strncmp(line, names[i].c_str(), names[i].size()) == 0)
        present[i] = true;
  std::fseek(f, 0, SEEK_END);
  for (int i = 0; i < 2; ++i) {
    if (names[i].empty()) continue;
    if (present[i]) {
      k5::LogMsg(log, kMsgPresent, names[i].c_str(), file.c_str());
      continue;
    }
    std::fprintf(f, "%s\n", names[i].c_str());
    std::fflush(f);
    present[i] = true;
    k5::LogMsg(log, kMsgAdding, names[i].c_str(), file.c_str());
  }
  // The lines must be on disk when the command answers 0: a failed write or
  // close (a full file system) is reported as the file that could not be
  // written, not taken for a success.
  bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    k5::LogMsg(log, kMsgCannotOpen, file.c_str());
    return done(1);
  }
  return done(0);
}

// 0 run, 3 help shown, 1 invalid.
int ParseArgs(int argc, char **argv, FILE *log) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += argv[i];
  // Too long is refused, not cut: a name cut short would let another
  // principal act as root.
  bool too_long = joined.size() > kMaxJoined;
  if (argc > 3 || too_long ||
      (argc > 1 && joined.compare(0, 2, "-h") != 0 && joined.compare(0, 2, "-v") != 0 &&
       joined.compare(0, 2, "-p") != 0)) {
    if (too_long) joined.resize(kMaxJoined);
    k5::LogMsg(log, kMsgInvoked, g_progname.c_str(), joined.c_str());
    k5::LogMsg(log, kMsgBadArgument, joined.c_str());
    k5::PrintMsg(kMsgBadArgument, joined.c_str());
    return 1;
  }
  int rc = 0;
  if (argc > 1) {
    if (joined.compare(0, 2, "-h") == 0) {
      k5::PrintMsg(kMsgUsage);
      rc = 3;
    } else if (joined.compare(0, 2, "-v") == 0) {
      verbose = true;
    } else {
      pflag = true;
      parse_names(joined.c_str() + 2);
    }
  }
  k5::LogMsg(log, kMsgInvoked, g_progname.c_str(), joined.c_str());
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  g_progname = argv[0];
  int rc = k5::RunCommand(argc, argv, "ticketfetch", ParseArgs, UpdateK5login);
  if (verbose && rc == 0) {
    if (names[0].empty())
      k5::PrintMsg(kMsgNoAttribute, k5::install_record().c_str());
    else
      std::printf("%s\n", names[0].c_str());
    if (!names[1].empty())
      std::printf("%s\n", names[1].c_str());
  }
  k5::catalog().close();
  return rc;
}

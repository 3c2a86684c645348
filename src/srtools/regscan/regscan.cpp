// regscan: dumps a registry table through the registry library, or with a third
// argument only tests whether it can be opened (a crash inside the library while the
// table is opened counts as corruption).
//
//   regscan tree-directory table-path [anything]
//
// The tree is mounted at "/Mount"; the table is "/Mount" followed by table-path.
// Exit codes: 0 dumped, or opened; 255 usage, or the corruption test found the file
// unreadable; a caught SIGSEGV or SIGABRT its signal number; otherwise the failing
// call's return code.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/error_text.h"
#include "platform/kz_sr/sr.h"

namespace {

constexpr std::size_t kPathMax = 1024;

[[noreturn]] void failed(const char* call, int rc) {
  std::printf("ERROR function(%s) rc(%d) message:\n%s\n", call, rc, kz::cu::thread_error_text().c_str());
  std::fflush(stdout);
  std::exit(rc);
}

void corrupt(int sig) {
  static const char kText[] = "TABLE IS CORRUPT\n";
  ssize_t n = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
  (void)n;
  _exit(sig);
}

void catch_signal(int sig, const char* name) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = corrupt;
  sigemptyset(&sa.sa_mask);
  int rc = ::sigaction(sig, &sa, nullptr);
  if (rc != 0) {
    int e = errno;
    std::printf("sigaction(%s) failed, rc(%d) errno(%d)\n", name, rc, e);
    std::exit(e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage:   %s <absolute_registry_path> <table_name> [anything, meaning \"corruption test only\"]\n",
                argv[0]);
    std::printf("Example: %s /var/kz/IW/registry/local_tree /ZEQ/Association/Resources\n", argv[0]);
    std::printf(
        "\nWhen the 3rd argument is present, handle signals SIGSEGV, SIGIOT, SIGABRT, printing \"TABLE IS CORRUPT\" to "
        "stdout and returning the signal number if caught, otherwise return 0.  (NOTE: on some systems a zero length "
        "table file results in SR_TABLE_UNREADABLE from sr_open_table() rather than ISGSEVG... in that case the "
        "return code is 255.\n");
    return 255;
  }
  const bool test_only = argc > 3;
  std::string path = std::string("/Mount") + argv[2];
  if (std::strlen(argv[1]) >= kPathMax || path.size() >= kPathMax) {
    std::printf("ERROR: a path name is longer than %zu characters\n", kPathMax - 1);
    return 255;
  }
  if (test_only) {
    catch_signal(SIGSEGV, "SIGSEGV");
    catch_signal(SIGIOT, "SIGIOT");
    catch_signal(SIGABRT, "SIGABRT");
  }
  sr_opaque_handle_t tree = 0;
  int rc = sr_open_tree_1(&tree, 0, 0, 0);
  if (rc) failed("sr_open_tree", rc);
  rc = sr_mount_local_tree_1(tree, "/Mount", argv[1], 1);
  if (rc) failed("sr_mount_local_tree", rc);
  sr_opaque_handle_t table = 0;
  rc = sr_open_table_1(tree, path.c_str(), SR_MODE_READ, &table);
  if (rc == SR_TABLE_UNREADABLE && test_only) {
    std::printf("TABLE IS CORRUPT\n");
    return 255;
  }
  if (rc) failed("sr_open_table", rc);
  if (!test_only) {
    rc = sr_i_dump_table(table);
    if (rc) failed("sr_i_dump_table", rc);
  }
  return 0;
}

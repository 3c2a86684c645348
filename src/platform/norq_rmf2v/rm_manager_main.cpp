#include "platform/norq_rmf2v/rm_manager_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_exception.h"

namespace norq_rmf2v {

int manager_stop_command(const char* name, int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-s") != 0) {
    std::fprintf(stderr, "usage: %s [-s]\n", argv[0]);
    return 1;
  }
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  std::string lock = std::string(v && *v ? v : "/var/kz") + "/IW/lck/mc/RM" + name;
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 4;
  int rc = ::fcntl(fd, F_GETLK, &fl);
  ::close(fd);
  // Only a write lock is a manager's (a read lock stops nobody's process).
  if (rc != 0 || fl.l_type != F_WRLCK || fl.l_pid <= 0) return 0;
  return ::kill(fl.l_pid, SIGTERM) == 0 ? 0 : 1;
}

void report_start_failure(const char* name, const std::exception& e) {
  std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", name, e.what());
  if (auto* c = dynamic_cast<const norq_base::CException*>(&e)) std::fprintf(stderr, "error code = %d\n", c->getErrorCode());
  if (auto* x = dynamic_cast<const norq_base::CErrorException*>(&e); x && x->getError()) {
    char* text = nullptr;
    if (cu_get_errmsg_1(x->getError(), &text) == 0 && text) std::fprintf(stderr, "  Message=%s\n", text);
    cu_rel_errmsg_1(text);
  }
  std::fflush(stderr);
}

}  // namespace norq_rmf2v

#include "authsvcd/main/daemon_init.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/server/listener.h"
#include "dae/dae.h"
#include "platform/kz_cas/cas_paths.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

constexpr const char *kInstalledProgram = "/usr/sbin/norq/bin/authsvcd";
constexpr int kExclusiveId = 0x66;

bool is_dir(const std::string &p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// Removes what is not a directory at p (a link is removed, never followed).
void remove_non_dir(const std::string &p) {
  if (exists(p) && !is_dir(p)) unlink(p.c_str());
}

// The file the single-instance semaphore is keyed by: the installed program.
// A test's daemon, its directories moved by the test-only KZ_CAS_SOCKETDIR,
// is keyed by its socket directory (made before), so that it runs beside
// the node's daemon holding the installed program's semaphore.
std::string exclusive_file() {
  const char *moved = secure_getenv("KZ_CAS_SOCKETDIR");
  if (moved != nullptr && *moved != '\0') return socket_dir();
  return kInstalledProgram;
}

// Room for every connection the listener reads (1024) and the queue holds
// (RQUEUESIZE, 1024 by default) at once, besides the daemon's own files. At
// the usual soft limit of 1024, local users other than root opening
// connections would run the daemon out of descriptors before those bounds
// are reached, and the room the listener keeps for root would be gone: root
// could not be served. The hard limit stays the ceiling.
constexpr rlim_t kWantedDescriptors = 8192;

void raise_descriptor_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWantedDescriptors) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > kWantedDescriptors ? kWantedDescriptors : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

int env_error(const char *routine) {
  FEB(ERRID_KZS_ENV_ER, routine, socket_dir().c_str(), run_dir().c_str());
  return 0;
}

}  // namespace

bool cas__test_settings_valid() {
  for (const char *name : {"KZ_CAS_SOCKETDIR", "KZ_CAS_RUNDIR", "KZ_CAS_LOGDIR"}) {
    const char *v = secure_getenv(name);
    if (v != nullptr && v[0] != '/') {
      std::fprintf(stderr, "authsvcd: %s must be an absolute path, not \"%s\"\n", name, v);
      return false;
    }
  }
  return true;
}

int cas__create_directory(const char *path, mode_t mode) {
  if (mkdir(path, mode) != 0) return fail(105, kMsgMkdir, path, errno);
  if (chmod(path, mode) != 0) return fail(105, kMsgChmod, path, errno);
  return 0;
}

int cas__check_socket_directories() {
  const std::string top = socket_dir(), parent = parent_of(top), client = client_socket_dir(),
                    server = server_socket_dir();
  struct stat st {};
  bool build = true;
  if (lstat(client.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    build = false;
    if ((st.st_mode & 01777) != 01777 && chmod(client.c_str(), 01777) != 0)
      return fail(105, kMsgChmod, client.c_str(), errno);
  } else {
    remove_non_dir(client);
  }
  if (build) {
    if (!is_dir(parent)) return fail(105, kMsgNoVarDir);
    if (!is_dir(top)) {
      remove_non_dir(top);
      int rc = cas__create_directory(top.c_str(), 0755);
      if (rc != 0) return rc;
    }
    int rc = cas__create_directory(client.c_str(), 01777);
    if (rc != 0) return rc;
  }
  if (!is_dir(server)) {
    remove_non_dir(server);
    int rc = cas__create_directory(server.c_str(), 0755);
    if (rc != 0) return rc;
  }
  return 0;
}

int cas__check_current_directory() {
  const std::string dir = run_dir();
  if (is_dir(dir)) {
    if (chmod(dir.c_str(), 0750) != 0) return fail(105, kMsgChmod, dir.c_str(), errno);
  } else {
    remove_non_dir(dir);
    if (!is_dir(parent_of(dir))) return fail(105, kMsgNoVarDir);
    int rc = cas__create_directory(dir.c_str(), 0750);
    if (rc != 0) return rc;
  }
  if (chdir(dir.c_str()) != 0) return fail(105, kMsgChdir, dir.c_str(), errno);
  return 0;
}

int cas__daemon_init() {
  std::setlocale(LC_ALL, "");
  if (geteuid() != 0) {
    env_error("cas__daemon_init");
    return fail(107, kMsgNotRoot);
  }
  int rc = cas__check_socket_directories();
  if (rc != 0) return rc;
  cas__clean_client_udsockets();
  if (!bootstrap) {
    static const std::string file = exclusive_file();
    dae_req_sig none{nullptr, nullptr, nullptr};
    dae_init_OPCTL_sig(0, 0, &none, 0);
    dae_init_exclusive(DAE_P_OPCTL, file.c_str(), kExclusiveId);
    const char *dbg = std::getenv("DAE_DEBUG");
    if (dbg != nullptr && std::strcmp(dbg, "stop") == 0) dae_pause_for_debugger();
    int parents = DAE_P_OPCTL;
    dae_error_detail detail{};
    rc = dae_init(&parents, &detail);
    if (rc != 0) {
      env_error("dae_init");
      char line[24];
      std::snprintf(line, sizeof line, "%ld", detail.dae_fileline);
      return fail(106, kMsgDaeInit, rc, detail.dae_filename, detail.dae_fileversion, line);
    }
  }
  rc = cas__check_current_directory();
  if (rc != 0) return rc;
  umask(022);
  raise_descriptor_limit();
  return 0;
}

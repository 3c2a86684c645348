/*
 * Computes the daemon's directory names once, on the first request, and serves each accessor from
 * that cached set. Directory accessors return references into the cache, while socket, lock and
 * log file names are put together anew on each call.
 */
#include "tavd/base/paths.h"

#include <memory>

#include "tavd/base/test_settings.h"

namespace tavd_paths {

namespace {

struct Paths {
  std::string root, iw, lck, soc, log, run, cfg, tmp;
};

std::unique_ptr<Paths>& cache() {
  static std::unique_ptr<Paths> p;
  return p;
}


const Paths& paths() {
  auto& p = cache();
  if (!p) {
    // Order matters: iw is built from root, the four directories below from iw, and cfg defaults
    // to a place under root. A root of /t gives the client socket /t/IW/soc/mc/clsrv.
    p = std::make_unique<Paths>();
    p->root = tavd_test_settings::path("KZ_TAV_VAR_DIR", "/var/kz");
    p->iw = p->root + "/IW";
    p->lck = p->iw + "/lck/mc";
    p->soc = p->iw + "/soc/mc";
    p->log = p->iw + "/log/mc";
    p->run = p->iw + "/run/mc";
    p->cfg = tavd_test_settings::path("KZ_CFG_DIR", p->root + "/cfg");
    p->tmp = tavd_test_settings::path("KZ_TAV_TMP_DIR", "/tmp");
  }
  return *p;
}

}  // namespace

const std::string& var_root() { return paths().root; }
const std::string& iw_dir() { return paths().iw; }
const std::string& lck_dir() { return paths().lck; }
const std::string& soc_dir() { return paths().soc; }
const std::string& log_dir() { return paths().log; }
const std::string& run_dir() { return paths().run; }
const std::string& cfg_dir() { return paths().cfg; }
const std::string& tmp_dir() { return paths().tmp; }
std::string client_socket() { return soc_dir() + "/clsrv"; }
std::string rm_socket() { return soc_dir() + "/rmsrv"; }
std::string lock_file() { return lck_dir() + "/tavd"; }
std::string default_log() { return log_dir() + "/default"; }
std::string trace_file() { return log_dir() + "/trace"; }
std::string msgtrace_file() { return log_dir() + "/msgtrace"; }
std::string file_log() { return run_dir() + "/tavd_log"; }

// Destroys the cached strings, so references obtained earlier from the directory accessors dangle;
// the next accessor call reads the settings again.
void reset_for_testing() { cache().reset(); }

}  // namespace tavd_paths

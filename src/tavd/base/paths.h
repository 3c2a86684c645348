// Where the daemon keeps its files: /var/kz/IW/{lck,soc,log,run}/mc, the
// configuration directory /var/kz/cfg, and /tmp where client processes bind
// their socket files. A test gives its daemon trees of its own through the
// test settings (base/test_settings.h, docs/tests.md):
//   "KZ_TAV_VAR_DIR"  in place of /var/kz (<root>/IW/{lck,soc,log,run}/mc)
//   "KZ_CFG_DIR"      in place of <root>/cfg (the common utility library
//                     reads the same variable)
//   "KZ_TAV_TMP_DIR"  in place of /tmp
// The client library finds the daemon's socket through the same root.
// Computed at the first call; main thread (and read-only afterwards).
#pragma once

#include <string>

namespace tavd_paths {

const std::string& var_root();
const std::string& iw_dir();       // <root>/IW
const std::string& lck_dir();      // <root>/IW/lck/mc
const std::string& soc_dir();      // <root>/IW/soc/mc
const std::string& log_dir();      // <root>/IW/log/mc
const std::string& run_dir();      // <root>/IW/run/mc
const std::string& cfg_dir();
const std::string& tmp_dir();
std::string client_socket();       // <soc>/clsrv
std::string rm_socket();           // <soc>/rmsrv
std::string lock_file();           // <lck>/tavd
std::string default_log();         // <log>/default
std::string trace_file();          // <log>/trace
std::string msgtrace_file();       // <log>/msgtrace
std::string file_log();            // tavd_log in the run directory

// Forgets the computed paths (tests that change the variables).
void reset_for_testing();

}  // namespace tavd_paths

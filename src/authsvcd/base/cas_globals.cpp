#include "authsvcd/base/cas_globals.h"

#include "authsvcd/base/cas_thread.h"
#include "platform/kz_cas/cas_config.h"

pid_t pid = 0;
const char *progname = "authsvcd";
int bootstrap = 0;
thread_local fc_eid_t fid = {};

namespace {
sec_thlcache_desc g_cache;
}
sec_thlcache_t cas__hba_thl_cache = &g_cache;
std::atomic<bool> cas__stopping{false};
std::atomic<bool> cas__started{false};

namespace cas {
std::atomic<int> stop_exit_code{kExitStopped};
}

// The settings the configuration reader fills in the program that links it.
char cas__hba_private_key_fname[4096];
char cas__hba_public_key_fname[4096];
char cas__hba_trusted_host_list_fname[4096];
std::int32_t cas__hba_using_ssh_keys;
std::int32_t cas__hba_key_generation_method;

cas_thread main_thread{}, sig_thread{}, disp_thread{}, rseeder_thread{}, keyfer_thread{};

const char *cas__thread_state_name(std::uint32_t state) {
  switch (state) {
    case KILLED: return "KILLED";
    case IDLE: return "IDLE";
    case ACTIVE: return "ACTIVE";
    case CANCELLED: return "CANCELLED";
    default: return "[???]";
  }
}

// authsvcd, the host-based authentication daemon: start-up in a fixed order,
// each failing step ending the process with its own exit code, then the main
// thread becomes the listener.
//
//   authsvcd [-b] [-h]
//     -b  bootstrap: run without the subsystem controller (in the foreground)
//     -h  usage
//
// Exit codes: 1 usage or daemon initialisation, 2 configuration, 3 request
// queue, 4 worker pool, 5 key set-up thread, 6 service registry, 7 a
// service's registration, 8 system signal handlers, 9 signal thread,
// 10 dispatcher, 11 minimum workers, 12 server socket, 13 seeder thread,
// 14 the listener returned; after an orderly stop 0, or 16 when the host keys
// or the trusted host list could not be set up.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/cas_thread.h"
#include "authsvcd/hba/service.h"
#include "authsvcd/keys/key_setup.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/main/daemon_init.h"
#include "authsvcd/server/listener.h"
#include "authsvcd/server/registry.h"
#include "authsvcd/server/request_queue.h"
#include "authsvcd/server/seeding.h"
#include "authsvcd/server/signals.h"
#include "authsvcd/server/worker_pool.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

using namespace cas;

namespace {

void usage() { std::printf("%s  [-b] [-h]\n", progname); }

// Reports a failed start-up step and ends the process with its code.
[[noreturn]] void step_failed(const char *step, int rc, int exit_code) {
  if (errors_on()) tracef(kTraceErrors, "start-up step %s failed with %d: %s", step, rc, error_text().c_str());
  cas__trace_exit();
  tr_flush_1();
  std::exit(exit_code);
}

const char *onoff(int v) { return v ? "ON" : "OFF"; }

const char *method_name(int m) {
  return m == kKeyTypeRsa512 ? "RSA512" : m == kKeyTypeRsa1024 ? "RSA1024" : "UNKNOWN";
}

char *cas__itoa(std::int32_t value, char *text) {
  std::snprintf(text, 16, "%d", value);
  return text;
}

void trace_start_up() {
  if (trace_level(kTraceInfo) != 0) {
    const char *lak = std::getenv("LD_ASSUME_KERNEL");
    tracef(kTraceInfo, "LD_ASSUME_KERNEL=%s", lak != nullptr && *lak != '\0' ? lak : "unspecified");
  }
  if (!info_on()) return;
  auto env = [](const char *v) {
    const char *s = std::getenv(v);
    return s != nullptr ? s : "";
  };
  char stack[16];
  tracef(kTraceInfo, "authsvcd (pid %d) starting", static_cast<int>(pid));
  tracef(kTraceInfo, "KZ_TR_TRACE=%s KZ_TR_SIZE=%s KZ_TR_FILENAME=%s KZ_TR_TRACELEVELS=%s", env("KZ_TR_TRACE"),
         env("KZ_TR_SIZE"), env("KZ_TR_FILENAME"), env("KZ_TR_TRACELEVELS"));
  tracef(kTraceInfo,
         "trace %s, file %s, levels %s, size %d; queue %d, maximum workers %d, minimum workers %d; SSH keys %s; private key %s, public key "
         "%s, trusted host list %s; key generation %s; credential time-to-live %d s; services %s; worker stack %s",
         onoff(trace), tracefile != nullptr ? tracefile : "", tracelevel != nullptr ? tracelevel : "", tracesize,
         cas__rqueue_size, cas__thpool_max, cas__thpool_min, cas__hba_using_ssh_keys ? "TRUE" : "FALSE",
         cas__hba_private_key_fname, cas__hba_public_key_fname, cas__hba_trusted_host_list_fname,
         method_name(cas__hba_key_generation_method), hcred_ttl, traceservices != nullptr ? traceservices : "",
         cas__thread_stack_size <= 0 ? "[default]" : cas__itoa(cas__thread_stack_size, stack));
}

}  // namespace

int main(int argc, char **argv) {
  cas__block_usr_signals();
  pid = getpid();
  main_thread.tid = pthread_self();
  main_thread.state = ACTIVE;
  if (argc > 0 && argv[0] != nullptr) {
    const char *slash = std::strrchr(argv[0], '/');
    progname = slash != nullptr ? slash + 1 : argv[0];
  }
  if (fc_init_1(0) == 0) std::memset(fid, 0, sizeof fid);

  int opt;
  while ((opt = getopt(argc, argv, "bh")) != -1) {
    if (opt == 'b') {
      bootstrap++;
    } else {
      usage();
      return 1;
    }
  }

  if (!cas__test_settings_valid()) return 1;

  int rc = cas__daemon_init();
  if (rc != 0) {
    // The error-log entries of the failed step are its report.
    (void)error_text();
    cu_set_no_error_1();
    return 1;
  }

  rc = casd__read_cfg();
  if (rc != 0) {
    if (rc == 4)
      FEB(ERRID_CASD_ENV_VAR_ER);
    else
      FEB(ERRID_KZS_DCFG_ER);
    return 2;
  }
  if (cas__setup_trace() != 0) FEB(ERRID_CASD_TRACE_ER);
  trace_start_up();

  if ((rc = cas__request_queue_init()) != 0) step_failed("cas__request_queue_init", rc, 3);
  if ((rc = cas__start_randseeder_thread()) != 0) step_failed("cas__start_randseeder_thread", rc, 13);
  if ((rc = cas__thread_pool_init()) != 0) step_failed("cas__thread_pool_init", rc, 4);
  if ((rc = cas__start_keyfer_thread()) != 0) step_failed("cas__start_keyfer_thread", rc, 5);
  if ((rc = cas__registry_init()) != 0) step_failed("cas__registry_init", rc, 6);
  cas__add_registrar(kServiceHba, cas__register_hba);
  if ((rc = cas__register_services()) != 0) step_failed("cas__register_services", rc, 7);
  if ((rc = cas__setup_sys_signals()) != 0) step_failed("cas__setup_sys_signals", rc, 8);
  if ((rc = cas__setup_usr_signals()) != 0) step_failed("cas__setup_usr_signals", rc, 9);
  if ((rc = cas__start_dispatcher_thread()) != 0) step_failed("cas__start_dispatcher_thread", rc, 10);
  if ((rc = cas__start_worker_threads()) != 0) step_failed("cas__start_worker_threads", rc, 11);
  if ((rc = cas__make_unix_server()) != 0) step_failed("cas__make_unix_server", rc, 12);
  cas__started.store(true);

  FEB(ERRID_CASD_UP_IN);
  if (trace_level(kTraceInfo) != 0)
    tracef(kTraceInfo, "authsvcd (pid %d) serving on %s, key generation %s", static_cast<int>(pid), udsfilename,
           method_name(cas__hba_key_generation_method));
  cas__listen_for_requests();
  if (cas__stopping.load()) {
    // The orderly stop on the signal thread ends the process.
    cas__thread_cleanup(&main_thread);
    pthread_exit(nullptr);
  }
  if (errors_on()) tracef(kTraceErrors, "cas__main: the listener returned");
  cas__thread_cleanup(&main_thread);
  cas__trace_exit();
  return 14;
}

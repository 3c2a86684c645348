// The start-up sequence, in its fixed order, and the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dae/dae.h"
#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_ffdc/ffdc.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/misc.h"
#include "tavd/alloc/xmit.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/base/test_settings.h"
#include "tavd/catalog/cat.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cci/cci.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/main/main_loop.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/send_block.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/sched/sched.h"
#include "tavd/sec/sec_thread.h"
#include "tavd/trace/tracing.h"

namespace {

// The sizes of the daemon's main records, for a support person matching a
// dump or a trace to this build.
void trace_struct_sizes() {
  static const struct {
    const char* name;
    std::size_t size;
  } kSizes[] = {
      {"log_conn_cb", sizeof(log_conn_cb)},       {"cmd_trkng_blk", sizeof(cmd_trkng_blk)},
      {"xmit_cb", sizeof(xmit_cb)},               {"send_msg_blk", sizeof(send_msg_blk)},
      {"peer_domain_trkng_blk", sizeof(peer_domain_trkng_blk)},
      {"rsrc_class_ctrl", sizeof(rsrc_class_ctrl)}, {"rsrc_mgr_ctrl", sizeof(rsrc_mgr_ctrl)},
      {"rsrc_handle_cb", sizeof(rsrc_handle_cb)}, {"rsrc_inst", sizeof(rsrc_inst)},
      {"var_inst", sizeof(var_inst)},             {"event_reg", sizeof(event_reg)},
  };
  if (!traced(TRC_INIT, 2)) return;
  for (const auto& k : kSizes)
    tavd_trace(TRC_INIT, 2, 6, "init: sizeof(struct %s) = %d\n", k.name, static_cast<int>(k.size));
}

constexpr double kResponsivenessInterval = 120.0;
constexpr double kPruneInterval = 3600.0;

// Asks for the size first, then builds the protocol form of the locale in a block of exactly that
// size, which stays allocated in daemon_locale_info. The locale information is released last
// because both steps read it. tavd_main calls this after setlocale.
void init_locale_info() {
  cu_locale_info_t* info = nullptr;
  int rc = cu_get_locale_info_1(&info);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "cu_get_locale_info_1");
  std::size_t size = kz_pmsg_size_protocol_locale_info_1(info);
  // The smallest size accepted is 36; anything less counts as a failure.
  if (size <= 35) log_assert(TAVD_HERE, static_cast<long>(size), 0, "kz_pmsg_size_protocol_locale_info_1");
  daemon_locale_info = static_cast<std::uint8_t*>(tavd_malloc(size));
  rc = kz_pmsg_build_protocol_locale_info_1(info, daemon_locale_info, size);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "kz_pmsg_build_protocol_locale_info_1");
  daemon_locale_info_len = static_cast<std::uint32_t>(size);
  cu_rel_locale_info_1(info);
}

// Puts itself back on the schedule at the end of each run, so one sched_action call starts the
// whole series.
void sa_responsiveness_cb(std::uintptr_t, std::uintptr_t) {
  tavd_trace(TRC_GSI, 1, 10, "gsi: responsiveness\n");
  count(CNT_GS_RESP_CB);
  get_utilization_stats();
  log_test_default();
  if (tavd_services.shm_chk_shm_segs) tavd_services.shm_chk_shm_segs();
  sched_action(sa_responsiveness_cb, 0, kResponsivenessInterval);
}

// Reports a port reservation made before the logs were open. The error number is used just for
// result 2 and for the default case, where it belongs to the failed socket or bind call. The
// messages go to stderr, so tavd_main calls this before daemonize.
void reserve_result(int rc, int error) {
  switch (rc) {
    case 0: break;
    case 1: log_err(LOG_DEST_STDERR, TAVD_HERE, 137, 0, 0, "tav"); break;
    case 2: log_err(LOG_DEST_STDERR, TAVD_HERE, 35, "socket", error, std::strerror(error)); break;
    case 3: log_err(LOG_DEST_STDERR, TAVD_HERE, 200, "tav", "udp"); break;
    default: log_err(LOG_DEST_STDERR, TAVD_HERE, 35, "bind", error, std::strerror(error)); break;
  }
}

}  // namespace

void parse_options(int argc, char** argv) {
  // Silences getopt's own messages, as bad options go to the error log. The leading colon in the
  // option string makes a missing argument come back as ':' and not as '?'.
  opterr = 0;
  int c;
  while ((c = ::getopt(argc, argv, ":R:T:d:mMnNrs:")) != -1) {
    switch (c) {
      case 'R': {
        double d = std::strtod(optarg, nullptr);
        // Zero, a negative number and text that is no number (strtod gives 0) all become 1.0,
        // while 0.5 is kept.
        redir_delay_SR = d > 0 ? d : 1.0;
        break;
      }
      case 'T': peer_group_name = optarg; break;
      case 'd':
        if (set_initial_trace_level(optarg) != 0) {
          // The whole argument, its terminating zero included.
          log_error(TAVD_EL_BAD_ARGUMENT, TAVD_HERE, FC_TYPE_ERROR, optarg, static_cast<int>(std::strlen(optarg) + 1),
                    0);
        }
        break;
      case 'm': tavd_flags |= TAVD_F_MSG_REQUIRED; break;
      case 'M': tavd_flags |= TAVD_F_MSG_DISABLED; break;
      case 'n': tavd_flags |= TAVD_F_PEER_SEC_REQUIRED; break;
      case 'N': tavd_flags |= TAVD_F_PEER_SEC_DISABLED; break;
      case 'r': tavd_flags |= TAVD_F_TCP; break;
      case 's': shm_alloc_size = std::atoi(optarg); break;
      case ':': {
        // optopt holds the letter whose argument is missing; the detail is that letter and its
        // terminating zero, hence the length of 2.
        char letter[2] = {static_cast<char>(optopt), 0};
        log_error(TAVD_EL_BAD_ARGUMENT, TAVD_HERE, FC_TYPE_ERROR, letter, 2, 0);
        break;
      }
      default: {
        char letter[2] = {static_cast<char>(c), 0};
        log_error(TAVD_EL_BAD_ARGUMENT, TAVD_HERE, FC_TYPE_ERROR, letter, 2, 0);
        break;
      }
    }
  }
}

// Makes the listening sockets before it sets TAVD_F_COMM_ENABLED, and reclaims segments and checks
// locks after that. The Internet socket is made just when TAVD_F_TCP is set, which option r does.
void open_comm_interfaces() {
  cci_prune_client_sock_files(kPruneInterval);
  cci_make_Unix_server();
  if (tavd_flags & TAVD_F_TCP) cci_make_Internet_server(0);
  if (tavd_services.tav_make_Unix_server) tavd_services.tav_make_Unix_server();
  tavd_flags |= TAVD_F_COMM_ENABLED;
  if (tavd_services.shm_reclaim_shm_segs) tavd_services.shm_reclaim_shm_segs();
  if (tavd_services.tav_check_locks) tavd_services.tav_check_locks(-1, 0);
}

// Each tavd_services entry is tested before use, so a part that registered nothing simply has its
// step left out. The function does not return, because ctrl_loop never does.
int tavd_main(int argc, char** argv) {
  // A test's setting that does not parse ends the start before anything is
  // made (unset on a node: nothing happens).
  tavd_test_settings::check_all();
  const char* dbg = std::getenv("DAE_DEBUG");
  if (dbg && std::strcmp(dbg, "stop") == 0) dae_pause_for_debugger();
  // Has to come before the first use of tavd_services, which is the port reservation right below.
  tavd_register_layers();
  int udp_fd = -1, udp_error = 0;
  // The port is reserved this early, but its result is kept until the dispatch tables exist. The
  // value -1 means that no part offers a reservation; it is neither zero nor positive, so both
  // later branches pass over it.
  int udp_rc = tavd_services.pci_reserve_port ? tavd_services.pci_reserve_port(&udp_fd, &udp_error) : -1;
  ::umask(022);
  // Kept for env_set, which runs once the options are parsed and the directories made.
  int ffdc_rc = fc_init_1(0);
  ::setenv("LC__FASTMSG", "false", 1);
  cu_prepare_locale_1();
  std::setlocale(LC_ALL, "");
  cat_open_cat();
  log_entry(TAVD_EL_STARTED, TAVD_HERE, {});
  init_locale_info();
  // The default has to be set before the options are parsed, or it would overwrite the name given
  // with T.
  peer_group_name = "tav_peers";
  parse_options(argc, argv);
  mk_mc_dirs();
  log_open_default();
  rename_core_trace_files();
  env_set(ffdc_rc);
  init_misc();
  trace_struct_sizes();
  if (::getuid() != 0) {
    log_entry(TAVD_EL_USER_ID, TAVD_HERE, {static_cast<int>(::getuid())});
    tavd_exit(1);
  }
  // With a real user id of 0 the effective one can still differ, for example through a set-user-ID
  // program file, so it is set back to root before the steps below.
  if (::geteuid() != 0 && ::seteuid(0) != 0) {
    log_syscall_err(TAVD_HERE, "seteuid", errno);
    tavd_exit(1);
  }
  env_load();
  // Comes before the first add_read_select, both for the reserved port here and for the signal
  // pipe in init_signals.
  init_dispatch_tables();
  if (udp_rc == 0) {
    pci_reserved_udp_soc = udp_fd;
    if (tavd_services.pci_data_sink)
      add_read_select(udp_fd, tavd_services.pci_data_sink, static_cast<std::uintptr_t>(udp_fd));
  } else if (udp_rc > 0) {
    reserve_result(udp_rc, udp_error);
  }
  daemonize();
  set_core_signals();
  // Blocks the caught signals before security is enabled: a thread inherits the mask of the one
  // that creates it, so threads started from here on have them blocked as well.
  init_signals();
  dsec_enable_security();
  if ((tavd_flags & TAVD_F_PEER_DOMAIN) && tavd_services.dcfg_init_sr_domain) tavd_services.dcfg_init_sr_domain();
  if ((tavd_flags & TAVD_F_MGMT_CP) && tavd_services.dcfg_init_dd_domain) tavd_services.dcfg_init_dd_domain();
  if ((tavd_flags & TAVD_F_MANAGED) && tavd_services.dcfg_init_mn_domain) tavd_services.dcfg_init_mn_domain();
  if (tavd_services.load_cdefs) tavd_services.load_cdefs(0);
  if ((tavd_flags & TAVD_F_PEER_DOMAIN) && tavd_services.gsi_init_cohort) {
    tavd_services.gsi_init_cohort();
  } else {
    // Without a cohort to start, the periodic check is begun here. The statistics are taken once
    // now because the callback first runs a full interval later.
    get_utilization_stats();
    sched_action(sa_responsiveness_cb, 0, kResponsivenessInterval);
  }
  if ((tavd_flags & (TAVD_F_MGMT_CP | TAVD_F_MANAGED)) && tavd_services.pci_init_prm_DM) tavd_services.pci_init_prm_DM();
  // Comes after the domains and class definitions are set up, so that the first client served by
  // the loop finds them in place.
  open_comm_interfaces();
  ctrl_loop();
}

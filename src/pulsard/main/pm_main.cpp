// The topology daemon's start-up sequence, ending in the protocol's main loop.
#include <sys/resource.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "dae/dae.h"
#include "platform/deadman/vizad.h"
#include "pulsard/admin/adapter_admin.h"
#include "pulsard/admin/forced_down.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_threads.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "pulsard/membership/exit_path.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/engine_refresh.h"
#include "pulsard/main/heartbeat_thread_hooks.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/refresh/refresh_lock.h"
#include "pulsard/main/signing_glue.h"
#include "pulsard/services/halt_action.h"
#include "pulsard/signing/packet_signing.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/config/machines_list_reader.h"
#include "pulsard/config/startup_environment.h"
#include "pulsard/config/startup_options.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/logging_thread.h"
#include "pulsard/log/message_catalog.h"
#include "pulsard/main/controller_requests.h"
#include "pulsard/main/daemon_input.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/engine_hooks.h"
#include "pulsard/main/engine_interfaces.h"
#include "pulsard/main/engine_log.h"
#include "pulsard/main/engine_modules.h"
#include "pulsard/main/network_install.h"
#include "pulsard/main/prologue_snapshot.h"
#include "pulsard/membership/select_wrapper.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/services/controller_link.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/main_thread_watch.h"
#include "pulsard/services/memory_pinning.h"
#include "pulsard/services/resource_use.h"
#include "pulsard/services/scheduling.h"
#include "pulsard/services/signals.h"
#include "pulsard/services/thread_setup.h"
#include "pulsard/services/thread_table.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/fatal.h"
#include "hb_common/util/message_levels.h"

namespace {

constexpr const char* kVersion = "1.8.1.50";
pulsar_daemon* g_daemon = nullptr;

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

long current_offset_for_log() {
  // The engine's offset is the main thread's; other threads print 0.
  if (g_daemon && g_daemon->engine && am_i_the_main_thread()) return g_daemon->engine->current_offset();
  return 0;
}
int offset_source() { return static_cast<int>(current_offset_for_log()); }

// The machines list and the nodes of each network, two to a line; the caller holds
// the refresh lock. The node addresses are the configured ones (the published copy
// of the protocol state leaves the node tables out: a copy of every network's nodes
// each main-loop round would cost more than the prologue is worth).
void write_node_lists(pulsar_daemon& d) {
  const long o = 0;
  pulsar_imsg(586, prog(), o, d.reader.machlist.c_str());
  for (int n = 0; n < d.config.offsets_in_use; ++n) {
    const std::vector<adapter_config_t>& nodes = d.config.configuration.on_offset(n);
    if (nodes.empty()) continue;
    pulsar_imsg(767, prog(), static_cast<long>(n), d.config.netname[n]);
    if (!message_is_logged(590, print_info_level.load(std::memory_order_relaxed))) continue;
    pulsar_imsg(590, prog(), static_cast<long>(n), static_cast<long>(n));
    std::string line;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      in_addr x;
      x.s_addr = nodes[k].addr;
      char entry[64];
      std::snprintf(entry, sizeof entry, " %3d %-10s %-16s ", static_cast<int>(nodes[k].node_number), nodes[k].type,
                    inet_ntoa(x));
      line += entry;
      if (k % 2 == 1 || k + 1 == nodes.size()) {
        line += '\n';
        // The same path as the numbered lines around it, so the order holds.
        if (should_send_log_message_to_sh_Q()) {
          (void)enqueue_msg_in_shared_queue(line.c_str(), 1);  // a refused line is counted as lost there
        } else {
          serv_log_write(line.c_str(), 1);
        }
        line.clear();
      }
    }
  }
}

// The daemon part of a service-log prologue. It may run on the logging thread while
// the main thread runs the protocol: settings fixed at start-up are read as they are,
// the configuration under the refresh lock, the protocol state from a published copy.
void prologue_part() {
  pulsar_daemon* d = g_daemon;
  if (d == nullptr) return;
  // A refresh rewrites the configuration; read it under the refresh lock.
  refresh_reader_guard guard;
  const long o = 0;
  pulsar_imsg(597, prog(), o, static_cast<long>(d->startup.HB_SOCKET));
  pulsar_imsg(598, prog(), o, d->startup.SERVER_SOCK_FNAME.c_str());
  pulsar_imsg(599, prog(), o, 2049L);
  pulsar_imsg(600, prog(), o, static_cast<long>(PACKET_MAX_SIZE), static_cast<long>(PACKET_HEADER_SIZE),
              static_cast<long>(PACKET_MAX_BODY));
  pulsar_imsg(601, prog(), o, d->startup.background_flag ? 1L : 0L);
  write_node_lists(*d);
  // The adapters, groups and intervals are the main thread's state: read there
  // directly, elsewhere from the copy the main thread publishes every round.
  std::unique_ptr<prologue_snapshot> state;
  if (am_i_the_main_thread() && d->engine) {
    state = std::make_unique<prologue_snapshot>();
    fill_prologue_snapshot(*d->engine, *state);
  } else {
    state = published_prologue_snapshot();
  }
  if (state) {
    write_prologue_state(*state);
  } else {
    pulsar_imsg(916, prog());
  }
}

void create_child(pulsar_daemon& d) {
  pid_t pid = ::fork();
  if (pid < 0) {
    print_error("create_child", 7, prog(), log_current_offset());
    std::exit(1);
  }
  if (pid > 0) ::_exit(0);
  ::setsid();
  if (::chdir(d.startup.RUNDIR.c_str()) != 0) {
    // Stays where it is; the run directory was reported at start-up.
  }
}

// Lines of the client sockets and the client monitor into the daemon's logs.
void client_log_sink(ClientLogType type, int message, const char* text, const msg_args& args) {
  std::string t = text ? text : "";
  if (t.empty() || t.back() != '\n') t += '\n';
  switch (type) {
    case ClientLogType::kError: print_error_args("client", message, log_current_offset(), t.c_str(), args); break;
    case ClientLogType::kInfo: print_imsg_text(message, log_current_offset(), t.c_str()); break;
    case ClientLogType::kTrace:
      if (print_info_level.load(std::memory_order_relaxed) >= LONG_INFO || print_info_flag.load())
        print_trace_text("client", t.c_str());
      break;
  }
}

// 19: the daemon's UDP socket or its heartbeating thread could not be set up. The
// socket calls end the daemon with code 1, the thread with code 8.
[[noreturn]] void report_rsock_failure(Hb_Rsock& rsock, int port) {
  Hb_FFDC_Id fid;
  int e = static_cast<int>(rsock.Error());
  const char* option = nullptr;
  const char* reason = nullptr;
  switch (rsock.failed_step()) {
    case RsockStartStep::kSocket:
    case RsockStartStep::kNone:
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_RSOCK_ER, 1, fid, nullptr,
                          {{60, "Function socket failed"}, {4, &e}, {4, &port}});
      print_error("Hb_Rsock", 40, prog(), log_current_offset(), fid);
      std::exit(1);
    case RsockStartStep::kSendBufferSize:
      option = "SO_SNDBUF";
      reason = "Function getsockopt with option SO_SNDBUF failed";
      break;
    case RsockStartStep::kReceiveBufferSize:
      option = "SO_RCVBUF";
      reason = "Function getsockopt with option SO_RCVBUF failed";
      break;
    case RsockStartStep::kBroadcast:
      option = "SO_BROADCAST";
      reason = "Function setsockopt with option SO_BROADCAST failed";
      break;
    case RsockStartStep::kThreadAttributes:
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_THATTR_ER, 1, fid, nullptr, {{40, "Heartbeating thread"}});
      print_error("Hb_Rsock", 150, prog(), log_current_offset(), fid);
      std::exit(8);
    case RsockStartStep::kThreadCreate:
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_THCREATE_ER, 1, fid, nullptr, {{40, "Heartbeating thread"}});
      print_error("Hb_Rsock", 151, prog(), log_current_offset(), fid);
      std::exit(8);
  }
  print_errlog_fields(__FILE__, __LINE__, kVersion, TS_RSOCK_ER, 1, fid, nullptr, {{60, reason}, {4, &e}, {4, &port}});
  print_error("Hb_Rsock", 41, prog(), log_current_offset(), option, "Remote", fid);
  std::exit(1);
}

// 19 (clients): the listening socket at SERVER_SOCK_FNAME with its accept thread.
void start_client_listener(pulsar_daemon& d) {
  set_client_log_sink(client_log_sink);
  set_client_thread_hooks([](int kind) { thread_tunable_init(kind); },
                          [] { (void)pulsar_ttab_del(pthread_self(), 1); });
  ListenerOptions lo;
  lo.path = d.startup.SERVER_SOCK_FNAME;
  lo.wake = &selectCounter;
  lo.connection_threads_failed = [](bool attributes, int error) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, attributes ? TS_THATTR_ER : TS_THCREATE_ER, 1, fid, nullptr,
                        {{40, "Client connection thread"}, {4, &error}});
    print_error("Hb_Csock", attributes ? 150 : 151, prog(), log_current_offset(), fid);
  };
  ListenerError err;
  std::unique_ptr<Hb_Lsock> l = Hb_Lsock::create(lo, err);
  if (!l) {
    int tmpl = err.message == 150 ? TS_THATTR_ER : err.message == 151 ? TS_THCREATE_ER : TS_LSOCK_ER;
    Hb_FFDC_Id fid;
    std::string what = std::string("Client socket ") + lo.path + ": " +
                       (err.step == ListenerStep::kSocketFile ? socket_file_step_text(err.file_step) : std::strerror(err.error));
    print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, fid, nullptr, {{60, what.c_str()}, {4, &err.error}});
    switch (err.message) {
      case 28:
      case 41: print_error("pm_main", err.message, prog(), log_current_offset(), "SO_SNDBUF", "Local", fid); break;
      case 29:
        print_error("pm_main", 29, prog(), log_current_offset(), static_cast<long>(err.sock), lo.path.c_str(), fid);
        break;
      default: print_error("pm_main", err.message > 0 ? err.message : 27, prog(), log_current_offset(), fid); break;
    }
    ccst_printf("pm_main", "%s\n", what.c_str());
    // The accept thread's failures end the daemon as those of its other threads do.
    std::exit(err.message == 150 || err.message == 151 ? 8 : 1);
  }
  d.clients->monitor().attach_listener(std::move(l));
}

// 19 (the rest): the published node connectivity table and the security status,
// both keyed on the client socket's path.
void start_shared_memory(pulsar_daemon& d) {
  NctShmSetup setup;
  // Segment 1 names the network offsets per node of the table's rows.
  d.nct_shm = NctSharedMemory::create(d.startup.SERVER_SOCK_FNAME, static_cast<int>(d.engine->offsets()), setup);
  pulsar_imsg(684, prog(), log_current_offset(), d.startup.SERVER_SOCK_FNAME.c_str());
  if (setup.key1 != -1) pulsar_imsg(685, prog(), log_current_offset(), "1", static_cast<unsigned>(setup.key1));
  if (setup.key2 != -1) pulsar_imsg(685, prog(), log_current_offset(), "2", static_cast<unsigned>(setup.key2));
  if (setup.sem_key != -1) pulsar_imsg(686, prog(), log_current_offset(), static_cast<unsigned>(setup.sem_key));
  if (!d.nct_shm) {
    NctShmFailure f = describe_nct_shm_failure(setup);
    Hb_FFDC_Id fid;
    int tmpl = errlog_template_by_label(f.template_name);
    int key = static_cast<int>(setup.key), e = setup.err_no, id = setup.shm_id, size = static_cast<int>(setup.size);
    switch (setup.error) {
      case NctShmSetupError::kKey1:
      case NctShmSetupError::kKey2:
      case NctShmSetupError::kSemKey:
        print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, fid, nullptr,
                            {{40, d.startup.SERVER_SOCK_FNAME.c_str()}});
        break;
      case NctShmSetupError::kAttach1:
      case NctShmSetupError::kAttach2:
        print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, fid, nullptr, {{4, &id}, {4, &size}});
        break;
      case NctShmSetupError::kSemGet:
      case NctShmSetupError::kSemInit:
        print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, fid, nullptr, {{4, &key}, {4, &e}});
        break;
      default:
        print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl >= 0 ? tmpl : TS_SHMGET_ER, 1, fid, nullptr,
                            {{4, &key}, {4, &size}});
        break;
    }
    char text[256];
    std::snprintf(text, sizeof text, f.text.c_str(), fid);
    print_error_text("initialize_communications", f.catalog, log_current_offset(), text);
    std::exit(8);
  }
  d.connectivity->configure(d.nct_shm.get());
  // 17: the own node counts as reachable from the start.
  d.connectivity->reachability().compute_node_reachability();
  pulsar_pin_set_keep_warm_action([] {
    if (pulsar_daemon* dd = the_daemon(); dd && dd->connectivity && dd->connectivity->nct()) dd->connectivity->nct()->keep_warm();
  });
  (void)d.signing->secInitSharedMem(d.startup.SERVER_SOCK_FNAME);
}

}  // namespace

pulsar_daemon* the_daemon() { return g_daemon; }
void set_the_daemon(pulsar_daemon* d) { g_daemon = d; }

void pm_main(int argc, char** argv) {
  auto* d = new pulsar_daemon();
  set_the_daemon(d);
  pulsar_startup& s = d->startup;

  // 1. Locale, first resource sample, program name.
  std::setlocale(LC_ALL, "");
  resource_use_total.last_update = {0, 0};
  collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, false, false);
  s.progname = program_basename(argc > 0 ? argv[0] : nullptr);
  pulsar_log_ctx().progname = s.progname;

  // 2. Dead man switch library and message levels.
  (void)vizad_init();
  print_level_init();
  main_thread_blocked_init_debug();

  // 3. Core files as large as files may be.
  rlimit fsize{};
  if (getrlimit(RLIMIT_FSIZE, &fsize) == 0) {
    rlimit core{fsize.rlim_cur, fsize.rlim_cur};
    (void)setrlimit(RLIMIT_CORE, &core);
  }

  // A command-line error is found at step 8, after the daemon library has left a
  // shell that started the daemon with status 0: that shell would take a start
  // that cannot succeed for a good one. Such a start stays with its shell (the
  // library is not asked to leave it), so that step 8's usage, error-log entry and
  // status 2 reach both the logs and the shell, the usage on standard error while
  // it still is the shell's.
  const bool shell_usage_error = daemon_init_leaves_the_caller() && command_line_has_errors(argc, argv);
  if (shell_usage_error)
    std::fprintf(stderr, getmsg_pulsar_daemon_def(687), s.progname.c_str(), 0L, argc > 0 ? argv[0] : "pulsard");

  // 4. The controller; back to the working directory afterwards.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  controller_hooks ch;
  ch.stop = [] { pulsar_exit(kControllerStopCode); };
  ch.refresh = daemon_refresh_handler;
  ch.status = opctl_status;
  ch.other = opctl_other_req;
  if (!shell_usage_error) daemon_init(&d->OPCTL_socket, &d->under_controller, std::move(ch));
  if (!cwd.empty()) std::filesystem::current_path(cwd, ec);
  // The daemon library leaves umask 0: the daemon's files are not writable by others.
  ::umask(022);

  // 5. Signals.
  signal_init();

  // 7. Environment and logs.
  read_identity_environment(s);
  pulsar_log_ctx().group_name = s.group_name;
  pulsar_log_ctx().spname = s.spname;
  pulsar_log_ctx().service_name = s.group_name;
  if (log_open(s.group_name.c_str(), s.spname_given, s.spname.c_str(), pulsar_message_locale().c_str()) != 0)
    std::exit(1);
  set_log_current_offset_source(offset_source);
  set_pulsar_fatal_report(pulsar_assert_errlog);
  set_hardware_address_source(get_hardware_address);
  Hb_Select::set_reporter([](int catalog, const char*) { print_error("Hb_Select::Error", catalog, prog(), log_current_offset()); });
  Hb_Select::set_call_reporter([](const char* file, long line, const char* call, long result, long error) {
    pulsar_imsg(739, prog(), log_current_offset(), file, line, call, result, error);
  });
  if (int rc = read_environment(s)) std::exit(rc);
  pulsar_log_ctx().rundir = s.RUNDIR;
  if (std::filesystem::current_path(ec) != std::filesystem::path(s.RUNDIR)) (void)::chdir(s.RUNDIR.c_str());

  // 8. Command line.
  if (get_command_line_arguments(argc, argv, s) > 0 || shell_usage_error) {
    report_command_line_usage(argc > 0 ? argv[0] : "pulsard");
    std::exit(2);
  }

  // 10, 11. Start-up lines, thread table.
  pulsar_imsg(599, prog(), log_current_offset(), 2049L);
  pulsar_imsg(600, prog(), log_current_offset(), static_cast<long>(PACKET_MAX_SIZE),
              static_cast<long>(PACKET_HEADER_SIZE), static_cast<long>(PACKET_MAX_BODY));
  pulsar_imsg(601, prog(), log_current_offset(), s.background_flag ? 1L : 0L);
  pulsar_ttab_init();
  pulsar_sched_init();

  // 12. The machines list.
  d->reader.unlink_flag = s.unlink_flag;
  d->reader.my_node_number = s.my_node_number;
  machines_reader_hooks first_read;
  // A security state the list could not give ends the daemon through its orderly exit.
  first_read.exit_daemon = [](int code) { pulsar_exit(code); };
  if (int rc = read_machines(0, d->config, d->reader, first_read)) std::exit(rc);
  if (d->config.tunables.log_length > 0) max_log_length = d->config.tunables.log_length;

  // The local interfaces, which also tell this node's number when -n gave none.
  if (int rc = get_adapter_information()) std::exit(rc);
  d->reader.my_node_number = find_my_node_number(*d);

  // 17. Without a node number the daemon cannot take part.
  if (d->reader.my_node_number < 0) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NODENUM_ER, 1, fid, nullptr, {});
    print_error("pm_main", 15, prog(), log_current_offset(), fid);
    std::exit(5);
  }

  // 23, moved: the background fork comes before any thread exists (threads do not
  // survive a fork).
  if (s.background_flag) create_child(*d);

  // Packet signing, as the list asks (its key file from the environment).
  d->signing_hooks = std::make_unique<daemon_signing_hooks>();
  PacketSigning::Options so;
  so.realm = static_cast<tsRealm>(static_cast<int>(d->reader.tsRealm));
  d->signing = std::make_unique<PacketSigning>(d->signing_hooks.get(), so);
  (void)d->signing->secStatus(false, d->config.security_state != 0);

  // 13. The engine and its networks, under the connectivity layer.
  d->store = std::make_unique<HeartbeatStore>(d->signing->sig_overhead());
  d->log = std::make_unique<engine_log>();
  d->hooks = std::make_unique<engine_hooks>(*d);
  d->modules = std::make_unique<engine_modules>(*d);
  d->interfaces = std::make_unique<engine_interfaces>(*d);
  d->mon_adapters = std::make_unique<mon_adapters_class>();
  d->clients = std::make_unique<daemon_clients>(*d);
  ConnectivitySettings cs;
  cs.commit_fragment_size = s.commit_fragment_size;
  cs.routing = DaemonRoutingPolicy::from_services();
  if (cs.routing.ports().empty())
    print_error_text("pm_main", 0, log_current_offset(),
                     "The services database has no UDP port for \"tav\": routed messages will be refused.\n");
  d->connectivity = std::make_unique<ConnectivityLayer>(d->hooks.get(), d->clients.get(), d->log.get(), cs);
  EngineSettings es;
  es.realm = static_cast<tsRealm>(static_cast<int>(d->reader.tsRealm));
  es.interop_enabled = d->reader.interop_enabled != 0;
  es.machinesId = static_cast<std::uint32_t>(d->reader.machinesId);
  es.machinesInst = static_cast<std::uint32_t>(d->config.newInstance);
  es.my_node_number = d->reader.my_node_number;
  es.default_fibrillate = s.FIBRILLATE;
  es.Tunstable_interval_global = s.Tunstable_interval_global;
  es.cycle_mod = s.cycle_mod;
  es.group_name = s.group_name;
  es.enable_death_trace = std::getenv("HB_ENABLE_DEATH_TR") != nullptr;
  // A peer of another configuration instance makes this node fetch and refresh its own.
  es.spawn_refresh_command = true;
  EngineWiring w;
  w.clock = &d->clock;
  w.modules = d->modules.get();
  w.log = d->log.get();
  w.hooks = d->connectivity.get();
  w.adapters = d->mon_adapters.get();
  w.interfaces = d->interfaces.get();
  w.signer = d->signing.get();
  w.fragmenter = &d->connectivity->fragmenter();
  w.heartbeat_store = d->store.get();
  d->engine = std::make_unique<ProtocolEngine>(w, es);
  // The node membership starts unstable, and its default period runs from the start.
  d->engine->simulated_death().Tdefault_node_unstable = d->clock.monotonic_now();
  d->connectivity->attach(*d->engine);
  d->reader.machinesInst = d->config.newInstance;
  nim_control_init(d->modules.get());
  install_networks(*d);
  build_client_adapter_table(*d);

  // 11. The client interface and adapter administration.
  d->clients->start_monitor();
  d->admin = std::make_unique<AdapterAdmin>(*d->engine, *d->mon_adapters, *d->connectivity, *d->clients, d->clock);
  set_assert_ffdc_id_sender([](const char* id) {
    if (pulsar_daemon* dd = the_daemon(); dd && dd->clients && dd->clients->started())
      dd->clients->monitor().send_FFDC_id_messages(id);
  });
  set_haltOS_exit([](int code) { pulsar_exit(code); });

  // The configuration refresh takes the first list as the one in force.
  start_configuration_refresh(*d);

  // 20. Service addresses left on the adapters (address-takeover realm), then the
  // interface facts.
  if (d->reader.tsRealm == realm::TELVO) {
    forced_down_context fd{*d->engine, *d->mon_adapters, d->reader.my_node_number, d->config.tunables.telvo_version,
                           [dd = d](int o) { return std::string(o >= 0 && o < kMaxNetworks ? dd->config.netname[o] : ""); },
                           [dd = d](int o) -> const GSid_array& { return dd->config.service_list[o]; }};
    force_down_implementation(fd);
  }
  // The table read above for the node number lacks the non-IP networks' adapters,
  // which it lists once their networks are installed.
  if (!nonip_adapters(*d).empty()) reread_local_interfaces_or_exit(*d);
  set_adapter_information(*d->interfaces);

  // Memory pinning and the fixed priority the list asks for (before the threads).
  pulsar_pin_init(&d->engine->timers());
  pulsar_sched_setprio(d->config.tunables.fixed_priority > 0 ? d->config.tunables.fixed_priority : -1);
  pulsar_pinning(d->config.tunables.pinRequest);

  // 14, 15. Dead man switch on request; the main thread's own set-up.
  if (s.opt_deadManSwitch && deadman.load() == 0) (void)pulsar_vizad_open(false, d->reader.tsRealm);
  thread_tunable_init(kThreadMain);

  // 19. The daemon's UDP socket and its heartbeating thread.
  d->rsock = std::make_unique<Hb_Rsock>(s.HB_SOCKET, *d->store, d->engine->main_thread_alive_counter(),
                                       daemon_heartbeat_thread_hooks(*d->signing));
  {
    unsigned slowest = 0;
    for (int o = 0; o < kMaxOffsets; ++o) {
      const server_state& st = d->engine->state(o);
      if (!st.in_use) continue;
      unsigned t = static_cast<unsigned>(2 * st.Thbeat_send_interval.tv_sec * st.FIBRILLATE +
                                         (2 * st.Thbeat_send_interval.tv_usec * st.FIBRILLATE) / 1000000);
      if (t > slowest) slowest = t;
    }
    d->rsock->set_slowest_adapter_death_interval(slowest);
    apply_dms_trip_period();
  }
  if (!d->rsock->start()) report_rsock_failure(*d->rsock, s.HB_SOCKET);
  pulsar_imsg(621, prog(), log_current_offset(), static_cast<long>(d->rsock->send_buffer_size()));
  pulsar_imsg(622, prog(), log_current_offset(), static_cast<long>(d->rsock->receive_buffer_size()));
  start_client_listener(*d);
  start_shared_memory(*d);

  // 22. Clients may connect.
  if (d->clients->monitor().listener()->Listen() != Hb_Success) {
    Hb_FFDC_Id lfid;
    int e = d->clients->monitor().listener()->last_error().error;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_LSOCK_ER, 1, lfid, nullptr,
                        {{60, "Cannot listen on the client socket"}, {4, &e}});
    print_error("pm_main", 35, prog(), log_current_offset(), static_cast<long>(e), lfid);
    std::exit(1);
  }

  // 24. Signals: the signal thread records them and wakes the main loop, which leaves
  // through the orderly exit. When the main thread has not left in time, the signal
  // ends the daemon as a signal handler would: logs written directly, the dead man
  // switch closed (or kept armed and the machine halted under the domain manager),
  // 602, status 1.
  const SignalThreadStart sig_start = start_signal_thread(
      [] { selectCounter.incrementCount(); },
      [](int sig) {
        logging_thread_on = 0;
        pulsar_daemon* dd = the_daemon();
        bool halt = false;
        if (dms_engaged.load()) {
          if (dd && dd->reader.tsRealm == realm::CLUSTER && dd->reader.tsEnvironment == Environment::DOMAINMGR) {
            ccst_printf("sig_async_handler", "Exit while DMS is engaged. Will shutdown the machine upon exit.\n");
            halt = true;
          } else {
            pulsar_vizad_disarm_close();
          }
        }
        print_imsg(602, prog(), 0L, static_cast<long>(sig));
        if (halt) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const int mode = haltOS_set_mode(-1);
          if (mode == 1 || mode == 2) std::this_thread::sleep_for(std::chrono::seconds(1));
          haltOS();
        }
      });
  // Without the signal thread the exit signals stay blocked: a daemon that went on
  // could not be stopped but by SIGKILL.
  if (sig_start != SignalThreadStart::kStarted) {
    Hb_FFDC_Id sfid;
    const bool attributes = sig_start == SignalThreadStart::kAttributes;
    print_errlog_fields(__FILE__, __LINE__, kVersion, attributes ? TS_THATTR_ER : TS_THCREATE_ER, 1, sfid, nullptr,
                        {{40, "Signal handler thread"}});
    print_error("pm_main", attributes ? 150 : 151, prog(), log_current_offset(), sfid);
    std::exit(8);
  }

  // 25. The start entry.
  Hb_FFDC_Id fid;
  std::string user = user_log_path();
  print_errlog_fields(__FILE__, __LINE__, kVersion, TS_START_ST, 2, fid, nullptr,
                      {{10, d->OPCTL_socket >= 0 ? "OPCTL" : "shell"}, {45, user.c_str()}, {45, s.RUNDIR.c_str()}});
  d->start_ffdc_id = fid;

  // 26. The logging thread.
  set_log_thread_setup([](int kind) { thread_tunable_init(kind); });
  set_log_thread_teardown([] { (void)pulsar_ttab_del(pthread_self(), 1); });
  publish_prologue_snapshot(*d->engine);
  set_service_prologue_part(prologue_part);
  log_thread_init();

  // 27. The main loop: the modules start, every local adapter begins disabled.
  d->input = std::make_unique<daemon_input>();
  d->engine->start_main_loop();
  nim_security_refresh_hb_timer_fct(nullptr);
  d->engine->dispatch_loop_3p(*d->input);
  pulsar_exit(0);
}

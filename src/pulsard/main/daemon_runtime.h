// The topology daemon assembled: start-up settings, the configuration read from the
// machines list, the protocol engine and the services it reaches the world through
// (interface modules, logs, error log, controller, local interfaces, the heartbeating
// thread's UDP socket, local clients, connectivity, signing, adapter administration).
//
// One instance per process, made by pm_main on the main thread and never destroyed
// (the process ends through the orderly exit). Everything in it belongs to the main
// thread, except what the heartbeating thread reads through the heartbeat store.
#pragma once

#include <memory>
#include <string>

#include "pulsard/config/machines_config.h"
#include "pulsard/config/startup_settings.h"
#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/membership/protocol_clock.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/udp_socket.h"

class engine_log;
class engine_hooks;
class engine_modules;
class engine_interfaces;
class daemon_input;
class daemon_clients;
class daemon_signing_hooks;
class mon_adapters_class;
class AdapterAdmin;
class ConnectivityLayer;
class NctSharedMemory;
class PacketSigning;
class ConfigurationRefresh;
class engine_refresh_services;

struct pulsar_daemon {
  pulsar_startup startup;
  machines_config config;
  machines_reader_state reader;
  int OPCTL_socket = -1;
  int under_controller = 0;
  std::string start_ffdc_id;

  SystemClock clock;
  std::unique_ptr<HeartbeatStore> store;
  std::unique_ptr<engine_log> log;
  std::unique_ptr<engine_hooks> hooks;
  std::unique_ptr<engine_modules> modules;
  std::unique_ptr<engine_interfaces> interfaces;
  std::unique_ptr<mon_adapters_class> mon_adapters;   // the client adapter table
  std::unique_ptr<daemon_signing_hooks> signing_hooks;
  std::unique_ptr<PacketSigning> signing;             // packet signing
  std::unique_ptr<ConnectivityLayer> connectivity;    // the engine's hooks, over `hooks`
  std::unique_ptr<ProtocolEngine> engine;
  std::unique_ptr<daemon_clients> clients;            // local clients
  std::unique_ptr<AdapterAdmin> admin;                // adapter administration
  std::unique_ptr<NctSharedMemory> nct_shm;           // the published routes
  std::unique_ptr<Hb_Rsock> rsock;
  std::unique_ptr<daemon_input> input;
  std::unique_ptr<engine_refresh_services> refresh_services;
  std::unique_ptr<ConfigurationRefresh> refresh;  // the configuration refresh
};

// The process's daemon (null before pm_main made it).
pulsar_daemon* the_daemon();
void set_the_daemon(pulsar_daemon* d);

// The start-up sequence and the main loop; never returns.
[[noreturn]] void pm_main(int argc, char** argv);

// The orderly exit (code: a signal number, 64 for a controller stop, or a negative
// internal code): adapters disabled, modules stopped, dead man switch closed (or left
// armed to halt the machine), the exit written to the logs and the error log, then the
// process ends with 255 for a positive code and the code itself otherwise. Main thread.
[[noreturn]] void pulsar_exit(int code);

// The status report into the controller reply (long: the human-readable form).
void opctl_status(bool long_form);

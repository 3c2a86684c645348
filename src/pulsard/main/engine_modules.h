// The meeting point of the protocol engine and interface-module control.
//
// As the engine's module port it finds the module control open on a local adapter's
// address and queues the command there; as module control's view of the daemon it
// answers from the engine's per-network records and the configuration, and hands the
// modules' reports (adapter up and down, dead neighbour, received packets) to the
// engine. Main thread only.
#pragma once

#include "pulsard/membership/module_port.h"
#include "pulsard/nim/nim_daemon_hooks.h"

// A declaration is enough here, because the class only holds a reference to the daemon and never
// looks inside it in this header.
struct pulsar_daemon;

// One object serves both directions, so the engine and module control reach the same daemon
// through the same reference. The class declares no state of its own besides that reference:
// whatever the setters below change is kept elsewhere.
class engine_modules final : public ModulePort, public nim_daemon_hooks {
 public:
  // Only binds the reference and touches nothing in the daemon, which must outlive this object.
  explicit engine_modules(pulsar_daemon& d) : d_(d) {}

  // --- ModulePort ---
  bool send_msg(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size,
                std::uint32_t to_address) override;
  void start_hb(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size, std::uint32_t to_address,
                timeval interval) override;
  // The local address alone selects the heartbeat to stop. The destination given to start_hb is
  // not needed again.
  void stop_hb(std::uint32_t local_address) override;
  void start_monitor(std::uint32_t local_address, std::uint32_t upstream_address, const GSgid_t& group,
                     timeval check_interval, int sensitivity, std::uint32_t machinesInst) override;
  void stop_monitor(std::uint32_t local_address) override;
  bool cancel_disable_timer(std::uint32_t local_address) override;
  bool is_open(std::uint32_t local_address) override;
  // Starting and reopening name the adapter by network offset, while closing and the message
  // commands name it by local address. Don't pass one for the other: both are plain integers and
  // the compiler accepts the mix.
  void start_module(int offset) override;
  void close_module(std::uint32_t local_address) override;
  void reopen_module(int offset) override;

  // --- nim_daemon_hooks ---
  Timer& timers() override;
  timeval now() override;
  int hb_socket() override;
  std::uint32_t machines_inst() override;
  realm daemon_realm() override;
  bool sim_death_active() override;
  bool dms_armed() override;
  bool interop_enabled() override;
  bool in_grace_period() override;
  bool packet_signing_on() override;
  int offsets_in_use() override;
  int current_offset() override;
  void set_current_offset(int o) override;
  int udp_socket() override;
  bool offset_in_use(int o) override;
  bool is_non_ip(int o) override;
  std::uint32_t own_address(int o) override;
  std::string own_interface_name(int o) override;
  std::string own_device_name(int o) override;
  std::string network_name(int o) override;
  std::string configured_nim_path(int o) override;
  std::string configured_nim_parameters(int o) override;
  // Handed out by const reference, like nim_locals: the caller sees the live object, not a
  // snapshot, and cannot change it through this.
  const nim_adapter& nim_types() override;
  const nim_local_adapter& nim_locals() override;
  bool client_adapter_interface(std::uint32_t address, std::string& name) override;
  bool broadcast_enabled(int o) override;
  // Returned by value, so the caller's list does not follow later configuration changes.
  std::vector<std::uint32_t> ping_addresses(int o) override;
  bool single_configured_node(int o) override;
  GSid_t my_id(int o) override;
  GSgid_t my_gid(int o) override;
  GSid_t upstream_neighbor(int o) override;
  GSid_t downstream_neighbor(int o) override;
  int group_size(int o) override;
  timeval hb_send_interval(int o) override;
  timeval hb_rcv_interval(int o) override;
  int sensitivity(int o) override;
  int max_ptc_retry(int o) override;
  std::uint32_t broadcast_mask(int o) override;
  bool committing(int o) override;
  int quiesce_grace_count(int o) override;
  void set_adapter_state(int o, int state) override;
  bool adapter_enabled(int o) override;
  bool adapter_control(int o) override;
  bool send_receive_enabled(int o) override;
  // The two setters are one-way: through this interface adapter control can only be set and the
  // enabled flag only cleared.
  void set_adapter_control(int o) override;
  void clear_adapter_enabled(int o) override;
  int address_to_network_offset(std::uint32_t addr) override;
  void handle_enable_adapter(int o) override;
  void handle_disable_adapter(int o) override;
  void restart_heartbeat(int o) override;
  bool heartbeat_signature_passes(const std::uint8_t* bytes, std::size_t n) override;
  raw_delivery deliver_raw_packet(const std::uint8_t* bytes, std::size_t n, std::uint32_t source,
                                  bool check_only) override;
  void neighbour_reported_dead(int o) override;

 private:
  bool valid(int o) const;
  // Not owned.
  pulsar_daemon& d_;
};

// Adapter configuration messages: one group's configuration (each adapter's defined
// and current address) carried to the nodes outside the group, over the groups of the
// other networks, so that every node follows address moves (service addresses taken
// over by other adapters) on networks where it is not in the group.
//
// Every node that receives a configuration applies it to its own view of the network
// (unless it belongs to the sending group) and passes it on once; a cache of the last
// 100 message ids stops the flooding. Messages come only from configured adapters
// (the engine checks the source); an address that another adapter's record already
// holds, or a local adapter's address, is never taken. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/adapter_configuration_wire.h"
#include "pulsard/connectivity/connectivity_context.h"
#include "hb_common/util/byte_order.h"

inline constexpr int MAX_ACM_ID_CACHE = 100;

class AdapterConfigurationRelay {
 public:
  explicit AdapterConfigurationRelay(ConnectivityContext& ctx) : ctx_(ctx) {}

  static void build_adapter_configuration_msg(adapter_configuration_hdr& msg, const config_array& config,
                                              const GSgid_t& gid, std::uint32_t serial_number, version msgvers);
  // The state check's periodic message of the offset (its serial number already
  // counted up), and the one after a commit.
  void send_offset_configuration(int offset, version msgvers);
  // Records the id and passes the message to the other offsets' groups.
  void send_adapter_configuration_msg(const adapter_configuration_hdr& msg, version msgvers);
  // A received ADAPTER_CONFIGURATION (body in the sender's order).
  void handle_adapter_configuration_msg(int offset, const std::uint8_t* body, std::size_t len, version msgvers,
                                        ByteOrder order);
  // The broadcast form converted to host order for a mayor's relay.
  bool for_relay(const std::uint8_t* body, std::size_t len, version msgvers, ByteOrder order,
                 std::vector<std::uint8_t>& out);
  // True when the id was seen lately; records it either way.
  bool have_we_seen_this_adapter_configuration_msg(const GSgid_t& gid, std::uint32_t serial_number);

  unsigned long refused() const { return refused_; }

 private:
  struct acm_id_cache_entry {
    GSgid_t gid;
    std::uint32_t serial_number;
    int num_times_seen;
  };
  // Applies the configuration's entries; false when no offset holds its adapters.
  bool apply(const adapter_configuration_hdr& msg, const config_array& config, bool& changed);

  ConnectivityContext& ctx_;
  acm_id_cache_entry acm_id_array_[MAX_ACM_ID_CACHE] = {};
  int acm_id_next_entry_ = 0;
  unsigned long refused_ = 0;
};

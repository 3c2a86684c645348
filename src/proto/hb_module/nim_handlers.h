// Where a received module-protocol message is delivered.
//
// NIM_message::handle_incoming_message unpacks a message and calls one of these
// operations on the calling thread (the reader of the socket), with the message's
// version first. The modules override the commands (slots 0 to 10, 17 to 19), the daemon
// the responses (11 to 16); every base implementation does nothing. Pointers to
// records and addresses are valid for the call only; the owning pointers (nim_block,
// nim_addr_array) hand their blocks over to the handler. An operation may not call
// back into the message that delivers it.
#pragma once

#include "proto/hb_module/nim_alloc.h"
#include "proto/hb_module/nim_wire.h"

class NIM_message_handlers {
 public:
  virtual ~NIM_message_handlers() = default;

  // slot 0, HA_NIM_OPEN: the local adapter, the node's other local adapters to ping
  // and the remote adapters to ping (null arrays for counts of 0; a non-IP open
  // carries the device name and two empty arrays).
  virtual void open(nim_msg_version_t, const nim_adap_addr_union_t* /*local*/, int /*n_local*/,
                    nim_addr_array /*locals*/, int /*n_remote*/, nim_addr_array /*remotes*/,
                    const nim_open_data_t*) {}
  // slot 1, HA_NIM_CLOSE.
  virtual void close(nim_msg_version_t, const nim_adap_addr_union_t*) {}
  // slot 2, HA_NIM_START_HB: the heartbeat packet (null for length 0) and its
  // destination (the empty device name on a non-IP network).
  virtual void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* /*dest*/, int /*len*/, nim_block /*packet*/,
                       const nim_hb_send_info_t*) {}
  // slot 3, HA_NIM_STOP_HB.
  virtual void stop_hb(nim_msg_version_t, const nim_adap_addr_union_t*) {}
  // slot 4, HA_NIM_SEND_MSG: one daemon packet to send.
  virtual void send_msg(nim_msg_version_t, const nim_adap_addr_union_t* /*dest*/, int /*len*/, nim_block /*packet*/) {}
  // slot 5, HA_NIM_MONITOR_HB: the neighbour to watch.
  virtual void start_monitor(nim_msg_version_t, const nim_adap_addr_union_t*, const nim_hb_monitor_info_t*) {}
  // slot 6, HA_NIM_STOP_MONITOR.
  virtual void stop_monitor(nim_msg_version_t, const nim_adap_addr_union_t*) {}
  // slots 7 to 10.
  virtual void are_you_alive(nim_msg_version_t) {}
  virtual void exit(nim_msg_version_t) {}
  virtual void dms_start(nim_msg_version_t) {}
  virtual void dms_stop(nim_msg_version_t) {}

  // slot 11, HA_NIM_OPEN_RESPONSE: with the adapter's broadcast address (the empty
  // device name on a non-IP network).
  virtual void open_response(nim_msg_version_t, const nim_open_response_data_t*,
                             const nim_adap_addr_union_t* /*broadcast*/) {}
  // slot 12, HA_NIM_ADAPTER_STATUS.
  virtual void adapter_status(nim_msg_version_t, const nim_adapter_status_t*) {}
  // slot 13, HA_NIM_REMOTE_ADAPTER_STAT: the watched neighbour's state.
  virtual void remote_adapter_status(nim_msg_version_t, const nim_adap_addr_union_t*, const nim_adapter_status_t*) {}
  // slot 14, HA_NIM_INCOMING_MSG: a daemon packet received from source.
  virtual void incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t* /*source*/, int /*len*/,
                            nim_block /*packet*/) {}
  // slot 15, HA_NIM_I_AM_ALIVE.
  virtual void i_am_alive(nim_msg_version_t, const nim_statistics_t*, const nim_vendor_info_t*) {}
  // slot 16, HA_NIM_ERROR.
  virtual void nim_error(nim_msg_version_t, const nim_error_data_t*) {}

  // slots 17, 18: local orders inside a module, never reached from the wire.
  virtual void stop_heartbeating(nim_msg_version_t) {}
  virtual void stop_monitoring(nim_msg_version_t) {}

  // slot 19, HA_NIM_HB_VERIFIED: a heartbeat the module passed up, as it came from
  // source, that passed the daemon's signature check.
  virtual void heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t* /*source*/, int /*len*/,
                                  nim_block /*packet*/) {}
};

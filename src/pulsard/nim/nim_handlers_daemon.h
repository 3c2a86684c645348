// The daemon's handling of the interface modules' responses.
//
// The receive thread creates one handler object per message it reads and queues both;
// the main thread, in NIM_control::check_incoming_packets, unpacks the message into the
// handler's operations below and then deletes both. The handlers change the control's
// state (open response, local adapter down or misconfigured, neighbour dead), enable
// or disable the local adapter through the daemon, and hand received daemon packets to
// the protocol. Main thread only.
#pragma once

#include "proto/hb_module/nim_handlers.h"

class NIM_control;

class nim_handlers_daemon : public NIM_message_handlers {
 public:
  explicit nim_handlers_daemon(NIM_control* control) : nim_control_ptr(control) {}

  void open_response(nim_msg_version_t, const nim_open_response_data_t* resp,
                     const nim_adap_addr_union_t* bcast) override;
  void adapter_status(nim_msg_version_t, const nim_adapter_status_t* status) override;
  void remote_adapter_status(nim_msg_version_t, const nim_adap_addr_union_t* neighbour,
                             const nim_adapter_status_t* status) override;
  void incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t* source, int len, nim_block packet) override;
  void i_am_alive(nim_msg_version_t, const nim_statistics_t* stats, const nim_vendor_info_t* vendor) override;
  void nim_error(nim_msg_version_t, const nim_error_data_t* error) override;

 private:
  NIM_control* nim_control_ptr;  // not owned
};

// Names of reported statuses for log lines.
const char* nim_open_status_name(int status);
const char* nim_adapter_state_name(int state);


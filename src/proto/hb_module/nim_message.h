// One message of the daemon-to-module protocol, being built or taken apart.
//
// Writers (pack_*) start a new message and pack its body; send() writes it whole.
// read() takes one message off the socket and handle_incoming_message() unpacks it
// and calls the matching NIM_message_handlers operation. The status is sticky: once
// it is not NIM_MESSAGE_OK every later pack, unpack and send does nothing and
// returns it, so one object serves for one message. A packed message, header
// included, stays below the size given at construction (kNimMessageSize for every
// user of the protocol).
//
// Bytes from the socket are never trusted: lengths, counts and addresses are checked
// against what arrived before anything is allocated or copied, and a refused message
// reaches no handler. The object holds no lock; one thread uses it at a time.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_handlers.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/byte_order.h"

class NIM_message {
 public:
  // comm (may be null for messages only built or parsed in memory) and handlers (may
  // be null: nothing is delivered) must outlive the message; neither is owned. order
  // is the byte order of the wire; both ends of a socket use the host's own.
  NIM_message(NIM_comm* comm, int size, NIM_message_handlers* handlers, ByteOrder order = kHostOrder);
  ~NIM_message();
  NIM_message(const NIM_message&) = delete;
  NIM_message& operator=(const NIM_message&) = delete;

  // Daemon to module. Address arguments are the destination or neighbour; the
  // non-IP forms pack the empty device name where the message has no address.
  nim_message_stat_t pack_open_IPv4_cmd(nim_msg_version_t v, const sockaddr_in* local, int n_local,
                                        const sockaddr_in* locals, int n_remote, const sockaddr_in* remotes,
                                        const nim_open_data_t* data);
  nim_message_stat_t pack_open_nonIP_cmd(nim_msg_version_t v, const char* device, const nim_open_data_t* data);
  nim_message_stat_t pack_close_IPv4_cmd(nim_msg_version_t v, const sockaddr_in* addr);
  nim_message_stat_t pack_close_nonIP_cmd(nim_msg_version_t v, const char* device);
  nim_message_stat_t pack_start_hb_IPv4(nim_msg_version_t v, const sockaddr_in* dest, int len, const char* packet,
                                        const nim_hb_send_info_t* info);
  nim_message_stat_t pack_start_hb_nonIP(nim_msg_version_t v, int len, const char* packet,
                                         const nim_hb_send_info_t* info);
  nim_message_stat_t pack_stop_hb_IPv4(nim_msg_version_t v, const sockaddr_in* dest);
  nim_message_stat_t pack_stop_hb_nonIP(nim_msg_version_t v);
  nim_message_stat_t pack_msg_IPv4(nim_msg_version_t v, const sockaddr_in* dest, int len, const char* packet);
  nim_message_stat_t pack_msg_nonIP(nim_msg_version_t v, int len, const char* packet);
  nim_message_stat_t pack_start_monitor_IPv4(nim_msg_version_t v, const sockaddr_in* neighbour,
                                             const nim_hb_monitor_info_t* info);
  nim_message_stat_t pack_start_monitor_nonIP(nim_msg_version_t v, const nim_hb_monitor_info_t* info);
  nim_message_stat_t pack_stop_monitor_IPv4(nim_msg_version_t v, const sockaddr_in* neighbour);
  nim_message_stat_t pack_stop_monitor_nonIP(nim_msg_version_t v);
  nim_message_stat_t pack_are_you_alive(nim_msg_version_t v);
  nim_message_stat_t pack_exit(nim_msg_version_t v);
  nim_message_stat_t pack_dms_start(nim_msg_version_t v);
  nim_message_stat_t pack_dms_stop(nim_msg_version_t v);
  // The heartbeat as the module passed it up, with its source (IPv4 or device form
  // by source->addrtype; NIM_MESSAGE_PACK_INV_DATA for any other type).
  nim_message_stat_t pack_hb_verified(nim_msg_version_t v, const nim_adap_addr_union_t* source, int len,
                                      const char* packet);

  // Module to daemon.
  nim_message_stat_t pack_open_response_IPv4(nim_msg_version_t v, const nim_open_response_data_t* data,
                                             const sockaddr_in* broadcast);
  nim_message_stat_t pack_open_response_nonIP(nim_msg_version_t v, const nim_open_response_data_t* data);
  nim_message_stat_t pack_adapter_status(nim_msg_version_t v, const nim_adapter_status_t* status);
  nim_message_stat_t pack_remote_adapter_status(nim_msg_version_t v, const nim_adap_addr_union_t* neighbour,
                                                const nim_adapter_status_t* status);
  nim_message_stat_t pack_incoming_msg_IPv4(nim_msg_version_t v, const sockaddr_in* source, int len,
                                            const char* packet);
  nim_message_stat_t pack_incoming_msg_nonIP(nim_msg_version_t v, const char* device, int len, const char* packet);
  // Chooses the IPv4 or device form by source->addrtype; NIM_MESSAGE_PACK_INV_DATA
  // for any other type.
  nim_message_stat_t pack_incoming_msg(nim_msg_version_t v, const nim_adap_addr_union_t* source, int len,
                                       const char* packet);
  nim_message_stat_t pack_i_am_alive(nim_msg_version_t v, const nim_statistics_t* stats,
                                     const nim_vendor_info_t* vendor);
  nim_message_stat_t pack_nim_error(nim_msg_version_t v, const nim_error_data_t* error);

  // Writes header and body in one whole write: NIM_MESSAGE_EOF when the peer has
  // closed, NIM_MESSAGE_SEND_ERROR on another failure. Blocks until written; any
  // thread (writes of several threads do not interleave).
  nim_message_stat_t send();

  // Reads one message from the socket, blocking: NIM_MESSAGE_EOF when the peer closed
  // (also in the middle of a message), NIM_MESSAGE_RECEIVE_ERROR on a read error,
  // NIM_MESSAGE_RECEIVE_INV_DATA for a negative size and NIM_MESSAGE_MESSAGE_TOO_BIG
  // for a message beyond the maximum (its body is left unread: the connection is out
  // of step and the caller ends it). On success type and version are returned.
  nim_message_stat_t read(nim_msg_type_t& type, nim_msg_version_t& version);

  // The same checks on a message already in memory (n bytes: header and body).
  nim_message_stat_t load(const void* bytes, std::size_t n, nim_msg_type_t& type, nim_msg_version_t& version);

  // Unpacks the message just read and calls its handler operation (when handlers were
  // given and the whole body unpacked): NIM_MESSAGE_INV_MESSAGE for a type that is not
  // a message of the protocol, NIM_MESSAGE_UNPACK_NO_MORE_DATA for a body shorter
  // than its fields, NIM_MESSAGE_UNPACK_INV_ADDR for a refused address,
  // NIM_MESSAGE_PACK_INV_DATA for a negative count or length. Runs the handler on the
  // calling thread.
  nim_message_stat_t handle_incoming_message();

  // For a message just read that carries a daemon packet (HA_NIM_INCOMING_MSG,
  // HA_NIM_SEND_MSG, HA_NIM_HB_VERIFIED): its address and a copy of the packet,
  // unpacked with the same checks as handle_incoming_message, which may still run
  // afterwards. False for any other message or one that does not unpack.
  bool peek_daemon_packet(nim_adap_addr_union_t& addr, std::vector<std::uint8_t>& packet) const;

  // s := the status; true when it is not NIM_MESSAGE_OK.
  bool is_error(nim_message_stat_t& s) const {
    s = stat_;
    return stat_ != NIM_MESSAGE_OK;
  }
  nim_message_stat_t status() const { return stat_; }
  nim_msg_type_t get_message_type() const { return message_type_; }
  nim_msg_version_t get_version() const { return version_num_; }
  NIM_message_handlers* get_handlers() const { return msg_handlers_p_; }

  // The packed message (header and body) and its length.
  const std::uint8_t* data() const { return message_; }
  std::size_t wire_size() const { return used_; }

 private:
  nim_message_stat_t begin(nim_msg_type_t type, nim_msg_version_t v);
  void pack(const void* data, std::size_t n);
  void pack_u32(std::uint32_t v);
  void pack_address(const nim_adap_addr_union_t& a);
  void pack_ipv4(const sockaddr_in* a);
  void pack_device(const char* name);
  void pack_ipv4_array(int n, const sockaddr_in* a);
  void pack_daemon_packet(const nim_adap_addr_union_t& to, int len, const char* packet);
  void grow(std::size_t needed, bool keep_zeroed_tail);
  nim_message_stat_t accept_header(const std::uint8_t* header, nim_msg_type_t& type, nim_msg_version_t& version,
                                   std::uint32_t& size);

  int msg_max_size_;
  std::size_t allocated_size_;
  NIM_comm* nim_com_ptr_;
  nim_msg_type_t message_type_ = static_cast<nim_msg_type_t>(0);
  nim_msg_version_t version_num_{0, 0};
  std::uint8_t* message_;
  std::size_t used_ = 0;  // bytes packed, header included
  nim_message_stat_t stat_ = NIM_MESSAGE_OK;
  std::size_t incoming_packet_size_ = 0;
  NIM_message_handlers* msg_handlers_p_;
  ByteOrder order_;
};

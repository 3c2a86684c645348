/*
 * Builds, transfers and unpacks module-protocol messages in one buffer that starts with the
 * header. A pack method calls begin, appends its fields and leaves the message for send; on the
 * other side read or load fills the buffer and handle_incoming_message unpacks the body for one
 * handler. All of them share stat_, which is sticky: after a failure the later steps return
 * without effect, so a caller can chain calls and look at the last result. Packing and unpacking
 * must agree on the order of fields, so a change to one side needs the same change to the other.
 */
#include "proto/hb_module/nim_message.h"

#include <algorithm>
#include <cstring>

#include "proto/hb_module/nim_wire_codec.h"
#include "hb_common/util/byte_cursor.h"

namespace {

constexpr std::size_t kInitialBuffer = 512;

}  // namespace

// The limit kept is size less one header. The buffer starts at 512 bytes whatever size is and
// grows on demand. comm and handlers are kept as plain pointers and not freed here, so they must
// outlive their use by this object.
NIM_message::NIM_message(NIM_comm* comm, int size, NIM_message_handlers* handlers, ByteOrder order)
    : msg_max_size_(size - static_cast<int>(kNimHeaderSize)),
      allocated_size_(kInitialBuffer),
      nim_com_ptr_(comm),
      message_(static_cast<std::uint8_t*>(nim_comm_malloc(kInitialBuffer))),
      msg_handlers_p_(handlers),
      order_(order) {
  std::memset(message_, 0, allocated_size_);
}

NIM_message::~NIM_message() { nim_comm_free(message_); }

// Replaces the buffer with a block of needed bytes, which must be at least used_ because the tail
// length is an unsigned difference.
void NIM_message::grow(std::size_t needed, bool keep_zeroed_tail) {
  auto* bigger = static_cast<std::uint8_t*>(nim_comm_malloc(needed));
  // With used_ at 0 one header's length is copied; the minimum keeps the copy inside the old
  // block.
  std::memcpy(bigger, message_, std::min(used_ > 0 ? used_ : kNimHeaderSize, allocated_size_));
  // Without the flag the tail stays uninitialised, which suits accept_header, whose callers fill
  // the body themselves.
  if (keep_zeroed_tail) std::memset(bigger + used_, 0, needed - used_);
  nim_comm_free(message_);
  message_ = bigger;
  allocated_size_ = needed;
}

// Starts a message with a size of 0 in its header and drops whatever the buffer held before, so
// one object can carry messages in turn. It does not clear an earlier failure.
nim_message_stat_t NIM_message::begin(nim_msg_type_t type, nim_msg_version_t v) {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  message_type_ = type;
  version_num_ = v;
  encode_nim_header(nim_msg_header_t{0, type, v}, message_, order_);
  used_ = kNimHeaderSize;
  return stat_;
}

// Appends n bytes. Every other pack helper ends up here, so the limit, the growth and the size
// word are handled in one place.
void NIM_message::pack(const void* data, std::size_t n) {
  if (stat_ != NIM_MESSAGE_OK) return;
  // used_ includes the header, and reaching the limit already fails: with a limit of 1000 and 900
  // used, 99 bytes fit and 100 do not. The sign is tested first because a negative limit would
  // become huge in the cast.
  if (msg_max_size_ <= 0 || used_ + n >= static_cast<std::size_t>(msg_max_size_)) {
    stat_ = NIM_MESSAGE_MESSAGE_TOO_BIG;
    return;
  }
  // The spare 256 bytes save a reallocation for each small field that follows. With 500 of 512
  // used, packing 12 more grows the block to 768.
  if (used_ + n >= allocated_size_) grow(used_ + n + 256, true);
  if (n) std::memcpy(message_ + used_, data, n);
  used_ += n;
  // The size word counts the body only. Rewriting it after each append keeps the header right at
  // every point.
  store_u32(message_, static_cast<std::uint32_t>(used_ - kNimHeaderSize), order_);
}

void NIM_message::pack_u32(std::uint32_t v) {
  std::uint8_t b[4];
  store_u32(b, v, order_);
  pack(b, 4);
}

// The encoded length depends on the kind of address, so it is encoded aside first; a length of 0
// means it could not be encoded.
void NIM_message::pack_address(const nim_adap_addr_union_t& a) {
  if (stat_ != NIM_MESSAGE_OK) return;
  std::uint8_t buf[kNimPackedAddrMax];
  std::size_t n = encode_nim_address(a, buf, order_);
  if (n == 0) {
    stat_ = NIM_MESSAGE_PACK_INV_DATA;
    return;
  }
  pack(buf, n);
}

// A null address fails the message, but an error recorded earlier is kept.
void NIM_message::pack_ipv4(const sockaddr_in* a) {
  if (a == nullptr) {
    if (stat_ == NIM_MESSAGE_OK) stat_ = NIM_MESSAGE_PACK_INV_DATA;
    return;
  }
  pack_address(nim_ipv4_address(*a));
}

void NIM_message::pack_device(const char* name) { pack_address(nim_device_address(name)); }

// Writes the count and then the addresses, as Unpacker::address_array reads them. A null array is
// allowed only with a count of 0.
void NIM_message::pack_ipv4_array(int n, const sockaddr_in* a) {
  if (stat_ != NIM_MESSAGE_OK) return;
  if (n < 0 || (n > 0 && a == nullptr)) {
    stat_ = NIM_MESSAGE_PACK_INV_DATA;
    return;
  }
  pack_u32(static_cast<std::uint32_t>(n));
  for (int i = 0; i < n && stat_ == NIM_MESSAGE_OK; ++i) pack_ipv4(&a[i]);
}

// Writes address, length and bytes, the layout Unpacker::daemon_packet reads. A length of 0 is
// valid and adds no bytes, and packet may then be null.
void NIM_message::pack_daemon_packet(const nim_adap_addr_union_t& to, int len, const char* packet) {
  if (stat_ != NIM_MESSAGE_OK) return;
  if (len < 0 || (len > 0 && packet == nullptr)) {
    stat_ = NIM_MESSAGE_PACK_INV_DATA;
    return;
  }
  pack_address(to);
  pack_u32(static_cast<std::uint32_t>(len));
  if (len > 0) pack(packet, static_cast<std::size_t>(len));
}

// ---- daemon to module ----

nim_message_stat_t NIM_message::pack_open_IPv4_cmd(nim_msg_version_t v, const sockaddr_in* local, int n_local,
                                                   const sockaddr_in* locals, int n_remote,
                                                   const sockaddr_in* remotes, const nim_open_data_t* data) {
  // The order is local address, local array, remote array, open data, as the HA_NIM_OPEN case
  // unpacks it.
  if (begin(HA_NIM_OPEN, v) != NIM_MESSAGE_OK) return stat_;
  pack_ipv4(local);
  pack_ipv4_array(n_local, locals);
  pack_ipv4_array(n_remote, remotes);
  if (data == nullptr && stat_ == NIM_MESSAGE_OK) stat_ = NIM_MESSAGE_PACK_INV_DATA;
  // data is dereferenced only here, after the null test above has turned a missing record into a
  // failure.
  if (stat_ == NIM_MESSAGE_OK) {
    std::uint8_t b[kNimOpenDataSize];
    encode_nim_open_data(*data, b, order_);
    pack(b, sizeof b);
  }
  return stat_;
}

nim_message_stat_t NIM_message::pack_open_nonIP_cmd(nim_msg_version_t v, const char* device,
                                                    const nim_open_data_t* data) {
  if (begin(HA_NIM_OPEN, v) != NIM_MESSAGE_OK) return stat_;
  pack_device(device);
  // The two zero counts stand for empty local and remote arrays, so the receiver unpacks both
  // forms of open with the same code.
  pack_u32(0);
  pack_u32(0);
  if (data == nullptr && stat_ == NIM_MESSAGE_OK) stat_ = NIM_MESSAGE_PACK_INV_DATA;
  if (stat_ == NIM_MESSAGE_OK) {
    std::uint8_t b[kNimOpenDataSize];
    encode_nim_open_data(*data, b, order_);
    pack(b, sizeof b);
  }
  return stat_;
}

nim_message_stat_t NIM_message::pack_close_IPv4_cmd(nim_msg_version_t v, const sockaddr_in* addr) {
  // When begin reports an earlier failure nothing is packed and that failure is returned; the
  // other commands with a single field work the same way.
  if (begin(HA_NIM_CLOSE, v) == NIM_MESSAGE_OK) pack_ipv4(addr);
  return stat_;
}

nim_message_stat_t NIM_message::pack_close_nonIP_cmd(nim_msg_version_t v, const char* device) {
  if (begin(HA_NIM_CLOSE, v) == NIM_MESSAGE_OK) pack_device(device);
  return stat_;
}

nim_message_stat_t NIM_message::pack_start_hb_IPv4(nim_msg_version_t v, const sockaddr_in* dest, int len,
                                                   const char* packet, const nim_hb_send_info_t* info) {
  if (begin(HA_NIM_START_HB, v) != NIM_MESSAGE_OK) return stat_;
  // Both pointers are dereferenced below, so they are tested first. packet is left to
  // pack_daemon_packet, which allows null for length 0.
  if (dest == nullptr || info == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  pack_daemon_packet(nim_ipv4_address(*dest), len, packet);
  std::uint8_t b[kNimHbSendInfoSize];
  encode_nim_hb_send_info(*info, b, order_);
  // If the packet did not fit or was invalid, stat_ is already set and this call adds nothing.
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_start_hb_nonIP(nim_msg_version_t v, int len, const char* packet,
                                                    const nim_hb_send_info_t* info) {
  if (begin(HA_NIM_START_HB, v) != NIM_MESSAGE_OK) return stat_;
  if (info == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  // A non-IP network has no destination to name, so the address field carries an empty device name
  // and the layout stays the same.
  pack_daemon_packet(nim_device_address(nullptr), len, packet);
  std::uint8_t b[kNimHbSendInfoSize];
  encode_nim_hb_send_info(*info, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_stop_hb_IPv4(nim_msg_version_t v, const sockaddr_in* dest) {
  if (begin(HA_NIM_STOP_HB, v) == NIM_MESSAGE_OK) pack_ipv4(dest);
  return stat_;
}

nim_message_stat_t NIM_message::pack_stop_hb_nonIP(nim_msg_version_t v) {
  if (begin(HA_NIM_STOP_HB, v) == NIM_MESSAGE_OK) pack_device(nullptr);
  return stat_;
}

nim_message_stat_t NIM_message::pack_msg_IPv4(nim_msg_version_t v, const sockaddr_in* dest, int len,
                                              const char* packet) {
  if (begin(HA_NIM_SEND_MSG, v) != NIM_MESSAGE_OK) return stat_;
  if (dest == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  pack_daemon_packet(nim_ipv4_address(*dest), len, packet);
  return stat_;
}

nim_message_stat_t NIM_message::pack_msg_nonIP(nim_msg_version_t v, int len, const char* packet) {
  if (begin(HA_NIM_SEND_MSG, v) == NIM_MESSAGE_OK) pack_daemon_packet(nim_device_address(nullptr), len, packet);
  return stat_;
}

nim_message_stat_t NIM_message::pack_start_monitor_IPv4(nim_msg_version_t v, const sockaddr_in* neighbour,
                                                        const nim_hb_monitor_info_t* info) {
  if (begin(HA_NIM_MONITOR_HB, v) != NIM_MESSAGE_OK) return stat_;
  if (info == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  // A null neighbour is caught inside pack_ipv4, so only info needs a test beforehand.
  pack_ipv4(neighbour);
  std::uint8_t b[kNimHbMonitorInfoSize];
  encode_nim_hb_monitor_info(*info, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_start_monitor_nonIP(nim_msg_version_t v, const nim_hb_monitor_info_t* info) {
  if (begin(HA_NIM_MONITOR_HB, v) != NIM_MESSAGE_OK) return stat_;
  if (info == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  pack_device(nullptr);
  std::uint8_t b[kNimHbMonitorInfoSize];
  encode_nim_hb_monitor_info(*info, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_stop_monitor_IPv4(nim_msg_version_t v, const sockaddr_in* neighbour) {
  if (begin(HA_NIM_STOP_MONITOR, v) == NIM_MESSAGE_OK) pack_ipv4(neighbour);
  return stat_;
}

nim_message_stat_t NIM_message::pack_stop_monitor_nonIP(nim_msg_version_t v) {
  if (begin(HA_NIM_STOP_MONITOR, v) == NIM_MESSAGE_OK) pack_device(nullptr);
  return stat_;
}

// These four commands have no body: the header written by begin, with size 0, is the complete
// message.
nim_message_stat_t NIM_message::pack_are_you_alive(nim_msg_version_t v) { return begin(HA_NIM_ARE_YOU_ALIVE, v); }
nim_message_stat_t NIM_message::pack_exit(nim_msg_version_t v) { return begin(HA_NIM_EXIT, v); }
nim_message_stat_t NIM_message::pack_dms_start(nim_msg_version_t v) { return begin(HA_NIM_DMS_START, v); }
nim_message_stat_t NIM_message::pack_dms_stop(nim_msg_version_t v) { return begin(HA_NIM_DMS_STOP, v); }

nim_message_stat_t NIM_message::pack_hb_verified(nim_msg_version_t v, const nim_adap_addr_union_t* source, int len,
                                                 const char* packet) {
  if (begin(HA_NIM_HB_VERIFIED, v) != NIM_MESSAGE_OK) return stat_;
  // Only IPv4 and device addresses are accepted; other kinds fail before anything is packed behind
  // the header.
  if (source == nullptr || (source->addrtype != NIM_ADDR_IPV4 && source->addrtype != NIM_ADDR_DEVICE))
    return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  pack_daemon_packet(*source, len, packet);
  return stat_;
}

// ---- module to daemon ----

nim_message_stat_t NIM_message::pack_open_response_IPv4(nim_msg_version_t v, const nim_open_response_data_t* data,
                                                        const sockaddr_in* broadcast) {
  if (begin(HA_NIM_OPEN_RESPONSE, v) != NIM_MESSAGE_OK) return stat_;
  if (data == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  std::uint8_t b[kNimOpenResponseSize];
  // Here the record comes before the address, unlike in the commands, and the HA_NIM_OPEN_RESPONSE
  // case reads it in that order.
  encode_nim_open_response(*data, b, order_);
  pack(b, sizeof b);
  pack_ipv4(broadcast);
  return stat_;
}

nim_message_stat_t NIM_message::pack_open_response_nonIP(nim_msg_version_t v, const nim_open_response_data_t* data) {
  if (begin(HA_NIM_OPEN_RESPONSE, v) != NIM_MESSAGE_OK) return stat_;
  if (data == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  std::uint8_t b[kNimOpenResponseSize];
  encode_nim_open_response(*data, b, order_);
  pack(b, sizeof b);
  pack_device(nullptr);
  return stat_;
}

nim_message_stat_t NIM_message::pack_adapter_status(nim_msg_version_t v, const nim_adapter_status_t* status) {
  if (begin(HA_NIM_ADAPTER_STATUS, v) != NIM_MESSAGE_OK) return stat_;
  if (status == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  std::uint8_t b[kNimAdapterStatusSize];
  encode_nim_adapter_status(*status, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_remote_adapter_status(nim_msg_version_t v, const nim_adap_addr_union_t* neighbour,
                                                           const nim_adapter_status_t* status) {
  if (begin(HA_NIM_REMOTE_ADAPTER_STAT, v) != NIM_MESSAGE_OK) return stat_;
  if (neighbour == nullptr || status == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  // The address comes first and then the state, matching the HA_NIM_REMOTE_ADAPTER_STAT case.
  pack_address(*neighbour);
  std::uint8_t b[kNimAdapterStatusSize];
  encode_nim_adapter_status(*status, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_incoming_msg_IPv4(nim_msg_version_t v, const sockaddr_in* source, int len,
                                                       const char* packet) {
  if (begin(HA_NIM_INCOMING_MSG, v) != NIM_MESSAGE_OK) return stat_;
  if (source == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  pack_daemon_packet(nim_ipv4_address(*source), len, packet);
  return stat_;
}

nim_message_stat_t NIM_message::pack_incoming_msg_nonIP(nim_msg_version_t v, const char* device, int len,
                                                        const char* packet) {
  if (begin(HA_NIM_INCOMING_MSG, v) == NIM_MESSAGE_OK) pack_daemon_packet(nim_device_address(device), len, packet);
  return stat_;
}

// Picks the IPv4 or the device form from the address type. It does not call begin itself, since
// the chosen method does.
nim_message_stat_t NIM_message::pack_incoming_msg(nim_msg_version_t v, const nim_adap_addr_union_t* source, int len,
                                                  const char* packet) {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  if (source == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  if (source->addrtype == NIM_ADDR_IPV4) return pack_incoming_msg_IPv4(v, &source->addr.in4, len, packet);
  if (source->addrtype == NIM_ADDR_DEVICE) {
    char name[kNimDeviceNameMax + 1];
    // The name may fill its field without a NUL, so the scan is bounded and the copy gets its own
    // terminator.
    std::size_t n = strnlen(source->addr.device, kNimDeviceNameMax);
    std::memcpy(name, source->addr.device, n);
    name[n] = '\0';
    return pack_incoming_msg_nonIP(v, name, len, packet);
  }
  return NIM_MESSAGE_PACK_INV_DATA;
}

nim_message_stat_t NIM_message::pack_i_am_alive(nim_msg_version_t v, const nim_statistics_t* stats,
                                                const nim_vendor_info_t* vendor) {
  if (begin(HA_NIM_I_AM_ALIVE, v) != NIM_MESSAGE_OK) return stat_;
  if (stats == nullptr || vendor == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  std::uint8_t s[kNimStatisticsSize];
  // Statistics go before vendor information; the receiver tells the two records apart only by
  // their position.
  encode_nim_statistics(*stats, s, order_);
  pack(s, sizeof s);
  std::uint8_t b[kNimVendorInfoSize];
  encode_nim_vendor_info(*vendor, b, order_);
  pack(b, sizeof b);
  return stat_;
}

nim_message_stat_t NIM_message::pack_nim_error(nim_msg_version_t v, const nim_error_data_t* error) {
  if (begin(HA_NIM_ERROR, v) != NIM_MESSAGE_OK) return stat_;
  if (error == nullptr) return stat_ = NIM_MESSAGE_PACK_INV_DATA;
  std::uint8_t b[kNimErrorDataSize];
  encode_nim_error_data(*error, b, order_);
  pack(b, sizeof b);
  return stat_;
}

// ---- transfer ----

nim_message_stat_t NIM_message::send() {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  // used_ is below a header's length until begin, read or load has succeeded, so an object without
  // a message is refused here.
  if (nim_com_ptr_ == nullptr || used_ < kNimHeaderSize) return stat_ = NIM_MESSAGE_SEND_ERROR;
  // Header and body go out in one call, so write_data's lock covers the whole message when several
  // threads share the connection. The buffer is left unchanged.
  int rc = nim_com_ptr_->write_data(message_, static_cast<int>(used_));
  if (rc == 0) stat_ = NIM_MESSAGE_EOF;
  if (rc < 0) stat_ = NIM_MESSAGE_SEND_ERROR;
  return stat_;
}

// Checks a received header and prepares the buffer for its body; read and load both rely on it
// before they store body bytes. The type is not judged here, so an unknown one fails only in
// handle_incoming_message.
nim_message_stat_t NIM_message::accept_header(const std::uint8_t* header, nim_msg_type_t& type,
                                              nim_msg_version_t& version, std::uint32_t& size) {
  nim_msg_header_t h = decode_nim_header(header, order_);
  auto signed_size = static_cast<std::int32_t>(h.size);
  // Sizes from 0x80000000 up turn negative in the cast and are refused as invalid data.
  if (signed_size < 0) return stat_ = NIM_MESSAGE_RECEIVE_INV_DATA;
  // The sum is taken in 64 bits because a size near the 32-bit maximum plus the header would
  // overflow. The check comes before any allocation, so a peer cannot ask for more than the limit.
  if (static_cast<long long>(signed_size) + static_cast<long long>(kNimHeaderSize) > msg_max_size_)
    return stat_ = NIM_MESSAGE_MESSAGE_TOO_BIG;
  size = h.size;
  message_type_ = static_cast<nim_msg_type_t>(h.type);
  version_num_ = h.version;
  type = message_type_;
  version = version_num_;
  if (size + kNimHeaderSize > allocated_size_) {
    // The old contents are not wanted, and used_ at 0 makes grow copy no more than a header's
    // length, which is overwritten just below.
    used_ = 0;
    grow(size + kNimHeaderSize, false);
  }
  std::memcpy(message_, header, kNimHeaderSize);
  return stat_;
}

// Receives one message, blocking for the header and then for as many body bytes as it announces.
// type and version are set only on success. The message stays in the buffer until
// handle_incoming_message or peek_daemon_packet unpacks it.
nim_message_stat_t NIM_message::read(nim_msg_type_t& type, nim_msg_version_t& version) {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  if (nim_com_ptr_ == nullptr) return stat_ = NIM_MESSAGE_RECEIVE_ERROR;
  std::uint8_t header[kNimHeaderSize];
  int rc = nim_com_ptr_->read_data(header, static_cast<int>(kNimHeaderSize));
  if (rc == 0) return stat_ = NIM_MESSAGE_EOF;
  if (rc < 0) return stat_ = NIM_MESSAGE_RECEIVE_ERROR;
  nim_msg_type_t t;
  nim_msg_version_t v;
  std::uint32_t size = 0;
  if (accept_header(header, t, v, size) != NIM_MESSAGE_OK) return stat_;
  // read_data returns 0 for a request of 0 bytes, which would look like a closed connection, so a
  // message without a body must skip the call.
  if (size > 0) {
    rc = nim_com_ptr_->read_data(message_ + kNimHeaderSize, static_cast<int>(size));
    // A close in the middle of a body gives the same status as one between two messages.
    if (rc == 0) return stat_ = NIM_MESSAGE_EOF;
    if (rc < 0) return stat_ = NIM_MESSAGE_RECEIVE_ERROR;
  }
  used_ = kNimHeaderSize + size;
  // This is the body length without the header, and it bounds the unpacking; it must not exceed
  // what was stored.
  incoming_packet_size_ = size;
  type = t;
  version = v;
  return stat_;
}

// Does the work of read for a message already in memory. Input shorter than its header or
// announced body gives NIM_MESSAGE_EOF, and bytes behind the message are ignored. The input is
// copied, so the caller may release it afterwards.
nim_message_stat_t NIM_message::load(const void* bytes, std::size_t n, nim_msg_type_t& type,
                                     nim_msg_version_t& version) {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  if (n < kNimHeaderSize) return stat_ = NIM_MESSAGE_EOF;
  nim_msg_type_t t;
  nim_msg_version_t v;
  std::uint32_t size = 0;
  if (accept_header(b, t, v, size) != NIM_MESSAGE_OK) return stat_;
  // n is at least a header here, so the subtraction cannot wrap.
  if (n - kNimHeaderSize < size) return stat_ = NIM_MESSAGE_EOF;
  if (size > 0) std::memcpy(message_ + kNimHeaderSize, b + kNimHeaderSize, size);
  used_ = kNimHeaderSize + size;
  incoming_packet_size_ = size;
  type = t;
  version = v;
  return stat_;
}

// ---- dispatch ----

namespace {

// Unpacking state over the received body; the first failure wins.
struct Unpacker {
  // The reader spans the received body only, so a field that runs past its end fails instead of
  // reading old buffer contents.
  ByteReader r;
  nim_message_stat_t stat = NIM_MESSAGE_OK;

  void fail(nim_message_stat_t s) {
    if (stat == NIM_MESSAGE_OK) stat = s;
  }
  bool ok() const { return stat == NIM_MESSAGE_OK; }

  // Does nothing after a failure, so a case can list its fields in a row and test ok() once at the
  // end.
  void address(nim_adap_addr_union_t& a) {
    if (!ok()) return;
    nim_message_stat_t s = decode_nim_address(r, a);
    if (s != NIM_MESSAGE_OK) fail(s);
  }

  // Reads a count and that many addresses. On failure, or for a count of 0, the caller keeps count
  // 0 and an untouched array.
  void address_array(int& count, nim_addr_array& out) {
    count = 0;
    if (!ok()) return;
    std::int32_t n = 0;
    if (!r.i32(n)) return fail(NIM_MESSAGE_UNPACK_NO_MORE_DATA);
    if (n < 0) return fail(NIM_MESSAGE_PACK_INV_DATA);
    if (n == 0) return;
    // Every packed address takes at least its 4-byte head: refuse a count the body
    // cannot hold before allocating for it.
    if (static_cast<std::size_t>(n) > r.remaining() / 4) return fail(NIM_MESSAGE_UNPACK_NO_MORE_DATA);
    // The array owns the block from the start, so a failure in the loop releases it on return. For
    // example, a count of 3 with 20 bytes left passes the check above (20 / 4 = 5), but a longer
    // address can still exhaust the body.
    nim_addr_array arr(static_cast<nim_adap_addr_union_t*>(
        nim_comm_malloc(sizeof(nim_adap_addr_union_t) * static_cast<std::size_t>(n))));
    for (std::int32_t i = 0; i < n && ok(); ++i) address(arr[i]);
    if (!ok()) return;
    count = n;
    out = std::move(arr);
  }

  // Reads an address, a length and the bytes. For length 0 packet stays null, which handlers must
  // expect.
  void daemon_packet(nim_adap_addr_union_t& addr, int& len, nim_block& packet) {
    len = 0;
    address(addr);
    if (!ok()) return;
    std::int32_t n = 0;
    if (!r.i32(n)) return fail(NIM_MESSAGE_UNPACK_NO_MORE_DATA);
    if (n < 0) return fail(NIM_MESSAGE_PACK_INV_DATA);
    if (n == 0) return;
    // Tested before allocating, so a length of 5000 in a body with 100 bytes left costs no memory.
    if (static_cast<std::size_t>(n) > r.remaining()) return fail(NIM_MESSAGE_UNPACK_NO_MORE_DATA);
    nim_block b(static_cast<char*>(nim_comm_malloc(static_cast<std::size_t>(n))));
    // The bytes are copied into their own block, because a handler may keep the packet while the
    // message buffer is reused.
    r.bytes(b.get(), static_cast<std::size_t>(n));
    len = n;
    packet = std::move(b);
  }

  template <typename T, typename Decode>
  void record(T& v, Decode decode) {
    // decode is one of the codec functions; its false is taken as a body that ended too early.
    if (ok() && !decode(r, v)) fail(NIM_MESSAGE_UNPACK_NO_MORE_DATA);
  }
};

}  // namespace

// Reads address and packet of a received message without delivering it, so handle_incoming_message
// can still follow. It works for the three types whose body is just an address and a packet. A
// false return leaves stat_ and packet alone, though addr may have been written.
bool NIM_message::peek_daemon_packet(nim_adap_addr_union_t& addr, std::vector<std::uint8_t>& packet) const {
  if (stat_ != NIM_MESSAGE_OK ||
      (message_type_ != HA_NIM_INCOMING_MSG && message_type_ != HA_NIM_SEND_MSG && message_type_ != HA_NIM_HB_VERIFIED))
    return false;
  Unpacker u{ByteReader(message_ + kNimHeaderSize, incoming_packet_size_, order_)};
  int len = 0;
  nim_block block;
  u.daemon_packet(addr, len, block);
  if (!u.ok()) return false;
  // A packet of length 0 has a null block, and the range is then empty.
  packet.assign(block.get(), block.get() + (block ? len : 0));
  return true;
}

// Unpacks the received body by its type and calls the matching handler on this thread. The handler
// runs only after every field has been read, so it never sees half a message. Without handlers the
// body is still checked, and unpacked blocks are released on leaving the case. Bytes left over
// behind the last field are not treated as an error.
nim_message_stat_t NIM_message::handle_incoming_message() {
  if (stat_ != NIM_MESSAGE_OK) return stat_;
  Unpacker u{ByteReader(message_ + kNimHeaderSize, incoming_packet_size_, order_)};
  NIM_message_handlers* h = msg_handlers_p_;
  const nim_msg_version_t v = version_num_;
  nim_adap_addr_union_t addr{};

  switch (message_type_) {
    case HA_NIM_OPEN: {
      int n_local = 0, n_remote = 0;
      nim_addr_array locals, remotes;
      nim_open_data_t data{};
      u.address(addr);
      u.address_array(n_local, locals);
      u.address_array(n_remote, remotes);
      u.record(data, decode_nim_open_data);
      // The moves hand both arrays to the handler, which frees them on return unless it moved them
      // on. addr and data are locals here, so their pointers end with the call.
      if (u.ok() && h) h->open(v, &addr, n_local, std::move(locals), n_remote, std::move(remotes), &data);
      break;
    }
    case HA_NIM_CLOSE:
    case HA_NIM_STOP_HB:
    case HA_NIM_STOP_MONITOR:
      // These three bodies consist of one address, so they are unpacked together and only the
      // handler differs.
      u.address(addr);
      if (u.ok() && h) {
        if (message_type_ == HA_NIM_CLOSE) h->close(v, &addr);
        if (message_type_ == HA_NIM_STOP_HB) h->stop_hb(v, &addr);
        if (message_type_ == HA_NIM_STOP_MONITOR) h->stop_monitor(v, &addr);
      }
      break;
    case HA_NIM_START_HB: {
      int len = 0;
      nim_block packet;
      nim_hb_send_info_t info{};
      u.daemon_packet(addr, len, packet);
      // Skipped by itself when the packet failed, so the first error is the one reported.
      u.record(info, decode_nim_hb_send_info);
      if (u.ok() && h) h->send_hb(v, &addr, len, std::move(packet), &info);
      break;
    }
    case HA_NIM_MONITOR_HB: {
      nim_hb_monitor_info_t info{};
      u.address(addr);
      u.record(info, decode_nim_hb_monitor_info);
      if (u.ok() && h) h->start_monitor(v, &addr, &info);
      break;
    }
    case HA_NIM_SEND_MSG:
    case HA_NIM_INCOMING_MSG:
    case HA_NIM_HB_VERIFIED: {
      int len = 0;
      nim_block packet;
      // All three carry the same layout; the type only tells which way the packet travels or that
      // it was checked.
      u.daemon_packet(addr, len, packet);
      if (u.ok() && h) {
        if (message_type_ == HA_NIM_SEND_MSG)
          h->send_msg(v, &addr, len, std::move(packet));
        else if (message_type_ == HA_NIM_INCOMING_MSG)
          h->incoming_msg(v, &addr, len, std::move(packet));
        else
          h->heartbeat_verified(v, &addr, len, std::move(packet));
      }
      break;
    }
    case HA_NIM_ARE_YOU_ALIVE:
      // There is nothing to unpack for this and the next three commands, and a body that came with
      // one is ignored.
      if (h) h->are_you_alive(v);
      break;
    case HA_NIM_EXIT:
      if (h) h->exit(v);
      break;
    case HA_NIM_DMS_START:
      if (h) h->dms_start(v);
      break;
    case HA_NIM_DMS_STOP:
      if (h) h->dms_stop(v);
      break;
    case HA_NIM_OPEN_RESPONSE: {
      nim_open_response_data_t data{};
      u.record(data, decode_nim_open_response);
      u.address(addr);
      if (u.ok() && h) h->open_response(v, &data, &addr);
      break;
    }
    case HA_NIM_ADAPTER_STATUS: {
      nim_adapter_status_t st{};
      u.record(st, decode_nim_adapter_status);
      if (u.ok() && h) h->adapter_status(v, &st);
      break;
    }
    case HA_NIM_REMOTE_ADAPTER_STAT: {
      nim_adapter_status_t st{};
      u.address(addr);
      u.record(st, decode_nim_adapter_status);
      if (u.ok() && h) h->remote_adapter_status(v, &addr, &st);
      break;
    }
    case HA_NIM_ERROR: {
      nim_error_data_t e{};
      u.record(e, decode_nim_error_data);
      if (u.ok() && h) h->nim_error(v, &e);
      break;
    }
    case HA_NIM_I_AM_ALIVE: {
      nim_statistics_t s{};
      nim_vendor_info_t vi{};
      u.record(s, decode_nim_statistics);
      // Follows directly on the statistics, so both records must have the sizes that
      // pack_i_am_alive wrote.
      u.record(vi, decode_nim_vendor_info);
      if (u.ok() && h) h->i_am_alive(v, &s, &vi);
      break;
    }
    default:  // HA_NIM_INFO and every number that is not a message of the protocol
      u.fail(NIM_MESSAGE_INV_MESSAGE);
      break;
  }
  // An unpacking failure becomes the object's own status, so this object does not read or send
  // after it.
  if (u.stat != NIM_MESSAGE_OK) stat_ = u.stat;
  return stat_;
}

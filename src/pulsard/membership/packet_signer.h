// The seam where packet signing plugs into the daemon transport.
//
// Every packet that leaves for the wire is offered to sign() after it is encoded
// (local deliveries never are); every packet that arrives from the wire is offered to
// authenticate() before anything in it is trusted. The default signs nothing and
// accepts everything. Called on the engine's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class PacketSigner {
 public:
  virtual ~PacketSigner() = default;
  // Bytes a signature may add to a packet; send buffers and the heartbeat store are
  // sized with it.
  virtual std::size_t sig_overhead() const { return 0; }
  // Whether packets are being signed (the heartbeating thread then keeps a stored
  // heartbeat's build time, which the signature covers).
  virtual bool is_encrypting() const { return false; }
  // Signs the n encoded bytes in place, within capacity; returns the new length, or
  // 0 when the packet cannot be signed (it is then not sent).
  virtual std::size_t sign(std::uint8_t*, std::size_t n, std::size_t) { return n; }
  // Checks a received packet of n bytes in place; when it is authentic, returns
  // true with the bytes rewritten as the packet without its signature and n set
  // to that length. False (with the seconds it was late, when known) when it is
  // not authentic. The bytes are the transport's own copy.
  virtual bool authenticate(std::uint8_t*, std::size_t&, long& seconds_late) {
    seconds_late = 0;
    return true;
  }
  // Whether the packet authenticate refused last was signed with a key this
  // node does not hold (its sender holds another key).
  virtual bool refused_for_other_key() const { return false; }
};

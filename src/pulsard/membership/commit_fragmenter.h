// The seam where commit fragments plug into the commit relay.
//
// A mayor relays a commit that is larger than one fragment to peers that understand
// fragments as numbered pieces; receivers reassemble them and hand the whole commit
// back to the engine (apply_fragmented_commit). The default never fragments and drops
// fragment packets. Called on the engine's main thread only; implementations may call
// back into the engine on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/byte_order.h"

class CommitFragmenter {
 public:
  virtual ~CommitFragmenter() = default;
  // Whether a commit body of len bytes goes in fragments to peers of version ver.
  virtual bool should_fragment_commit_msg(version, std::size_t) { return false; }
  // The mayor sends body (len bytes, host order) in fragments to the receivers it
  // recorded in commit_rec of offset.
  virtual void handle_commit_broadcast_fragm(int /*offset*/, const GSid_t& /*other_id*/, const GSgid_t& /*other_gid*/,
                                             const GSid_array& /*group*/, const std::uint8_t* /*body*/,
                                             std::size_t /*len*/, version /*msgvers*/) {}
  // Re-sends the whole fragmented commit to silent receivers; true when anything
  // was sent.
  virtual bool re_send_commit_fragments(int) { return false; }
  // A received COMMIT_FRAGMENT or COMMIT_FRAGMENT_ACK (payload in the sender's order).
  virtual void handle_commit_fragment(int, const GSid_t&, const GSgid_t&, const std::uint8_t*, std::size_t, version,
                                      ByteOrder) {}
  virtual void handle_commit_fragment_ack(int, const GSid_t&, const GSgid_t&, const std::uint8_t*, std::size_t,
                                          version, ByteOrder) {}
  // Drops a commit being reassembled on the offset (a new protocol round started).
  virtual void discard_reassembly(int) {}
  // A refresh moved the networks' records to other offsets (from -> to, each pair
  // once): what is being reassembled or kept for re-sending moves with them.
  virtual void move_offsets(const std::vector<std::pair<int, int>>& /*moves*/) {}
  // A refresh removed the offset's network: whatever is held for it goes.
  virtual void release_offset(int) {}
};

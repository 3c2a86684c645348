// Commit fragments: a mayor relays a commit that is larger than the fragment size to
// peers that understand fragments as numbered pieces; each receiver reassembles them,
// acknowledges what it holds once pieces stop arriving, and the mayor sends the
// pieces a receiver lacks, or the whole commit again to receivers that never answered.
//
// A receiver takes pieces only while it waits for the commit of the group that the
// packet names (its prepare-to-commit was agreed), from whichever member relays it
// (a replacement mayor sends the same commit again), in the byte order of its first
// piece, and only when the piece lies inside a commit of a plausible size (the total
// may not change between pieces); the reassembled commit counts only when its first
// sender is one of its members. Anything else is traced and dropped. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pulsard/connectivity/connectivity_context.h"
#include "pulsard/connectivity/msg_fragm.h"
#include "pulsard/membership/commit_fragmenter.h"

class CommitFragments final : public CommitFragmenter {
 public:
  // fragment_size: data bytes per piece (HB_COMMIT_FRAGMENT_SIZE, 5120 by default),
  // held to what one packet carries.
  CommitFragments(ConnectivityContext& ctx, std::uint32_t fragment_size);

  bool should_fragment_commit_msg(version ver, std::size_t data_area_size) override;
  void handle_commit_broadcast_fragm(int offset, const GSid_t& other_id, const GSgid_t& other_gid,
                                     const GSid_array& group, const std::uint8_t* body, std::size_t len,
                                     version msgvers) override;
  bool re_send_commit_fragments(int offset) override;
  void handle_commit_fragment(int offset, const GSid_t& other_id, const GSgid_t& other_gid, const std::uint8_t* body,
                              std::size_t len, version msgvers, ByteOrder order) override;
  void handle_commit_fragment_ack(int offset, const GSid_t& from_id, const GSgid_t& from_gid, const std::uint8_t* body,
                                  std::size_t len, version msgvers, ByteOrder order) override;
  void discard_reassembly(int offset) override;
  void move_offsets(const std::vector<std::pair<int, int>>& moves) override;
  void release_offset(int offset) override;

  // The acknowledgement of what offset adap holds, to the commit's mayor.
  void send_commit_fragment_ack(int adap);
  static void commit_fragment_ack_timer_fct(void* par);

  std::uint32_t fragment_size() const { return fragment_size_; }
  unsigned long refused() const { return refused_; }
  // The reassembly of an offset (null when none), for inspection.
  const msg_fragm* reassembly(int offset) const { return rx_[offset].list.get(); }

  // The largest commit message a receiver reassembles: a full member list and a few
  // auxiliary records.
  static constexpr std::uint32_t kMaxCommitMessage = 4 + 8 * 1025 + 256;

 private:
  struct receiver {
    std::unique_ptr<msg_fragm> list;          // rcvd_commit_fragmt_p
    std::vector<std::uint8_t> message;        // commit_msg_under_construction
    GSgid_t gid{};                            // gid_commit_under_construction
    GSid_t mayor{};                           // mayor_commit_under_construction
    ByteOrder order = kHostOrder;
  };
  struct mayor_copy {
    std::vector<std::uint8_t> message;  // commit_msg_mayor
  };
  struct timer_arg {
    CommitFragments* self;
    int offset;
  };

  void send_pieces(int offset, const GSid_t& to, const GSgid_t& gid, Hb_Group_Status status, version v,
                   const std::uint8_t* message, std::uint32_t from, std::uint32_t to_byte, std::uint32_t total);
  void drop(int offset, const char* what, const GSid_t& from);
  void cancel_ack_timer(server_state& s);

  ConnectivityContext& ctx_;
  std::uint32_t fragment_size_;
  receiver rx_[kMaxOffsets];
  mayor_copy mayor_[kMaxOffsets];
  timer_arg args_[kMaxOffsets];
  unsigned long refused_ = 0;
};

// The two signature blocks that precede every group, in both directions, of a
// session with message signing in force (the group length does not count them):
//
//   block   byte 0  bytes 1-2            byte 3  then
//   first   0xFF    length n, big-endian 0xEF    n bytes: signature of the
//                                                first 32 bytes of the group
//   second  0xFF    length m, big-endian 0xDF    m bytes: signature of the group
//                                                from gh_first_off to its end
//
// Each length is at most 4096. Signatures are made over the bytes as they
// travel (the sender signs after converting its header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavp {

inline constexpr std::size_t kSigBlockHeadSize = 4;
inline constexpr std::size_t kSigMaxLength = 4096;
inline constexpr std::uint8_t kSigLead = 0xFF;
inline constexpr std::uint8_t kSigFirstMark = 0xEF;
inline constexpr std::uint8_t kSigSecondMark = 0xDF;

// Length of a block header's signature; -1 when the lead or mark byte is wrong
// or the length is above 4096.
int decode_sig_block_head(const std::uint8_t head[kSigBlockHeadSize], std::uint8_t mark);

void encode_sig_block_head(std::size_t length, std::uint8_t mark, std::uint8_t head[kSigBlockHeadSize]);

// Both blocks, ready to send before a group (each signature at most 4096 bytes).
std::vector<std::uint8_t> encode_sig_blocks(const std::vector<std::uint8_t>& first,
                                            const std::vector<std::uint8_t>& second);

}  // namespace tavp

#include "proto/tav_client/signature_blocks.h"

namespace tavp {

int decode_sig_block_head(const std::uint8_t head[kSigBlockHeadSize], std::uint8_t mark) {
  if (head[0] != kSigLead || head[3] != mark) return -1;
  int n = (head[1] << 8) | head[2];
  return n > static_cast<int>(kSigMaxLength) ? -1 : n;
}

void encode_sig_block_head(std::size_t length, std::uint8_t mark, std::uint8_t head[kSigBlockHeadSize]) {
  head[0] = kSigLead;
  head[1] = static_cast<std::uint8_t>(length >> 8);
  head[2] = static_cast<std::uint8_t>(length);
  head[3] = mark;
}

std::vector<std::uint8_t> encode_sig_blocks(const std::vector<std::uint8_t>& first,
                                            const std::vector<std::uint8_t>& second) {
  std::vector<std::uint8_t> out(2 * kSigBlockHeadSize + first.size() + second.size());
  encode_sig_block_head(first.size(), kSigFirstMark, out.data());
  std::copy(first.begin(), first.end(), out.begin() + kSigBlockHeadSize);
  std::size_t at = kSigBlockHeadSize + first.size();
  encode_sig_block_head(second.size(), kSigSecondMark, out.data() + at);
  std::copy(second.begin(), second.end(), out.begin() + at + kSigBlockHeadSize);
  return out;
}

}  // namespace tavp

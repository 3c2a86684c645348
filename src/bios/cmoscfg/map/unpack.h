// The unpacker of the BIOS's compressed setup data. The packed stream is read
// bit by bit, most significant bit first; each item is
//   0 + 8 bits                      a literal byte;
//   1 1 + 7 bits, or 1 0 + 3+8 bits  a back-reference at that distance, then
//                                    its length: n-1 zero bits and a one bit,
//                                    then (1 << n) + n bits (n <= 8) or
//                                    (1 << n) + (n-8 bits) * 256 + 8 bits.
// The stream ends at the moment its last bit is read: the item being decoded
// then adds nothing. A back-reference of distance 0 or before the start of the
// output, a length of 16 or more zero bits, and output past 65535 bytes end
// the decoding there.
#pragma once

#include <cstdint>
#include <vector>

namespace cmoscfg {

class Unpack {
 public:
  static constexpr int kOutputSize = 65535;

  // Takes over the packed bytes.
  void setPacked(std::vector<std::uint8_t> packed);
  // Decodes the whole stream into the output; 0.
  int doUnpack();
  // The output buffer (kOutputSize bytes, the decoded ones first) and the
  // number of bytes decoded.
  const std::vector<std::uint8_t>& getUnpacked() const { return output_; }
  int getUnpackedDataSize() const { return kOutputSize; }
  int producedSize() const { return write_pos_; }
  // The next n (1 to 8) bits of the input; throws the end-of-data signal.
  std::uint8_t getBits(int n);
  // Hex and character dumps on standard output; the number of bytes dumped.
  int dumpPackedData() const;
  int dumpUnpackedData() const;

 private:
  struct EndOfData {};
  void advance();
  std::vector<std::uint8_t> packed_;
  std::vector<std::uint8_t> output_;
  int read_pos_ = 0;
  int write_pos_ = 0;
  int bits_left_ = 8;
};

}  // namespace cmoscfg

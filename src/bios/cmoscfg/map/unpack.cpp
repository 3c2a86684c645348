#include "bios/cmoscfg/map/unpack.h"

#include <cstdio>

namespace cmoscfg {

void Unpack::setPacked(std::vector<std::uint8_t> packed) { packed_ = std::move(packed); }

void Unpack::advance() {
  ++read_pos_;
  if (read_pos_ >= static_cast<int>(packed_.size())) throw EndOfData{};
  bits_left_ = 8;
}

std::uint8_t Unpack::getBits(int n) {
  if (read_pos_ >= static_cast<int>(packed_.size())) throw EndOfData{};
  unsigned cur = packed_[static_cast<std::size_t>(read_pos_)];
  unsigned v;
  if (n <= bits_left_) {
    v = (cur >> (bits_left_ - n)) & ((1u << n) - 1);
    bits_left_ -= n;
  } else {
    unsigned high = cur & ((1u << bits_left_) - 1);
    int need = n - bits_left_;
    advance();
    cur = packed_[static_cast<std::size_t>(read_pos_)];
    v = high << need | cur >> (8 - need);
    bits_left_ = 8 - need;
  }
  if (bits_left_ == 0) advance();
  return static_cast<std::uint8_t>(v);
}

int Unpack::doUnpack() {
  read_pos_ = 0;
  write_pos_ = 0;
  bits_left_ = 8;
  output_.assign(kOutputSize, 0);
  try {
    while (read_pos_ < static_cast<int>(packed_.size())) {
      if (getBits(1) == 0) {
        std::uint8_t b = getBits(8);
        if (write_pos_ >= kOutputSize) break;
        output_[static_cast<std::size_t>(write_pos_++)] = b;
        continue;
      }
      unsigned distance;
      if (getBits(1) == 1) {
        distance = getBits(7);
      } else {
        distance = static_cast<unsigned>(getBits(3)) * 256;
        distance += getBits(8);
      }
      int zeros = 0;
      while (getBits(1) == 0)
        if (++zeros >= 16) return 0;
      int n = zeros + 1;
      std::uint16_t length = static_cast<std::uint16_t>(1u << n);
      if (n <= 8) {
        length = static_cast<std::uint16_t>(length + getBits(n));
      } else {
        unsigned high = getBits(n - 8);
        length = static_cast<std::uint16_t>(length + high * 256 + getBits(8));
      }
      if (distance == 0 || distance > static_cast<unsigned>(write_pos_)) return 0;
      for (unsigned i = 0; i < length; ++i) {
        if (write_pos_ >= kOutputSize) return 0;
        output_[static_cast<std::size_t>(write_pos_)] = output_[static_cast<std::size_t>(write_pos_) - distance];
        ++write_pos_;
      }
    }
  } catch (const EndOfData&) {
  }
  return 0;
}

namespace {
int dump(const char* title, const std::uint8_t* p, int n) {
  std::printf("%s\n", title);
  std::printf("      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  std::printf("----  -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n");
  for (int row = 0; row < n; row += 16) {
    std::printf("%04X ", row);
    for (int i = 0; i < 16; ++i) {
      if (row + i < n) std::printf(" %02X", p[row + i]);
      else std::printf("   ");
    }
    std::printf("  ");
    for (int i = 0; i < 16 && row + i < n; ++i) std::putchar(p[row + i] < 32 ? '.' : p[row + i]);
    std::printf("\n");
  }
  return n;
}
}  // namespace

int Unpack::dumpPackedData() const {
  return dump("Packed Data", packed_.data(), static_cast<int>(packed_.size()));
}
int Unpack::dumpUnpackedData() const { return dump("Unpacked Data", output_.data(), write_pos_); }

}  // namespace cmoscfg

// For the programs that write a fuzz target's seed files: each seed is one
// valid record as the encoders make it, written whole into the seed directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzseed {

// The directory named by argv[1] (created when missing); exits with a usage
// line when it is not given.
std::string seed_dir(int argc, char** argv);

// Writes bytes as dir/name, replacing an older file; exits on failure.
void write_seed(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes);
void write_seed(const std::string& dir, const std::string& name, const std::string& text);

// Pieces in the layout fuzz_input.h reads back.
inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// A record: its 16-bit big-endian length, then the bytes.
inline void put_record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  put_u16(out, static_cast<std::uint16_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace fuzzseed

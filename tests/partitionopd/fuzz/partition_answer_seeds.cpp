// Writes the seeds of partop_partition_answer_fuzz (answer_bytes.h) into the
// directory argv[1]: a capability answer, a command's output, a broken
// connection, an error, an answer without a record.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Low byte first, as decode reads it: 42 becomes 2A 00 00 00.
void put32(std::vector<std::uint8_t>* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Type byte 2, a one-byte length, then the characters, so a text may have at most 255. "stderr"
// gives 2, 6 and its six letters.
void text(std::vector<std::uint8_t>* b, const std::string& s) {
  b->push_back(2);
  b->push_back(static_cast<std::uint8_t>(s.size()));
  b->insert(b->end(), s.begin(), s.end());
}
void write(const std::string& dir, const char* name, const std::vector<std::uint8_t>& b) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  // Flags 3 are bits 0 and 1, an answer with a record; the 0 after it is the type byte of the
  // int32 that put32 completes.
  std::vector<std::uint8_t> caps = {3, 0};
  put32(&caps, 0);
  caps.push_back(1);
  put32(&caps, 3);
  // An array: type 3, count 2, then the values 7 and 9.
  caps.push_back(3);
  caps.push_back(2);
  put32(&caps, 7);
  put32(&caps, 9);
  caps.push_back(1);
  put32(&caps, 5);
  caps.push_back(0);
  put32(&caps, 0);
  write(dir, "capabilities", caps);
  std::vector<std::uint8_t> out = {3, 0};
  put32(&out, 2);
  text(&out, "stdout of the command");
  text(&out, "stderr");
  out.push_back(0);
  put32(&out, 42);
  write(dir, "command", out);
  // A lone flag byte has no elements. 1 | 4 decodes to errnum 0x40007, 1 | 8 to 0x40011.
  write(dir, "broken", {1 | 4});
  write(dir, "error", {1 | 8});
  write(dir, "nodata", {1});
  return 0;
}

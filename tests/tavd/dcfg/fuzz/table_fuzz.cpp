// Fuzz target of the domain table files the daemon reads: the first byte picks
// the table type the daemon expects, the rest is the file.
#include <cstddef>
#include <cstdint>

#include "proto/dcfg/table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  dcfg_file_image img;
  dcfg_parse_table(data + 1, size - 1, 1 + data[0] % 4, &img);
  return 0;
}

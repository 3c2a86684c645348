// Fuzzes the migration tool's reader of an older table: the input steers the layout
// and carries the four files (state, columns, rows, variable) as records. A table the
// reader accepts must become a table file whose records walk to the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fuzz_input.h"
#include "srtools/format/old_table.h"
#include "srtools/format/raw_dump.h"
#include "srtools/format/upgrade_writer.h"

namespace {

std::string text(std::span<const std::uint8_t> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

FILE* sink() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  bool layout1 = in.u8() & 1;
  std::string state = text(in.record()), columns = text(in.record()), rows = text(in.record()),
              variable = text(in.rest());
  kz::srtools::OldTable table;
  std::string why;
  if (!kz::srtools::read_old_table({state, columns, rows, variable}, layout1, &table, &why)) return 0;
  kz::srtools::NewTableFile file;
  if (!kz::srtools::build_new_table(table, &file, &why)) return 0;
  if (kz::srtools::raw_dump(kz::srtools::new_table_bytes(file), sink()) != kz::srtools::DumpEnd::kComplete) std::abort();
  return 0;
}

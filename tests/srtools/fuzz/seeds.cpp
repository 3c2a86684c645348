// Writes the seeds of the table file tools' fuzz targets into argv[1]/<target>: older
// tables in both layouts as the fixture writes them, table files (migration style in
// both byte orders, one the migration builds), and version lists.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "srtools/format/old_table.h"
#include "srtools/format/upgrade_writer.h"
#include "tests/platform/kz_sr/migration_style_file.h"
#include "tests/srtools/old_layout_fixture.h"
#include "tests/srtools/version_list_fixture.h"

namespace {

using kz::test::OldTableSpec;
using kz::test::text_item;

// Fills one subdirectory per fuzz target with starting inputs, under the directory the caller
// names. Table specs pass through the fixture to become four file bodies, and old_input packs
// those into the single byte string of an older-table seed; the raw dump and version list seeds
// are plain file images. The same sample table serves three seeds: both older layouts, and the
// table file that the migration builds from it.
std::vector<std::uint8_t> bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

OldTableSpec sample() {
  OldTableSpec t;
  // Blob items hold a 4-byte length and then the bytes, so the default is one byte, 0x7f. The
  // explicit sizes matter: built from the bare literal, a string would end at its first zero byte.
  t.columns = {{"Old", 2, 2},
               {"Name", 8, 3, 0, text_item("n")},
               {"Pt", 11, 1, 0, "", {{2, "a"}, {8, "b"}}},
               {"Blob", 9, 2, 0, std::string("\x01\0\0\0\x7f", 5)},
               {"Count", 5, 2, 3}};
  t.rows = {{{0, ""}, {0, text_item("r1")}, {0, ""}, {0, std::string("\0\0\0\0", 4)}, {9, ""}},
            {{0, ""}, {0, text_item("r2")}, {0, ""}, {0, std::string("\x02\0\0\0ab", 6)}, {1, ""}}};
  t.counter = 5;
  t.key = 1;
  return t;
}

// Packs one layout byte, then state, columns and rows as records; the variable file goes last
// without one, since it runs to the end of the input. In layout 1 each file gets its own 16 prefix
// bytes.
std::vector<std::uint8_t> old_input(const OldTableSpec& t, bool layout1) {
  auto f = kz::test::old_table_files(t);
  std::string prefix = layout1 ? std::string(16, 'p') : std::string();
  std::vector<std::uint8_t> out;
  fuzzseed::put_u8(out, layout1 ? 1 : 0);
  fuzzseed::put_record(out, bytes(prefix + f.state));
  fuzzseed::put_record(out, bytes(prefix + f.columns));
  fuzzseed::put_record(out, bytes(prefix + f.rows));
  std::string var = prefix + f.variable;
  out.insert(out.end(), var.begin(), var.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  for (const char* sub : {"old_table", "raw_dump", "version_list"}) std::filesystem::create_directories(dir + "/" + sub);
  fuzzseed::write_seed(dir, "old_table/layout1", old_input(sample(), true));
  fuzzseed::write_seed(dir, "old_table/layout2", old_input(sample(), false));
  OldTableSpec topo;
  topo.columns = {{"Id", 2, 3}, {"Path", 8, 2, 0, text_item("")}, {"Kind", 2, 2}, {"Spare", 2, 2},
                  {"Dir", 8, 2, 0, text_item("")}};
  topo.rows = {{{1, ""}, {0, text_item("/ZEQ/A")}, {1, ""}, {0, ""}, {0, text_item("T1")}}};
  topo.key = 0;
  fuzzseed::write_seed(dir, "old_table/topology", old_input(topo, false));

  fuzzseed::write_seed(dir, "raw_dump/migration_little_endian", kz::test::migration_style_file(false));
  fuzzseed::write_seed(dir, "raw_dump/migration_big_endian", kz::test::migration_style_file(true));
  auto f = kz::test::old_table_files(sample());
  kz::srtools::OldTable old;
  kz::srtools::NewTableFile built;
  // These bodies carry no prefix, hence false. The seed is written only when both the read and the
  // build succeed.
  if (kz::srtools::read_old_table({f.state, f.columns, f.rows, f.variable}, false, &old, nullptr) &&
      kz::srtools::build_new_table(old, &built, nullptr))
    fuzzseed::write_seed(dir, "raw_dump/upgraded", kz::srtools::new_table_bytes(built));
  std::string del;
  // Six words fill the 24 bytes the first one claims: type 3, a count of 2, offsets 100 and 200. A
  // bare 12-byte header of type 0 follows.
  kz::test::put32(del, 24);
  kz::test::put32(del, 0);
  kz::test::put32(del, 3);
  kz::test::put32(del, 2);
  kz::test::put32(del, 100);
  kz::test::put32(del, 200);
  fuzzseed::write_seed(dir, "raw_dump/delete_and_unused", del + std::string("\x0c\0\0\0\0\0\0\0\0\0\0\0", 12));

  fuzzseed::write_seed(dir, "version_list/two", kz::test::version_list({{"/Server/ZEQ/A/Resources", 1}, {"/Server/ZEQ/B", 0}}));
  fuzzseed::write_seed(dir, "version_list/empty", kz::test::version_list({}));
  return 0;
}

// Guards the table file tools' readers of outside bytes: an older table is read only
// when every offset, length and count lies inside its files; the migration's column
// order; the raw dump's walk, which stops on a record of length 0, past the end or of
// unknown type instead of looping or reading outside the file; and the version list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srtools/format/old_table.h"
#include "srtools/format/raw_dump.h"
#include "srtools/format/table_names.h"
#include "srtools/format/upgrade_writer.h"
#include "srtools/format/version_list.h"
#include "tests/platform/kz_sr/migration_style_file.h"
#include "tests/srtools/old_layout_fixture.h"
#include "tests/srtools/version_list_fixture.h"

namespace {

using namespace kz::srtools;
using kz::test::OldTableSpec;

// Feeds the format library directly, without running a command: each test builds a good input in
// memory, shows that it is accepted, then changes one field at a time and expects a refusal. The
// fixtures supply the good bytes, and the patch offsets in the tests follow the layouts those
// fixtures write, so a change to a fixture's layout must be carried over here. This table has a
// dropped column, a text key, a structured column and a fixed one, which gives each kind of offset
// something to point at.
OldTableSpec small_table() {
  OldTableSpec t;
  t.columns = {{"Old", 2, 2},
               {"Name", 8, 3, 0, kz::test::text_item("dflt")},
               {"Pt", 11, 2, 0, "", {{2, "a"}, {8, "b"}}},
               {"Count", 5, 1, 99}};
  t.rows = {{{1, ""}, {0, kz::test::text_item("one")}, {0, ""}, {5, ""}}};
  t.counter = 12;
  t.key = 1;
  return t;
}

TEST(OldTableReader, ReadsAGoodTableAndRefusesEveryOutOfBoundsField) {
  auto files = kz::test::old_table_files(small_table());
  OldTable t;
  std::string why;
  // false means the files carry no 16-byte prefix.
  ASSERT_TRUE(read_old_table({files.state, files.columns, files.rows, files.variable}, false, &t, &why)) << why;
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.columns[1].default_item, std::string("dflt\0", 5));
  ASSERT_EQ(t.columns[2].sd.size(), 2u);
  EXPECT_EQ(t.columns[2].sd[1].name, "b");
  EXPECT_EQ(t.rows[0][1], std::string("one\0", 4));
  EXPECT_EQ(t.change_counter, 12u);

  auto patched = [](std::string s, std::size_t off, std::uint32_t v) {
    std::memcpy(&s[off], &v, 4);
    return s;
  };
  // The name item of row 0 sits where the rows file's slot for column 1 points.
  std::uint32_t name_item;
  // Each row slot is 8 bytes wide, so column 1 of row 0 starts at 8. The offset found there leads
  // to the item's length word, and patching at name_item therefore changes the length, not the
  // text.
  std::memcpy(&name_item, files.rows.data() + 8, 4);
  std::uint32_t sd_item;
  // Column records are 280 bytes long and keep the definition's offset at 272; Pt is column 2. In
  // the item, the length word and four filler bytes come before the field count, hence sd_item + 8
  // further down.
  std::memcpy(&sd_item, files.columns.data() + 2 * 280 + 272, 4);
  // In the state file the column count is at 8, the row count at 12 and the key at 36, so 39 bytes
  // cut off the key's last byte. Shortening the definition from 20 bytes to 9 leaves one byte
  // after its field count, too little for a field.
  struct Case {
    const char* what;
    OldFiles f;
  } cases[] = {
      {"short state", {files.state.substr(0, 39), files.columns, files.rows, files.variable}},
      {"no columns", {patched(files.state, 8, 0), files.columns, files.rows, files.variable}},
      {"huge column count", {patched(files.state, 8, 0x7fffffff), files.columns, files.rows, files.variable}},
      {"columns file short", {files.state, files.columns.substr(0, 3 * 280), files.rows, files.variable}},
      {"huge row count", {patched(files.state, 12, 0xffffffff), files.columns, files.rows, files.variable}},
      {"item offset outside", {files.state, files.columns, patched(files.rows, 8, 0x10000), files.variable}},
      {"item length past the end", {files.state, files.columns, files.rows, patched(files.variable, name_item, 0xfffffff0)}},
      {"unterminated name", {files.state, std::string(files.columns).replace(280, 256, 256, 'x'), files.rows, files.variable}},
      {"huge field count", {files.state, files.columns, files.rows, patched(files.variable, sd_item + 8, 0x40000000)}},
      {"field name past its item", {files.state, files.columns, files.rows, patched(files.variable, sd_item, 9)}},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_old_table(c.f, false, &t, &why)) << c.what;
  EXPECT_FALSE(read_old_table({"short", files.columns, files.rows, files.variable}, true, &t, &why))
      << "a layout-1 file shorter than its prefix";
}

TEST(OldTableReader, SharedItemsAreBoundedAsAWhole) {
  // Many rows pointing at one large item would copy it once per row.
  OldTableSpec t;
  t.columns = {{"Old", 2, 2}, {"Blob", 9, 3, 0, ""}};
  // The fixture writes a separate item for every value, so it only supplies the state and columns
  // here; the rows that share one item are put together by hand.
  auto files = kz::test::old_table_files(t);
  std::string big(std::size_t{20} << 20, 'b');
  std::string var = files.variable;
  std::uint32_t off = static_cast<std::uint32_t>(var.size()), len = static_cast<std::uint32_t>(big.size());
  var.append(reinterpret_cast<const char*>(&len), 4);
  var += big;
  std::string rows;
  // 20 rows times 20 MiB would come to 400 MiB of copies out of a file of about 20 MiB. Each
  // offset and length is valid taken alone, so only a limit on the total can refuse this.
  const std::uint32_t count = 20;
  for (std::uint32_t r = 0; r < count; ++r) {
    kz::test::put64(rows, 0);
    kz::test::put32(rows, off);
    kz::test::put32(rows, 0);
  }
  std::string state = files.state;
  std::memcpy(&state[12], &count, 4);
  OldTable out;
  std::string why;
  EXPECT_FALSE(read_old_table({state, files.columns, rows, var}, false, &out, &why));
  // The reason is checked too, since a mistake in the hand-made files would also end in a refusal.
  EXPECT_NE(why.find("larger"), std::string::npos) << why;
}

// Column 0 never appears in the result. Key 3 of 5 gives 3 and then 1, 2, 4; a key of 0 or one
// past the last column moves nothing, so 3 columns give 1, 2. A table with column 0 alone yields
// an empty order.
TEST(UpgradeWriter, KeyColumnFirstThenTheOthersInOrder) {
  struct Case {
    std::uint32_t n, key;
    std::vector<std::uint32_t> order;
  } cases[] = {{5, 3, {3, 1, 2, 4}}, {5, 1, {1, 2, 3, 4}}, {5, 4, {4, 1, 2, 3}},
               {3, 0, {1, 2}},       {3, 9, {1, 2}},       {1, 0, {}}};
  for (const auto& c : cases) EXPECT_EQ(new_column_order(c.n, c.key), c.order) << c.n << " " << c.key;
}

TEST(TableNames, PathsFromFilesStayWhereTheyBelong) {
  // The leading slash goes and the others become commas. A comma inside a name is refused, because
  // "/a,b" would otherwise share a file with "/a/b". An empty result means refused.
  EXPECT_EQ(table_file_name("/ZEQ/PeerDomain/Resources"), "ZEQ,PeerDomain,Resources");
  for (const char* bad : {"", "/", "ZEQ/x", "/ZEQ//x", "/ZEQ/x/", "/../x", "/a,b", "/.hidden", "/a/\x01"})
    EXPECT_EQ(table_file_name(bad), "") << bad;
  // These are relative paths from the topology table, so subdirectories are fine, but an absolute
  // path, an empty part, "." or ".." is not.
  EXPECT_TRUE(stays_inside("Table0001"));
  EXPECT_TRUE(stays_inside("a/b"));
  for (const char* bad : {"", "/etc", "..", "a/../b", "a//b", "./a"}) EXPECT_FALSE(stays_inside(bad)) << bad;
}

std::string dumped(const std::string& data, DumpEnd* end) {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  *end = raw_dump(data, f);
  // The stream sets buf and len for good only when it is flushed or closed, so the close must come
  // before the copy. The buffer then belongs to the caller, who frees it.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(RawDump, EveryRecordWithItsFieldsAndBytes) {
  // The smallest complete file: one 24-byte commit record. The dump prints its bytes in file
  // order, so the length 24 shows as 18000000.
  std::string commit;
  kz::test::put32(commit, 24);
  kz::test::put32(commit, 0);
  kz::test::put32(commit, 0xffffffff);
  kz::test::put32(commit, 8);
  kz::test::put64(commit, 42);
  DumpEnd end;
  EXPECT_EQ(dumped(commit, &end),
            "commit record off(0x00000000/0) len(24) cml(8) tcc(42)\n"
            "18000000 00000000 ffffffff 08000000 2a000000 00000000 \n\n"
            "total_metadata_records(0)\ntotal_row_records(0)\ntotal_delete_records(0)\ntotal_unused_records(0)\n"
            "total_commit_records(1)\n");
  EXPECT_EQ(end, DumpEnd::kComplete);

  // Both byte orders must give the same numbers, such as length 131 and counter 42; only the end
  // flag differs.
  for (bool big_endian : {false, true}) {
    std::string out = dumped(kz::test::migration_style_file(big_endian), &end);
    EXPECT_EQ(end, DumpEnd::kComplete);
    EXPECT_NE(out.find("metadata record off(0x00000000/0) len(131) end(" + std::string(big_endian ? "1" : "0") +
                       ") ver(0) cols(3) vcols(1)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cml(8) tcc(42)"), std::string::npos) << "numbers in the writer's byte order";
    EXPECT_NE(out.find("total_metadata_records(1)\ntotal_row_records(1)\ntotal_delete_records(0)\n"
                       "total_unused_records(0)\ntotal_commit_records(1)\n"),
              std::string::npos);
  }
}

TEST(RawDump, StopsOnRecordsThatCannotBeWalked) {
  const std::string good = kz::test::migration_style_file(false);
  // The commit record is the last 24 bytes, so size - 24 is its length word and 8 further is its
  // type. A length of 25 runs one byte past the end; 16 stays inside the file but is too short for
  // a commit record's fields.
  auto patched = [&](std::size_t off, std::uint32_t v) {
    std::string s = good;
    std::memcpy(&s[off], &v, 4);
    return s;
  };
  std::string del;
  kz::test::put32(del, 20);
  kz::test::put32(del, 0);
  kz::test::put32(del, 3);
  kz::test::put32(del, 5);  // five offsets claimed, room for one
  kz::test::put32(del, 0);
  struct Case {
    const char* what;
    std::string data;
    DumpEnd end;
    const char* says;
  } cases[] = {
      {"a record of length 0", patched(good.size() - 24, 0), DumpEnd::kBadLength, "invalid record length: 0"},
      {"a record past the end", patched(good.size() - 24, 25), DumpEnd::kBadLength, "invalid record length: 25"},
      {"a short commit record", patched(good.size() - 24, 16) + std::string(8, '\0'), DumpEnd::kBadLength,
       "invalid record length: 16"},
      {"a header cut short", good + "abc", DumpEnd::kBadLength, "invalid record length: 3"},
      {"type 7", patched(good.size() - 24 + 8, 7), DumpEnd::kInvalidType,
       "encountered invalid record type: 7\nquitting....\n"},
      {"a delete count past its record", del, DumpEnd::kBadLength, "invalid record length: 20"},
  };
  for (const auto& c : cases) {
    DumpEnd end;
    std::string out = dumped(c.data, &end);
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ":\n" << out;
    // Totals are printed only after a complete walk, so their absence shows that it stopped at the
    // bad record.
    EXPECT_EQ(out.find("total_"), std::string::npos) << c.what;
  }
}

TEST(VersionList, EntriesAndTheirNamesInsideTheFile) {
  std::string good = kz::test::version_list({{"/Server/ZEQ/A", 5, 2}, {"/Server/x", 0, 1}});
  std::vector<VersionEntry> out;
  std::string why;
  ASSERT_TRUE(read_version_list(good, &out, &why)) << why;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "/Server/ZEQ/A");
  EXPECT_EQ(out[0].version, 5u);
  EXPECT_EQ(out[1].kind, 1);
  // width allows a patch of a 2-byte field without touching its neighbour; the copy takes the low
  // bytes of v, as on a little-endian machine.
  auto patched = [&](std::size_t off, std::uint32_t v, int width) {
    std::string s = good;
    std::memcpy(&s[off], &v, static_cast<std::size_t>(width));
    return s;
  };
  // A cut inside the 16-byte header, a count of 3 where two entries exist, a 2-byte field of the
  // first entry at its maximum, and a file one byte short.
  for (const auto& bad : {good.substr(0, 15), patched(8, 3, 4), patched(16 + 2, 0xffff, 2),
                          good.substr(0, good.size() - 1)})
    EXPECT_FALSE(read_version_list(bad, &out, &why));

  // A counter past a nonzero recorded version is stale, as 6 is against 5. A recorded 0 tolerates
  // 7 and even 0xffffffff, but not 1 << 32, so the counter's upper half must not be lost on the
  // way.
  struct {
    std::uint64_t recorded, counter;
    bool stale;
  } cases[] = {{5, 5, false}, {5, 6, true}, {0, 7, false}, {0, 0xffffffffull, false}, {0, 1ull << 32, true}};
  for (const auto& c : cases) EXPECT_EQ(out_of_date(c.recorded, c.counter), c.stale) << c.recorded << " " << c.counter;
}

}  // namespace

// Guards the registry table file tools as an administrator runs them: regupgrade on
// older directories of both layouts (the new files checked byte by byte against the
// table file layout, then opened through the registry), its check mode and exit
// codes, its refusal of damaged or escaping names with nothing half-written left;
// regrawview and regscan on files the registry commands wrote; regcheck against a
// version list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/srtools/old_layout_fixture.h"
#include "tests/srtools/version_list_fixture.h"
#include "tests/support/command_run.h"

namespace {

namespace fs = std::filesystem;
using cmdrun::Result;
using kz::test::OldTableSpec;
using kz::test::OldValue;
using kz::test::put32;
using kz::test::put64;
using kz::test::text_item;

// A record built field by field, its length word patched.
struct Rec {
  // Everything appended so far, header included; the length word at the front stays 0 until done()
  // fills it.
  std::string b;
  // Every record opens with the same 12 bytes: length, a zero word, type. The fields appended
  // later therefore start at offset 12.
  Rec(std::int32_t type) {
    put32(b, 0);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(type));
  }
  Rec& u32(std::uint32_t v) {
    put32(b, v);
    return *this;
  }
  Rec& u64(std::uint64_t v) {
    put64(b, v);
    return *this;
  }
  Rec& bytes(const std::string& s) {
    b += s;
    return *this;
  }
  // The length counts the whole record, header included, so it can only be patched once the last
  // field is in. Appending after this call would leave the returned copy with a stale length.
  std::string done(bool patch = true) {
    std::uint32_t n = static_cast<std::uint32_t>(b.size());
    if (patch) std::memcpy(&b[0], &n, 4);
    return b;
  }
};

// 12 header bytes, the word 8 that the dump shows as cml, and the 8-byte counter make 24 bytes.
// Type -1 is stored as 0xffffffff.
std::string commit(std::uint64_t tcc) { return Rec(-1).u32(8).u64(tcc).done(); }

// Each test gets an old and a new directory side by side under one temporary directory, runs the
// tools as separate commands, and then looks at their exit status, output and files. The registry
// tree is opened only by tests that read a converted table back.
class TableTools : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(old_dir());
    fs::create_directories(new_dir());
  }
  fs::path old_dir() const { return fs::path(dir_.path()) / "old"; }
  fs::path new_dir() const { return fs::path(dir_.path()) / "new"; }
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a
  // failed comparison with the expected bytes.
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Result upgrade(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {old_dir().string(), new_dir().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return cmdrun::run("regupgrade", args);
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  // Subdirectories are not entered.
  std::vector<std::string> new_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(new_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens a table of a tree directory through the registry; 0 when it cannot.
  sr_opaque_handle_t open_table(const std::string& dir, const char* path) {
    // The tree is opened and mounted on the first call and reused after that, so `dir` counts only
    // in a test's first call.
    if (!tree_) {
      EXPECT_EQ(sr_open_tree_1(&tree_, 0, 0, 0), 0);
      EXPECT_EQ(sr_mount_local_tree_1(tree_, "/SR", dir.c_str(), SR_MOUNT_READ_WRITE), 0);
    }
    sr_opaque_handle_t t = 0;
    EXPECT_EQ(sr_open_table_1(tree_, path, SR_MODE_READ, &t), 0) << path;
    return t;
  }
  void TearDown() override {
    // tree_ stays 0 in tests that never called open_table, and then there is nothing to close.
    if (tree_) sr_close_tree_1(tree_);
  }

  kz::test::TempDir dir_;
  sr_opaque_handle_t tree_ = 0;
};

// Older table: column 0 dropped, key column 2 first, qualifiers 1 and 2 exchanged.
OldTableSpec layout1_table() {
  OldTableSpec t;
  // The key index counts the dropped column too: 2 is Name, so the new order is Name, Count,
  // Flags. Each row still has four values, the first of them for the column that disappears.
  t.columns = {{"Old", 2, 2}, {"Count", 2, 2, 7}, {"Name", 8, 3, 0, text_item("ab")}, {"Flags", 3, 1}};
  t.rows = {{{9, ""}, {1, ""}, {0, text_item("x")}, {4, ""}}, {{9, ""}, {2, ""}, {0, text_item("yz")}, {8, ""}}};
  t.counter = 17;
  t.key = 2;
  return t;
}

// The metadata record is 12 header bytes, four words (end, version, columns, variable columns),
// three 28-byte columns and 20 bytes of indirect area: 28 + 84 + 20 = 132. A column's first word
// is its name's offset in that area: Name at 3, Count at 3 + 5 = 8, Flags at 8 + 6 = 14.
std::string layout1_expected() {
  // Indirect area: the default "ab\0" at 0, then the names from offset 3.
  std::string meta = Rec(1).u32(0).u32(0).u32(3).u32(1)
                         .u32(3).u32(8).u32(3).u32(0).u32(0).u32(0).u32(3)   // Name: anchor {0,3}
                         .u32(8).u32(2).u32(1).u32(0).u32(0).u64(7)          // Count: qualifier 2 becomes 1
                         .u32(14).u32(3).u32(2).u32(0).u32(0).u64(0)         // Flags: 1 becomes 2
                         .bytes(std::string("ab\0Name\0Count\0Flags\0", 20))
                         .done();
  // After the header come the rep word, Name's {offset, length} pair and two 8-byte fixed values,
  // 40 bytes in all, then the text. Offsets count from the row's own indirect area, so both names
  // start at 0. The rows are 42 and 43 bytes long.
  std::string row1 = Rec(2).u32(0).u32(0).u32(2).u64(1).u64(4).bytes(std::string("x\0", 2)).done();
  std::string row2 = Rec(2).u32(0).u32(0).u32(3).u64(2).u64(8).bytes(std::string("yz\0", 3)).done();
  return meta + row1 + row2 + commit(17);
}

TEST_F(TableTools, Layout1TablesBecomeTableFilesByteByByte) {
  // No files are written for T2. Kind 2 must be skipped before its table is looked up, or the
  // upgrade would fail on the missing files.
  kz::test::write_topology(old_dir(), {{"/ZEQ/PeerDomain/Resources", 1, "T1"}, {"/ZEQ/Skipped", 2, "T2"}}, 1);
  kz::test::write_old_table(old_dir() / "Data" / "T1", layout1_table(), 1);
  // A longer file of the same name must not keep bytes past the new end.
  kz::test::write_file(new_dir() / "ZEQ,PeerDomain,Resources", std::string(4096, 'x'));

  Result r = upgrade();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(new_files(), std::vector<std::string>{"ZEQ,PeerDomain,Resources"}) << "a row of another kind makes no file";
  const std::string expected = layout1_expected();
  std::string got = read(new_dir() / "ZEQ,PeerDomain,Resources");
  // The size check prints both numbers on failure; the byte comparison yields only true or false,
  // which keeps binary data out of the test log.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the new file differs from the layout";

  // Matching bytes show the layout; opening the table shows that the registry accepts it. The file
  // name's commas are path separators again under the mount point.
  sr_opaque_handle_t t = open_table(new_dir().string(), "/SR/ZEQ/PeerDomain/Resources");
  sr_table_metadata_t* md = nullptr;
  ASSERT_EQ(sr_get_table_metadata_1(t, 1, &md), 0);
  EXPECT_EQ(md->number_of_rows, 2u);
  EXPECT_EQ(md->table_change_counter, 17u);
  EXPECT_STREQ(md->column_definitions[0].name, "Name");
  EXPECT_STREQ(md->column_definitions[0].default_value.ptr_char, "ab");
  sr_free_table_metadata_1(md);
  kz_value_t v{};
  // Row indexes start at 0, so 1 is the second row, with "yz" and 8.
  ASSERT_EQ(sr_get_field_by_index_1(t, 1, "Name", &v), 0);
  EXPECT_STREQ(v.ptr_char, "yz");
  ASSERT_EQ(sr_get_field_by_index_1(t, 1, "Flags", &v), 0);
  EXPECT_EQ(v.val_uint32, 8u);

  Result raw = cmdrun::run("regrawview", {(new_dir() / "ZEQ,PeerDomain,Resources").string()});
  EXPECT_EQ(raw.status, 0);
  // The offsets add up from the record lengths: the first row starts at 132 and the commit record
  // at 132 + 42 + 43 = 217.
  EXPECT_NE(raw.out.find("metadata record off(0x00000000/0) len(132) end(0) ver(0) cols(3) vcols(1)\n"),
            std::string::npos)
      << raw.out;
  EXPECT_NE(raw.out.find("row record off(0x00000084/132) len(42) rep(0)\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("commit record off(0x000000d9/217) len(24) cml(8) tcc(17)\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("total_metadata_records(1)\ntotal_row_records(2)\ntotal_delete_records(0)\n"
                         "total_unused_records(0)\ntotal_commit_records(1)\n"),
            std::string::npos);
}

TEST_F(TableTools, Layout2TablesTakeTheCopyTheKeyFileNames) {
  // Key column 3 of 5 gives the order 3, 1, 2, 4; a structured-data column carries its
  // definition after its name.
  std::string sd_value;
  // A structured value is a count, then type, length and 8 value bytes for each element: 4 + 2 *
  // 16 = 36 bytes. Row offsets further down depend on that size.
  put32(sd_value, 2);
  for (std::uint32_t v : {1u, 2u}) {
    put32(sd_value, 2);
    put32(sd_value, 8);
    put64(sd_value, v);
  }
  // Type 9 items start with their own 4-byte length: the default is one byte and the row's value
  // two.
  std::string tail_default = std::string("\x01\0\0\0\x7f", 5), tail_value = std::string("\x02\0\0\0\xab\xcd", 6);
  OldTableSpec t;
  t.columns = {{"Old", 2, 2},
               {"A", 4, 1, 0x1122334455667788ull},
               {"Pt", 11, 2, 0, "", {{2, "a"}, {2, "b"}}},
               {"Key", 8, 3, 0, text_item("k")},
               {"Tail", 9, 2, 0, tail_default}};
  t.rows = {{{0, ""}, {5, ""}, {0, sd_value}, {0, text_item("r1")}, {0, tail_value}}};
  t.counter = 3;
  t.key = 3;
  kz::test::write_topology(old_dir(), {{"/ZEQ/Sd", 1, "sub/T2"}}, 2);
  // Copy 0 is the good one here and ".1" holds three junk bytes, while the topology table above
  // uses the default, copy 1. One run thus covers a zero and a nonzero key byte.
  kz::test::write_old_table(old_dir() / "Data" / "sub" / "T2", t, 2, 0);

  Result r = upgrade();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The old definition has four more bytes in front of the field count; the new one starts with
  // the count itself.
  std::string sd_def;
  put32(sd_def, 2);
  put32(sd_def, 2);
  sd_def += std::string("a\0", 2);
  put32(sd_def, 2);
  sd_def += std::string("b\0", 2);
  // The indirect area follows the new column order, each column putting its default, name and
  // definition in turn. "k" takes 2 bytes and Tail's default 5, so the names begin at 7: Key 7, A
  // 11, Pt 13. Pt's definition fills 16 to 31, and Tail's name lands at 32. Pt's empty default is
  // the pair {2, 0}.
  std::string meta = Rec(1).u32(0).u32(0).u32(4).u32(3)
                         .u32(7).u32(8).u32(3).u32(0).u32(0).u32(0).u32(2)    // Key
                         .u32(11).u32(4).u32(2).u32(0).u32(0).u64(0x1122334455667788ull)  // A
                         .u32(13).u32(11).u32(1).u32(0).u32(16).u32(2).u32(0)  // Pt: definition at 16
                         .u32(32).u32(9).u32(1).u32(0).u32(0).u32(2).u32(5)    // Tail
                         .bytes(std::string("k\0", 2) + tail_default + std::string("Key\0A\0Pt\0", 9) + sd_def +
                                std::string("Tail\0", 5))
                         .done();
  // Variable values are pairs into the row's own area: Key {0, 3}, Pt {3, 36}, Tail {39, 6}. A is
  // fixed and sits inline between the first two.
  std::string row = Rec(2).u32(0).u32(0).u32(3).u64(5).u32(3).u32(36).u32(39).u32(6)
                        .bytes(std::string("r1\0", 3) + sd_value + tail_value)
                        .done();
  const std::string expected = meta + row + commit(3);
  std::string got = read(new_dir() / "ZEQ,Sd");
  EXPECT_TRUE(got == expected) << "the new file differs from the layout (" << got.size() << " bytes, expected "
                               << expected.size() << ")";

  sr_opaque_handle_t tbl = open_table(new_dir().string(), "/SR/ZEQ/Sd");
  kz_value_t v{};
  ASSERT_EQ(sr_get_field_by_index_1(tbl, 0, "Pt", &v), 0);
  ASSERT_NE(v.ptr_sd, nullptr);
  EXPECT_EQ(v.ptr_sd->count, 2u);
  EXPECT_EQ(v.ptr_sd->elements[1].value.val_int32, 2);
  ASSERT_EQ(sr_get_field_by_index_1(tbl, 0, "Tail", &v), 0);
  // The length comes from the item's leading word, so it counts the two data bytes and not all
  // six.
  EXPECT_EQ(v.ptr_binary->length, 2u);
}

// Without "check", 0 means done or nothing to do, 1 a usage error and 255 a failure. With "check"
// the meaning turns round: 0 says conversion is needed and 2 says the directory is current.
TEST_F(TableTools, UpgradeExitCodesAndCheckMode) {
  EXPECT_EQ(cmdrun::run("regupgrade", {}).status, 1);
  EXPECT_EQ(cmdrun::run("regupgrade", {old_dir().string()}).status, 1);
  EXPECT_EQ(upgrade().status, 0) << "an empty directory is current";
  EXPECT_EQ(upgrade({"check"}).status, 2);
  // The content is not a valid table; the check must answer from what the directory holds without
  // needing to read this file as one.
  kz::test::write_file(old_dir() / "ZEQ,Table", "x");
  EXPECT_EQ(upgrade({"check"}).status, 2) << "a directory holding table files is current";
  // Removed so that the next check sees a directory with older tables alone.
  fs::remove(old_dir() / "ZEQ,Table");

  kz::test::write_topology(old_dir(), {{"/ZEQ/PeerDomain/Resources", 1, "T1"}}, 1);
  kz::test::write_old_table(old_dir() / "Data" / "T1", layout1_table(), 1);
  EXPECT_EQ(upgrade({"check"}).status, 0) << "an older directory needs converting";
  EXPECT_TRUE(new_files().empty()) << "the check converts nothing";
  // errno 2 is ENOENT. The tool reports it on standard output, not on standard error.
  Result missing = cmdrun::run("regupgrade", {(old_dir() / "nothere").string(), new_dir().string()});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.out.find("regupgrade: unexpected error at line("), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("errno(2)"), std::string::npos) << missing.out;
}

TEST_F(TableTools, UpgradeRefusesDamageAndNamesThatEscape) {
  // errno 74 is EBADMSG on Linux and stands for bad content or names; absent files keep their own
  // errno 2, so the two kinds of failure stay apart.
  struct Case {
    const char* what;
    std::string path, dir;
    bool damage;
    const char* says;
  } cases[] = {
      {"a damaged table", "/ZEQ/A", "T1", true, "errno(74)"},
      {"a table path that leaves the directory", "/../escape", "T1", false, "errno(74)"},
      {"a relative table path", "escape", "T1", false, "errno(74)"},
      {"a directory outside Data", "/ZEQ/A", "../Metadata/TopologyTable", false, "errno(74)"},
      {"missing table files", "/ZEQ/A", "T9", false, "errno(2)"},
  };
  for (const auto& c : cases) {
    // Every case starts from empty directories, or files from the case before could hide a
    // failure. The old directory comes back when the fixture writes its files.
    fs::remove_all(old_dir());
    fs::remove_all(new_dir());
    fs::create_directories(new_dir());
    kz::test::write_topology(old_dir(), {{c.path, 1, c.dir}}, 1);
    // T1 is written for every case, so a bad path or directory is refused for its name and not
    // because the table is missing. "../Metadata/TopologyTable" even leads to a real, readable
    // table, which leaves the name check as the only thing to stop it.
    kz::test::write_old_table(old_dir() / "Data" / "T1", layout1_table(), 1);
    if (c.damage) {
      std::string rows = read(old_dir() / "Data" / "T1.rows");
      // Old and Count take 8 bytes each, so Name's slot starts 16 bytes into the row. The new
      // offset lies far past the end of the small variable file.
      std::uint32_t far = 0x7ffffff0;
      std::memcpy(&rows[16 + 16], &far, 4);  // row 0's Name item, after the prefix
      kz::test::write_file(old_dir() / "Data" / "T1.rows", rows);
    }
    Result r = upgrade();
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    EXPECT_TRUE(new_files().empty()) << c.what << ": nothing half-written is left";
    // "/../escape" would land beside the new directory if its parts were followed. The next check
    // covers a relative path glued to the directory name with no slash between.
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "escape")) << c.what;
    EXPECT_FALSE(fs::exists(new_dir().string() + "escape")) << c.what;
  }
}

TEST_F(TableTools, RawViewAndScanOnFilesTheCommandsWrote) {
  // The registry commands find their tables through this variable, so they write into the
  // directory that the tools under test then read.
  const std::map<std::string, std::string> env = {{"KZ_SR_FS_HOME", new_dir().string()}};
  ASSERT_EQ(cmdrun::run("regtblmake-api", {"ZEQ/Script::col::Name::type::S::qual::PK::col::N::type::I"}, env).status, 0);
  ASSERT_EQ(cmdrun::run("regrowadd-api", {"ZEQ/Script::Name::a::N::1"}, env).status, 0);
  ASSERT_EQ(cmdrun::run("regrowadd-api", {"ZEQ/Script::Name::b::N::2"}, env).status, 0);
  ASSERT_EQ(cmdrun::run("regrowdel-api", {"-s", "ZEQ/Script::N==1"}, env).status, 0);
  const std::string file = (new_dir() / "ZEQ,Script").string();

  Result raw = cmdrun::run("regrawview", {file});
  EXPECT_EQ(raw.status, 0);
  // Creating the table gives counter 1, and two adds and one delete bring it to 4. The file then
  // holds only the surviving row and no delete record.
  EXPECT_NE(raw.out.find("cml(8) tcc(4)\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("total_metadata_records(1)\ntotal_row_records(1)\ntotal_delete_records(0)\n"
                         "total_unused_records(0)\ntotal_commit_records(1)\n"),
            std::string::npos)
      << raw.out;

  Result scan = cmdrun::run("regscan", {new_dir().string(), "/ZEQ/Script"});
  EXPECT_EQ(scan.status, 0);
  EXPECT_NE(scan.out.find("/Mount/ZEQ/Script"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("Name=b"), std::string::npos) << scan.out;
  // In test mode a good table gives status 0 and no output at all; only corruption is announced.
  Result test_only = cmdrun::run("regscan", {new_dir().string(), "/ZEQ/Script", "test"});
  EXPECT_EQ(test_only.status, 0);
  EXPECT_EQ(test_only.out, "");

  // A file of no bytes has no metadata record, so it counts as corrupt, not as an empty table.
  kz::test::write_file(new_dir() / "ZEQ,Empty", "");
  Result empty = cmdrun::run("regscan", {new_dir().string(), "/ZEQ/Empty", "test"});
  EXPECT_EQ(empty.status, 255);
  EXPECT_EQ(empty.out, "TABLE IS CORRUPT\n");
  Result gone = cmdrun::run("regscan", {new_dir().string(), "/ZEQ/Gone"});
  // The registry's return code 200 is passed on as the exit status, unlike 255 for the tool's own
  // refusals.
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.out.rfind("ERROR function(sr_open_table) rc(200) message:\n", 0), 0u) << gone.out;
  EXPECT_EQ(cmdrun::run("regscan", {new_dir().string()}).status, 255);
  EXPECT_EQ(cmdrun::run("regscan", {new_dir().string(), "/" + std::string(2000, 'x')}).status, 255);

  std::string bad = read(file);
  std::uint32_t seven = 7;
  // The commit record is the last 24 bytes of the file, and its type word sits 8 bytes in, after
  // the length and the zero word.
  std::memcpy(&bad[bad.size() - 24 + 8], &seven, 4);
  kz::test::write_file(new_dir() / "bad", bad);
  Result invalid = cmdrun::run("regrawview", {(new_dir() / "bad").string()});
  EXPECT_EQ(invalid.status, 255);
  EXPECT_NE(invalid.out.find("encountered invalid record type: 7\nquitting....\n"), std::string::npos);
  std::uint32_t zero = 0;
  // Now the record's length word. A walk that advanced by it would stay on the same record
  // forever.
  std::memcpy(&bad[bad.size() - 24], &zero, 4);
  kz::test::write_file(new_dir() / "bad", bad);
  Result looping = cmdrun::run("regrawview", {(new_dir() / "bad").string()}, {}, {}, 5000);
  EXPECT_EQ(looping.status, 255) << "a record of length 0 must end the walk";
  Result usage = cmdrun::run("regrawview", {});
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.out.find("Usage:   "), 0u);
  EXPECT_EQ(cmdrun::run("regrawview", {(new_dir() / "nothere").string()}).status, 255);
}

TEST_F(TableTools, CheckComparesCountersWithTheVersionList) {
  // regcheck is given the parent directory and looks for the tables under "local_tree" inside it,
  // so this name is part of what the test fixes. The version list is a file in that same parent.
  const fs::path tree = fs::path(dir_.path()) / "local_tree";
  fs::create_directories(tree);
  const std::map<std::string, std::string> env = {{"KZ_SR_FS_HOME", tree.string()}};
  ASSERT_EQ(cmdrun::run("regtblmake-api", {"ZEQ/A/Resources::col::K::type::I::qual::PK"}, env).status, 0);
  ASSERT_EQ(cmdrun::run("regtblmake-api", {"ZEQ/B::col::K::type::I::qual::PK"}, env).status, 0);
  ASSERT_EQ(cmdrun::run("regrowadd-api", {"ZEQ/B::K::1"}, env).status, 0);

  // Creation sets a counter to 1 and the added row moves B to 2, so the list agrees with both
  // tables.
  kz::test::write_file(fs::path(dir_.path()) / "current", kz::test::version_list({{"/Server/ZEQ/A/Resources", 1}, {"/Server/ZEQ/B", 2}}));
  Result ok = cmdrun::run("regcheck", {dir_.path(), "current"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "TCC for /Server/ZEQ/A/Resources is 0x0000000000000001, version is 0x0000000000000001\n"
            "TCC for /Server/ZEQ/B is 0x0000000000000002, version is 0x0000000000000002\n");

  // B's recorded 1 is behind its counter of 2, and the status becomes 1. The names that follow the
  // counter lines are table file names, with commas and without "/Server".
  kz::test::write_file(fs::path(dir_.path()) / "stale", kz::test::version_list({{"/Server/ZEQ/A/Resources", 0}, {"/Server/ZEQ/B", 1}}));
  Result stale = cmdrun::run("regcheck", {dir_.path(), "stale"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.out.find("version is 0x0000000000000001\nZEQ,A,Resources\nZEQ,B\n"), std::string::npos) << stale.out;

  // Status 2 covers whatever keeps the comparison from being made, which leaves 1 to mean stale
  // tables alone.
  Result few = cmdrun::run("regcheck", {dir_.path()});
  EXPECT_EQ(few.status, 2);
  EXPECT_EQ(few.err, "Insufficient command arguments\n");
  Result none = cmdrun::run("regcheck", {dir_.path(), "nolist"});
  EXPECT_EQ(none.status, 2);
  // rfind with position 0 tests for a prefix; the text after the error number is left unchecked.
  EXPECT_EQ(none.err.rfind("Error opening " + dir_.path() + "/nolist, error is 2/", 0), 0u) << none.err;
  EXPECT_EQ(cmdrun::run("regcheck", {dir_.path(), std::string(1100, 'n')}).status, 2) << "a path too long is refused";
  // Long enough to hold a 16-byte header, but each word in it reads 0x7f7f7f7f, far more than 20
  // bytes can back.
  kz::test::write_file(fs::path(dir_.path()) / "broken", std::string(20, '\x7f'));
  Result broken = cmdrun::run("regcheck", {dir_.path(), "broken"});
  EXPECT_EQ(broken.status, 2);
  // The list itself is well formed here; the failure comes from opening a table that the local
  // tree does not have.
  kz::test::write_file(fs::path(dir_.path()) / "gone", kz::test::version_list({{"/Server/ZEQ/Gone", 1}}));
  Result gone = cmdrun::run("regcheck", {dir_.path(), "gone"});
  EXPECT_EQ(gone.status, 2);
  EXPECT_EQ(gone.err.rfind("SR function sr_open_table() returned 200/", 0), 0u) << gone.err;
}

}  // namespace

// cmoscfg's maps travel in its executable as patches: added from definition
// files, listed, extracted back to definitions, removed, and picked by the
// map loader for the machine it identifies. A new executable is written
// beside the one it replaces and renamed over it, so the patch modes work
// from any directory and never leave a half-written program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/bios/cmoscfg/cmoscfg_fixture.h"

namespace {

using biostest::read_file;

std::string def(const std::string& product, int lo, int hi, const std::string& id, const std::string& setting) {
  char head[128];
  std::snprintf(head, sizeof head, "CMOSMap 0.9.11, %s, %02d, %02d, %s, 0eh, 40h, Port72\n\n", product.c_str(), lo, hi,
                id.c_str());
  return std::string(head) + "CMOSSetting " + setting + ", \"" + setting + " setting\", 20h, 0, 8 {\n" +
         "        CMOSChoice \"Zero\", 0,\n        CMOSChoice default \"One\", 1\n}";
}

// The payloads of the patches of an executable file, read by the layout.
std::vector<std::string> payloads(const std::string& path) {
  std::string f = read_file(path);
  std::vector<std::string> out;
  if (f.size() < 8 || f.compare(f.size() - 8, 4, "ACPF") != 0) return out;
  std::uint32_t pos;
  std::memcpy(&pos, f.data() + f.size() - 4, 4);
  while (pos + 12 <= f.size() && f.compare(pos, 4, "ACPT") == 0) {
    std::uint32_t n;
    std::memcpy(&n, f.data() + pos + 8, 4);
    out.push_back(f.substr(pos + 12, n));
    pos += 12 + n;
  }
  return out;
}

bool temporaries_left(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(".cmoscfg-", 0) == 0) return true;
  return false;
}

class Patches : public ::testing::Test, protected biostest::CmoscfgFixture {};

TEST_F(Patches, AddListExtractRemoveAndTheLoadersChoice) {
  auto r = cmoscfg({"patchlist"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "This executable contains no patches.\n");
  std::string original = dir.file("original");
  std::filesystem::copy_file(exe, original);

  r = cmoscfg({"patchadd", def("a.def", ::def("AB", 1, 10, "a", "OnlyA"))});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote new patch <AB[01->10] (a)> to " + exe + "\nWrote patch footer to " + exe + "\n");
  for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"b.def", ::def("AB", 5, 20, "b", "OnlyB")},
           {"x.def", ::def("XX", 0, 99, "x", "OnlyX")},
           {"c.def", ::def("CD", 0, 99, "c", "OnlyC")}})
    ASSERT_EQ(cmoscfg({"patchadd", def(name, text)}).status, 0);
  r = cmoscfg({"patchlist"});
  EXPECT_EQ(r.out,
            "Patch 1: <AB[01->10] (a)>\nPatch 2: <AB[05->20] (b)>\nPatch 3: <XX[00->99] (x)>\nPatch 4: <CD[00->99] (c)>\n");
  EXPECT_FALSE(temporaries_left(dir.path()));
  EXPECT_EQ(std::filesystem::status(exe).permissions() & std::filesystem::perms::all,
            static_cast<std::filesystem::perms>(0755));

  // The same product and map id with overlapping levels: nothing added.
  r = cmoscfg({"patchadd", def("a2.def", ::def("AB", 8, 12, "a", "Again"))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Not copying intersecting patch <AB[08->12] (a)> to " + exe +
                       "\n<AB[01->10] (a)> already patched.\nWrote patch footer to " + exe + "\n");
  EXPECT_EQ(payloads(exe).size(), 4u);

  // Level 07 of product AB: both AB patches and the one for every product.
  r = cmoscfg({"show", "all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OnlyA=Zero\nOnlyB=Zero\nOnlyX=Zero\n");
  machine("AB1215XYZ");
  EXPECT_EQ(cmoscfg({"show", "all"}).out, "OnlyB=Zero\nOnlyX=Zero\n");
  machine("CD0000000");
  EXPECT_EQ(cmoscfg({"show", "all"}).out, "OnlyX=Zero\nOnlyC=Zero\n");

  // Extracted as a definition, added to the unpatched program: the same payload.
  r = cmoscfg({"patchextract", "2", dir.file("e.def")});
  EXPECT_EQ(r.out, "Extracted patch 2: <AB[05->20] (b)> to " + dir.file("e.def") + "\n");
  EXPECT_EQ(read_file(dir.file("e.def")),
            "CMOSMap 0.9.11, AB, 05, 20, b, 0eh, 40h, Port72\n\nCompressedSetupDataSegment 0000h\nMainMenu 0000h\n"
            "CMOSSetting OnlyB, \"OnlyB setting\", 020h, 000h, 008h {\n        CMOSChoice \"Zero\", 0,\n"
            "        CMOSChoice default \"One\", 1\n}");
  // Definition files are 0664 less the creation mask, never writable by all.
  {
    mode_t old_mask = ::umask(0);
    auto x = cmoscfg({"patchextract", "2", dir.file("open.def")});
    auto y = cmoscfg({"patchextrude", dir.file("extruded.def")});
    ::umask(old_mask);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(y.status, 0) << y.err;
    EXPECT_EQ(y.out, "Extruded patch to " + dir.file("extruded.def") + "\n");
    for (const char* f : {"open.def", "extruded.def"})
      EXPECT_EQ(std::filesystem::status(dir.file(f)).permissions(), static_cast<std::filesystem::perms>(0664)) << f;
  }
  r = biostest::run(original, {"patchadd", dir.file("e.def"), dir.file("fresh")}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Copied " + std::to_string(std::filesystem::file_size(original)) + " bytes from " + original +
                       " to " + dir.file("fresh") + "\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Made " + dir.file("fresh") + " executable\n"), std::string::npos);
  ASSERT_EQ(payloads(dir.file("fresh")).size(), 1u);
  EXPECT_EQ(payloads(dir.file("fresh"))[0], payloads(exe)[1]);

  // Removing: a number past the patches changes nothing; the output program
  // keeps the footer after its last patch goes.
  EXPECT_EQ(cmoscfg({"patchremove", "9"}).status, 0);
  EXPECT_EQ(payloads(exe).size(), 4u);
  r = cmoscfg({"patchremove", "1", dir.file("three")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Not copying patch <AB[01->10] (a)> to " + dir.file("three")), std::string::npos);
  EXPECT_EQ(payloads(dir.file("three")).size(), 3u);
  r = biostest::run(dir.file("fresh"), {"patchremove", "1"}, env);
  EXPECT_NE(r.out.find("Removing patch <AB[05->20] (b)> from " + dir.file("fresh") + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(biostest::run(dir.file("fresh"), {"patchlist"}, env).out, "This executable contains no patches.\n");
  EXPECT_EQ(read_file(dir.file("fresh")).size(), std::filesystem::file_size(original) + 8);
  // Without a patch for its level the loader halts.
  ASSERT_EQ(biostest::run(dir.file("three"), {"patchremove", "2", dir.file("two")}, env).status, 0);
  machine("AB1230XYZ");
  r = biostest::run(dir.file("two"), {"show", "all"}, env);
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(r.err, "Could not find CMOS map in executable.  Halting!\n");
  EXPECT_FALSE(temporaries_left(dir.path()));
}

TEST_F(Patches, InPlacePatchingNeedsNoWritableDirectoryAndPatchesTheRunningFile) {
  biostest::TempDir other;
  std::string alias = other.file("alias");
  ASSERT_EQ(::symlink(exe.c_str(), alias.c_str()), 0);
  std::string d = def("a.def", ::def("XX", 0, 99, "a", "OnlyA"));
  // Run through a link from a directory where nothing can be written.
  auto r = biostest::run(alias, {"patchadd", d}, env, "", 60000, "/proc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(payloads(exe).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(alias));
  EXPECT_EQ(biostest::run(alias, {"show", "all"}, env, "", 60000, "/proc").out, "OnlyA=Zero\n");
  r = biostest::run(alias, {"patchremove", "1"}, env, "", 60000, "/proc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(payloads(exe).empty());
  EXPECT_FALSE(temporaries_left(dir.path()));
}

TEST_F(Patches, TheMachineIsIdentifiedFromTheKernelsTablesOrTheVpdArea) {
  for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"c.def", ::def("CD", 0, 99, "c", "OnlyC")}, {"e.def", ::def("EF", 40, 49, "e", "OnlyE")}})
    ASSERT_EQ(cmoscfg({"patchadd", def(name, text)}).status, 0);
  // The kernel's tables, and no memory image.
  biostest::TempDir tables;
  auto img = biostest::sample_machine("Acme BIOS Works", "2.0-[CD0101XYZ]", "ZEQ Systems", "8676");
  auto t = img.table();
  auto e = biostest::SmbiosImage::entry_point({}, t.size(), img.count());
  biostest::write_file(tables.file("smbios_entry_point"), std::string(e.begin(), e.end()));
  biostest::write_file(tables.file("DMI"), std::string(t.begin(), t.end()));
  auto kernel = env;
  kernel.erase("CMOSCFG_PHYSMEM");
  kernel["CMOSCFG_DMI_TABLES"] = tables.path();
  auto r = biostest::run(exe, {"show", "all"}, kernel);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OnlyC=Zero\n");
  // No SMBIOS tables at all: the identifier in the VPD area below 1 MiB.
  std::filesystem::remove(memory);
  std::vector<std::uint8_t> vpd(16 + 13, 0);  // the marker at the second place of seven
  const std::uint8_t marker[] = {0xAA, 0x55, 'V', 'P', 'D'};
  std::copy(marker, marker + 5, vpd.begin() + 16);
  for (char c : std::string("EF1145XYZ")) vpd.push_back(static_cast<std::uint8_t>(c));
  biostest::write_at(memory, 0xFFF90, vpd);
  r = cmoscfg({"show", "all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OnlyE=Zero\n");
}

TEST_F(Patches, AProgramWithoutPatches) {
  auto r = cmoscfg({"patchextract", "1", dir.file("x.def")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "This executable contains no patches.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.def")));
  for (const char* mode : {"show", "help", "dump"}) {
    r = cmoscfg({mode, "all"});
    EXPECT_EQ(r.status, 248) << mode;
    EXPECT_EQ(r.err, "This executable has no CMOS maps patched.  Halting!\n") << mode;
  }
  r = cmoscfg({"patchadd", dir.file("missing.def")});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("Could not open " + dir.file("missing.def") + "\nUsage: ", 0), 0u) << r.err;
  r = cmoscfg({"patchadd", def("bad.def", "CMOSMap XX, 00, 99, 0eh, 7fh, Port73\n")});
  EXPECT_EQ(r.status, 246);
  EXPECT_NE(r.err.find("At location "), std::string::npos);
}

TEST_F(Patches, HandOverModesActOnlyOnCopiesOfThisProgram) {
  ASSERT_EQ(cmoscfg({"patchadd", def("a.def", ::def("XX", 0, 99, "a", "OnlyA"))}).status, 0);
  std::string plain = dir.file("plain");
  std::filesystem::copy_file(biostest::build_program("cmoscfg"), plain);
  std::string shorter = dir.file("shorter");
  biostest::write_file(shorter, "not a program");
  std::string same_length = dir.file("same_length");
  biostest::write_file(same_length, std::string(std::filesystem::file_size(plain), 'x'));

  EXPECT_EQ(cmoscfg({"qyrn2"}).status, 156);
  EXPECT_EQ(cmoscfg({"qyrn2"}).out + cmoscfg({"qyrn2"}).err, "");
  EXPECT_EQ(cmoscfg({"qyrn2", dir.file("nothing")}).status, 254);
  EXPECT_EQ(cmoscfg({"qyrn2", shorter}).status, 253);
  EXPECT_EQ(cmoscfg({"qyrn2", same_length}).status, 0);
  EXPECT_EQ(read_file(same_length), std::string(std::filesystem::file_size(plain), 'x'));
  // A copy of the program: the running one replaces it, then the copy it
  // started deletes the program that ran.
  auto r = cmoscfg({"qyrn2", plain});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(payloads(plain).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(exe));
  // 3nryq deletes a copy and nothing else.
  std::filesystem::copy_file(biostest::build_program("cmoscfg"), exe);
  EXPECT_EQ(biostest::run(plain, {"3nryq", exe}, env).status, 0);
  EXPECT_FALSE(std::filesystem::exists(exe));
  EXPECT_EQ(biostest::run(plain, {"3nryq", same_length}, env).status, 0);
  EXPECT_TRUE(std::filesystem::exists(same_length));
}

}  // namespace

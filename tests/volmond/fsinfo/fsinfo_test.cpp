// Guards what the file system manager reads of the system: partitions of the
// kernel's list (whole disks are never resources), super blocks (ext3 is ext2
// with a journal, reiserfs by its two magics) with the same facts dumpe2fs
// shows, the lines of the file system and mount tables, a device's facts from
// them (mount point and options, the root file system from "/etc/mtab"), space
// figures as df computes them, and the mount options a client may ask for.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "volmond/fsinfo/device_facts.h"
#include "volmond/fsinfo/mount_options.h"
#include "volmond/fsinfo/mount_table.h"
#include "volmond/fsinfo/partitions.h"
#include "volmond/fsinfo/space.h"
#include "volmond/fsinfo/superblock.h"
#include "volmond/fsinfo/superblock_format.h"

namespace {

using namespace volmon;

// Returns what the command writes to standard output and drops its exit status, so a failed
// command looks like one that printed nothing. The "command -v" checks rely on this: an empty
// result means the tool is not installed. A popen failure gives the same empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Each test gets a new directory of its own, removed with all its content afterwards, so no test
// finds another's tables or images.
class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/volmon_fsinfo_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A second call with the same name replaces the content. The stream is a temporary destroyed at
  // the end of its statement, so the text is flushed and closed before the path is returned.
  std::string file(const std::string& name, const std::string& text) {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string dir;
};

TEST(Partitions, WholeDisksLongLinesAndBadNamesAreLeftOut) {
  // Besides the heading and the blank line, each rejected line has one flaw: no final digit (sda),
  // a 130-digit count that makes the line too long, a count that is no number, or a "/" in the
  // name.
  std::string text =
      "major minor  #blocks  name\n"
      "\n"
      "   8        0   41943040 sda\n"
      "   8        1   41942016 sda1\n"
      " 259        0  500107608 nvme0n1\n"
      " 259        1     524288 nvme0n1p1\n"
      "   7        3      10240 loop3\n"
      "   8        2 " + std::string(130, '9') + " sda2\n"
      "   8        3 notanumber sda3\n"
      "   8        4   1 ../etc1\n"
      "   8        5   1 a/b1\n";
  std::vector<Partition> p = parse_partitions(text);
  std::vector<std::string> names;
  for (auto& x : p) names.push_back(x.name);
  // A name ending in a digit counts (its super block decides later).
  EXPECT_EQ(names, (std::vector<std::string>{"sda1", "nvme0n1", "nvme0n1p1", "loop3"}));
  // With sda left out, the first entry is sda1.
  EXPECT_EQ(p[0].blocks, 41942016ull);
  // 200 valid, distinct names: the list must stop at the bound instead of growing with its input.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "8 1 10 sd" + std::to_string(i) + "\n";
  EXPECT_EQ(parse_partitions(many).size(), kMaxPartitions);
}

// Builds a zeroed block with just the fields the decoder is tested on. Bytes are stored low byte
// first by hand, so the block is the same on a host of either byte order: 0xEF53 becomes 53 EF,
// and 1234 (0x4D2) becomes D2 04 00 00.
std::vector<std::uint8_t> ext2_block(std::uint16_t magic, std::uint32_t compat, std::uint16_t state,
                                     std::uint16_t errors) {
  std::vector<std::uint8_t> b(sb::kExt2Size, 0);
  auto put16 = [&](std::size_t o, std::uint16_t v) { b[o] = v & 0xff, b[o + 1] = v >> 8; };
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(sb::kExt2ReservedBlocks, 1234);
  put16(sb::kExt2MountCount, 7);
  // All bits set is -1 in a signed 16-bit field, and the decoder must give -1, not 65535.
  put16(sb::kExt2MaxMountCount, 0xFFFF);
  put16(sb::kExt2Magic, magic);
  put16(sb::kExt2State, state);
  put16(sb::kExt2Errors, errors);
  put32(sb::kExt2CompatFeatures, compat);
  return b;
}

TEST(SuperBlocks, Ext2Ext3AndReiserfsByTheirFields) {
  // Compat bit 0x0004 is the journal and alone turns ext2 into ext3: 0x0038 with it is ext3,
  // 0x0010 without it stays ext2. The older magic 0xEF51 also counts, but 0xEF52 is refused even
  // with the journal bit. State 7 and errors 9 give empty texts, so the state is matched as a
  // whole value and not by its lowest bit.
  struct Case {
    std::uint16_t magic;
    std::uint32_t compat;
    std::uint16_t state, errors;
    FsType type;
    const char *stateText, *errorsText;
  } cases[] = {
      {0xEF53, 0x0000, 1, 1, FsType::kExt2, "clean", "continue"},
      {0xEF53, 0x0004, 0, 2, FsType::kExt3, "not clean", "remount-ro"},
      {0xEF53, 0x0038 | 0x0004, 1, 3, FsType::kExt3, "clean", "panic"},
      {0xEF51, 0x0010, 7, 9, FsType::kExt2, "", ""},
      {0xEF52, 0x0004, 1, 1, FsType::kNone, "", ""},
  };
  for (const Case& c : cases) {
    auto b = ext2_block(c.magic, c.compat, c.state, c.errors);
    SuperFacts f = decode_ext2(b.data(), b.size());
    EXPECT_EQ(f.type, c.type) << std::hex << c.magic << " " << c.compat;
    if (c.type == FsType::kNone) continue;
    EXPECT_EQ(f.state, c.stateText);
    EXPECT_EQ(f.errors, c.errorsText);
    EXPECT_EQ(f.reservedBlocks, 1234u);
    EXPECT_EQ(f.mountCount, 7u);
    EXPECT_EQ(f.maxMountCount, -1);
  }
  // The same content is accepted as ext2 above, so here the stated size of 100 alone must cause
  // the refusal.
  EXPECT_EQ(decode_ext2(ext2_block(0xEF53, 0, 1, 1).data(), 100).type, FsType::kNone) << "short block";
  // The length counts the terminating zero. "ReIsErFsX" shows that a name merely beginning with a
  // known magic does not match.
  struct Reiser {
    const char* magic;
    std::size_t len;
    FsType type;
  } reisers[] = {{"ReIsErFs", 9, FsType::kReiserfs}, {"ReIsEr2Fs", 10, FsType::kReiserfs},
                 {"ReIsEr3Fs", 10, FsType::kNone}, {"ReIsErFsX", 10, FsType::kNone}};
  for (const Reiser& r : reisers) {
    std::vector<std::uint8_t> b(sb::kReiserSize, 0);
    std::memcpy(b.data() + sb::kReiserMagic, r.magic, r.len);
    b[sb::kReiserUmountState] = 2;
    SuperFacts f = decode_reiserfs(b.data(), b.size());
    EXPECT_EQ(f.type, r.type) << r.magic;
    if (f.type == FsType::kReiserfs) {
      EXPECT_EQ(f.state, "not clean");
    }
  }
}

// A dumpe2fs -h field of an image.
std::string field(const std::string& dump, const std::string& name) {
  // The leading newline and the colon make the whole name match from the start of a line, so a
  // name that only ends a longer one is not taken. A field on the very first line would not be
  // found.
  std::size_t p = dump.find("\n" + name + ":");
  if (p == std::string::npos) return "<none>";
  // Skips the newline, the name and the colon: for "Mount count" (11 characters) the search for
  // the value starts at p + 13.
  std::size_t s = dump.find_first_not_of(' ', p + name.size() + 2);
  return dump.substr(s, dump.find('\n', s) - s);
}

TEST_F(Dir, ImagesReadAsDumpe2fsShowsThem) {
  if (run("command -v mke2fs").empty()) GTEST_SKIP() << "mke2fs (e2fsprogs) is not installed";
  for (const char* kind : {"ext2", "ext3"}) {
    std::string img = dir + "/" + kind + ".img";
    // The reserved share, both mount counts and the error behaviour are set explicitly, so that a
    // field read from the wrong place is unlikely to agree with dumpe2fs by chance. The && makes
    // the result 0 only if both tools succeed.
    ASSERT_EQ(std::system(("mke2fs -q -F -t " + std::string(kind) + " -r 1 -O ^metadata_csum -m 7 " + img +
                           " 8M >/dev/null 2>&1 && tune2fs -c 33 -C 4 -e remount-ro " + img + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ProbeResult p = probe_device(img, false);
    ASSERT_EQ(p.code, kProbeOk) << p.trace;
    EXPECT_STREQ(fs_type_name(p.facts.type), kind);
    std::string dump = run("dumpe2fs -h " + img + " 2>/dev/null");
    EXPECT_EQ(std::to_string(p.facts.reservedBlocks), field(dump, "Reserved block count")) << kind;
    EXPECT_EQ(std::to_string(p.facts.mountCount), field(dump, "Mount count")) << kind;
    EXPECT_EQ(std::to_string(p.facts.maxMountCount), field(dump, "Maximum mount count")) << kind;
    EXPECT_EQ(p.facts.state, field(dump, "Filesystem state")) << kind;
    // dumpe2fs words this differently from the decoder, so its text is translated; any other text
    // becomes "?" and fails the comparison.
    EXPECT_EQ(p.facts.errors, field(dump, "Errors behavior") == "Remount read-only" ? "remount-ro" : "?") << kind;
    EXPECT_EQ(probe_device(img, true).code, kProbeNotSupported) << "a regular file is no block device";
  }
  // 70000 zero bytes reach past 65536, where the reiserfs super block begins, so both places are
  // present but hold no magic. The one-byte file ends before either. A missing file gets the same
  // code.
  EXPECT_EQ(probe_device(file("zeros", std::string(70000, '\0')), false).code, kProbeNotSupported);
  EXPECT_EQ(probe_device(file("tiny", "x"), false).code, kProbeNotSupported);
  EXPECT_EQ(probe_device(dir + "/missing", false).code, kProbeNotSupported);
}

TEST(MountTables, LinesFieldsAndEscapes) {
  // The doubled backslash puts \040 in the line, the octal escape for a blank inside a field. Dump
  // and pass may be missing and are then 0, but a line with only three fields, or with a dump that
  // is no number, does not count at all.
  struct Case {
    std::string line;
    bool counts;
    std::string device, dir, type, options;
    int dump, pass;
  } cases[] = {
      {"/dev/sda1 / ext3 rw,errors=remount-ro 0 1", true, "/dev/sda1", "/", "ext3", "rw,errors=remount-ro", 0, 1},
      {"  /dev/sdb1\t/mnt/with\\040blank  ext2 defaults 1 2  ", true, "/dev/sdb1", "/mnt/with blank", "ext2", "defaults", 1, 2},
      {"/dev/sdc1 /data reiserfs defaults", true, "/dev/sdc1", "/data", "reiserfs", "defaults", 0, 0},
      {"# /dev/sdd1 /old ext2 defaults 0 0", false, "", "", "", "", 0, 0},
      {"/dev/sde1 /x ext2", false, "", "", "", "", 0, 0},
      {"/dev/sdf1 /x ext2 defaults zero 0", false, "", "", "", "", 0, 0},
      {"", false, "", "", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    auto m = parse_mount_line(c.line);
    ASSERT_EQ(m.has_value(), c.counts) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->device, c.device);
    EXPECT_EQ(m->dir, c.dir);
    EXPECT_EQ(m->type, c.type);
    EXPECT_EQ(m->options, c.options);
    EXPECT_EQ(m->dump, c.dump);
    EXPECT_EQ(m->pass, c.pass);
  }
  // This line is 329 characters long, over the bound of 255. It must be dropped whole, and the
  // line after it must still be read.
  std::string long_line = "/dev/sdg1 /" + std::string(300, 'x') + " ext2 defaults 0 0";
  EXPECT_EQ(parse_mount_table("/dev/a1 /a ext2 rw 0 0\n" + long_line + "\n/dev/b1 /b ext2 rw 0 0", 255).size(), 2u);
}

TEST_F(Dir, ADevicesFactsComeFromTheTables) {
  if (run("command -v mke2fs").empty()) GTEST_SKIP() << "mke2fs (e2fsprogs) is not installed";
  std::string img = dir + "/disk1";
  ASSERT_EQ(std::system(("mke2fs -q -F -t ext3 " + img + " 4M >/dev/null 2>&1").c_str()), 0);
  std::string mnt = dir + "/mnt";
  // Nothing is really mounted here; only the tables say so. The directory has to exist because a
  // device told as mounted is also expected to be measured.
  std::filesystem::create_directory(mnt);
  SystemFiles f;
  // The image is a regular file, which would otherwise be refused.
  f.blockDevicesOnly = false;
  f.fstab = dir + "/fstab";
  f.mtab = dir + "/mtab";
  f.mounts = dir + "/mounts";
  ToUtf8 same = [](const std::string& s) { return s; };
  // The file system table gives mountPoint and wins for the type: the second row says ext2
  // although the image is ext3. mountDir and the effective options come from the mounted line, so
  // its nosuid holds against "defaults". "dev" appears only where "defaults" is listed. In the
  // last row the kernel calls the device /dev/root, and the "/" line of mtab ties it to the image.
  struct Case {
    const char* what;
    std::string fstab, mtab, mounts;
    bool listed, mounted;
    std::string mountPoint, mountDir, type, permissions, noDev, noSuid;
    int dump, pass;
  } cases[] = {
      {"listed and mounted with defaults", img + " /fixed ext3 defaults 1 2\n", "", img + " " + mnt + " ext3 rw,nosuid 0 0\n", true,
       true, "/fixed", mnt, "ext3", "rw", "dev", "nosuid", 1, 2},
      {"listed without defaults", img + " /fixed ext2 noauto 0 0\n", "", img + " " + mnt + " ext3 rw,nosuid 0 0\n", true,
       true, "/fixed", mnt, "ext2", "rw", "", "nosuid", 0, 0},
      {"mounted, not listed", "", "", img + " " + mnt + " ext3 ro,nodev 3 4\n", false, true, mnt, mnt, "ext3", "ro",
       "nodev", "", 3, 4},
      {"neither", "# nothing\n", "", "", false, false, "", "", "ext3", "", "", "", 0, 0},
      {"a comment and another type are not its line", "#" + img + " /a ext3 defaults 0 0\n" + img + " /b ext4 defaults 0 0\n",
       "", "", false, false, "", "", "ext3", "", "", "", 0, 0},
      {"root from the mount table's / line", "", img + " / ext3 rw 0 0\n" + img + " /other ext3 rw 0 0\n",
       "/dev/root " + mnt + " ext3 rw 0 0\n", false, true, "/", "/", "ext3", "rw", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    file("fstab", c.fstab);
    file("mtab", c.mtab);
    file("mounts", c.mounts);
    // New for each row, so no fact of the row before can satisfy a check.
    DeviceFacts d;
    ASSERT_EQ(find_device_facts(f, img, img, same, &d, nullptr), 0) << c.what;
    EXPECT_EQ(d.listed, c.listed) << c.what;
    EXPECT_EQ(d.mounted, c.mounted) << c.what;
    EXPECT_EQ(d.mountPoint, c.mountPoint) << c.what;
    EXPECT_EQ(d.mountDir, c.mountDir) << c.what;
    EXPECT_EQ(d.type, c.type) << c.what;
    EXPECT_EQ(d.permissions, c.permissions) << c.what;
    EXPECT_EQ(d.noDev, c.noDev) << c.what;
    EXPECT_EQ(d.noSuid, c.noSuid) << c.what;
    EXPECT_EQ(d.dump, c.dump) << c.what;
    EXPECT_EQ(d.pass, c.pass) << c.what;
    EXPECT_EQ(d.measured, c.mounted) << c.what;
  }
  // Where it is mounted: the / line of the mount table, else the kernel's list.
  file("mtab", "");
  file("mounts", "/dev/x1 /x ext2 rw 0 0\n" + img + " " + mnt + " ext3 rw 0 0\n");
  std::string where;
  EXPECT_EQ(find_mount_dir(f, img, &where), 0);
  EXPECT_EQ(where, mnt);
  // /dev/x1 is listed and is a prefix of this name, so names must be compared whole. The result 1
  // for an unlisted device differs from 294, returned below when the kernel's list does not exist.
  EXPECT_EQ(find_mount_dir(f, "/dev/x10", &where), 1);
  f.mounts = dir + "/none";
  EXPECT_EQ(find_mount_dir(f, img, &where), 294);
}

TEST(Space, PercentagesAsDfComputesThemAndNoDivisionByZero) {
  // Percentages round up and leave reserved blocks out of the total. First row: 500 used of 500 +
  // 450 is 52.6, so 53; 60 of 100 inodes is 60. Last row: 1 of 3 inodes is 33.3, so 34, while the
  // size rounds down: 3 * 512 bytes is 1.5 KiB, so 1. All zeros must give 0.
  struct Case {
    SpaceFigures f;
    std::int32_t used, inodes;
    std::uint64_t kib;
  } cases[] = {
      {{1000, 500, 450, 100, 40, 4096, 4096}, 53, 60, 4000},
      {{1000, 1000, 950, 100, 100, 1024, 1024}, 0, 0, 1000},
      {{1000, 0, 0, 100, 0, 1024, 1024}, 100, 100, 1000},
      {{0, 0, 0, 0, 0, 4096, 4096}, 0, 0, 0},
      {{3, 1, 0, 3, 2, 512, 512}, 100, 34, 1},
  };
  for (const Case& c : cases) {
    Usage u = usage_of(c.f);
    EXPECT_EQ(u.percentUsed, c.used) << c.f.blocks << " " << c.f.bfree << " " << c.f.bavail;
    EXPECT_EQ(u.percentInodesUsed, c.inodes);
    EXPECT_EQ(u.sizeKiB, c.kib);
  }
}

TEST(MountOptions, OnlyAllowedOptionsAndNeverSuidOrDevices) {
  // Every bit of set must be present and none of unset. Options are split at commas, trimmed of
  // blanks and applied in order across the strings, so a later rw cancels an earlier ro. A refusal
  // names the offending option with its value, without its neighbours.
  struct Case {
    std::vector<std::string> in;
    bool ok;
    std::string refused;
    unsigned long set, unset;
  } cases[] = {
      {{}, true, "", MS_NOSUID | MS_NODEV, MS_RDONLY},
      {{"ro,noatime"}, true, "", MS_NOSUID | MS_NODEV | MS_RDONLY | MS_NOATIME, 0},
      {{"ro", " rw , noexec"}, true, "", MS_NOSUID | MS_NODEV | MS_NOEXEC, MS_RDONLY},
      {{"suid"}, false, "suid", 0, 0},
      {{"ro,dev"}, false, "dev", 0, 0},
      {{"data=journal"}, false, "data=journal", 0, 0},
      {{"errors=continue,ro"}, false, "errors=continue", 0, 0},
  };
  for (const Case& c : cases) {
    MountFlags m = mount_flags(c.in);
    EXPECT_EQ(m.ok, c.ok) << (c.in.empty() ? "" : c.in[0]);
    if (!c.ok) {
      EXPECT_EQ(m.refused, c.refused);
      continue;
    }
    EXPECT_EQ(m.flags & c.set, c.set) << m.text;
    EXPECT_EQ(m.flags & c.unset, 0u) << m.text;
    // rfind from position 0 can match only at the start, so this checks that the text begins with
    // these two options whatever was asked for.
    EXPECT_EQ(m.text.rfind("nosuid,nodev", 0), 0u);
  }
}

}  // namespace

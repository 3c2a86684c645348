// The distribution and architecture of a host, over trees of release files
// the tests make: each release file's rules and their order, os-release
// only without them, and the architecture of an IA-64 host.
#include <gtest/gtest.h>

#include <string>

#include "sysgauged/host/distro_info.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace sysgauge::host;

// Runs the lookups against small directory trees passed in as the root, so the results depend on
// the files a test writes and not on the machine. A release file decides first, os-release comes
// next, and with neither the name is empty and the version Unknown. The architecture begins as the
// machine name passed in, which the tree's proc/cpuinfo can override.
TEST(DistroInfo, TheReleaseFilesDecideAndOsReleaseOnlyWithoutThem) {
  kz::test::TempDir t;
  t.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                            "VERSION_ID=\"12\"\nID=debian\n");
  t.write("etc/debian_version", "12.5\n");
  Distro d = distro_info(t.path());
  EXPECT_EQ(d.name, "Debian");
  EXPECT_EQ(d.version, "12.5");
  // os-release alone: unquoted values, and one without a version.
  kz::test::TempDir o;
  // Without quotes the value is taken as it stands, so the backslash stays in the name.
  o.write("etc/os-release", "NAME=Arch\\ Linux\nID=arch\n");
  d = distro_info(o.path());
  EXPECT_EQ(d.name, "Arch\\ Linux");
  EXPECT_EQ(d.version, "Unknown");
  EXPECT_EQ(os_release_value("NAME='single quoted'\n", "NAME"), "single quoted");
  // The key has to match from the start of the line; found anywhere, NAME would match inside XNAME
  // and give "a".
  EXPECT_EQ(os_release_value("XNAME=a\nNAME=b\n", "NAME"), "b");
}

TEST(DistroInfo, WithoutOsReleaseTheOlderFilesDecide) {
  struct Case {
    const char* file;
    const char* text;
    const char* name;
    const char* version;
  };
  // For SuSE the version comes from the VERSION line: "SuSE Linux 9.0" without one gives Unknown
  // despite the 9.0 in its title. "bookworm/sid" comes out as its first eight characters.
  const Case cases[] = {
      {"etc/redhat-release", "Red Hat Enterprise Linux AS release 3 (Taroon)\n", "RedHatEL-AS", "3"},
      {"etc/redhat-release", "Red Hat Enterprise Linux WS release 4.1\n", "RedHatEL-WS", "4.1"},
      {"etc/redhat-release", "Fedora release (Rawhide)\n", "Red Hat", "Unknown"},
      {"etc/SuSE-release", "SUSE Linux Enterprise Server 8 (SLES)\nVERSION  =  8\nPATCHLEVEL = 2\n", "SLES", "8"},
      {"etc/SuSE-release", "SuSE Linux 9.0 (i586)\nCODENAME = x\n", "SuSE", "Unknown"},
      {"etc/debian_version", "3.0\n", "Debian", "3.0"},
      {"etc/debian_version", "bookworm/sid\n", "Debian", "bookworm"},
      {"etc/UnitedLinux-release", "UnitedLinux 1.0 (i586)\nVERSION = 1.0\n", "UnitedLinux", "1.0"},
      {"etc/turbolinux-release", "Turbolinux 8\n", "turbolinux", "Unknown"},
  };
  for (const Case& c : cases) {
    // Each row needs its own tree, because a redhat-release left from an earlier row would win
    // over the SuSE file of a later one.
    kz::test::TempDir t;
    t.write(c.file, c.text);
    Distro d = distro_info(t.path());
    EXPECT_EQ(d.name, c.name) << c.file << ": " << c.text;
    EXPECT_EQ(d.version, c.version) << c.file << ": " << c.text;
  }
  // No file at all; and both Red Hat and SuSE files: Red Hat wins.
  kz::test::TempDir none;
  Distro d = distro_info(none.path());
  EXPECT_EQ(d.name, "");
  EXPECT_EQ(d.version, "Unknown");
  kz::test::TempDir both;
  both.write("etc/redhat-release", "Red Hat Linux release 9 (Shrike)\n");
  both.write("etc/SuSE-release", "SuSE Linux 9.0\nVERSION = 9.0\n");
  EXPECT_EQ(distro_info(both.path()).name, "Red Hat");
}

TEST(DistroInfo, AnIa64HostIsCalledSo) {
  kz::test::TempDir t;
  t.write("proc/cpuinfo", "processor : 0\nvendor : GenuineIntel\narch : IA-64\n");
  EXPECT_EQ(architecture("ia64", t.path()), "ia64");
  // The IA-64 line in cpuinfo outweighs the i686 passed in. With an x86 line, or no cpuinfo at
  // all, the passed name comes back unchanged.
  EXPECT_EQ(architecture("i686", t.path()), "ia64");
  t.write("proc/cpuinfo", "processor : 0\narch : x86\n");
  EXPECT_EQ(architecture("i686", t.path()), "i686");
  EXPECT_EQ(architecture("x86_64", t.path()), "x86_64");
  kz::test::TempDir none;
  EXPECT_EQ(architecture("i386", none.path()), "i386");
}

}  // namespace

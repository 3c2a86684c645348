// A cmoscfg of its own for each test: a copy of the built program in a
// fresh directory, a memory image that identifies the machine, the CMOS
// model file behind its ports and the stand-in service-processor library
// with its state and request log.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/bios/support/dmi_text.h"
#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace biostest {

class CmoscfgFixture {
 public:
  CmoscfgFixture() {
    std::filesystem::copy_file(build_program("cmoscfg"), exe);
    ::chmod(exe.c_str(), 0755);
    machine("AB1207XYZ");
    cmos(std::vector<std::uint8_t>(256, 0));
    const char* sp = std::getenv("CMOSCFG_TEST_FAKE_SP");
    env = {{"CMOSCFG_PHYSMEM", memory},
           {"CMOSCFG_PORTS", cmosFile},
           {"CMOSCFG_SP_LIBRARY", sp ? sp : ""},
           {"FAKE_KRADRV_STATE", dir.file("sp.state")},
           {"FAKE_KRADRV_LOG", dir.file("sp.log")}};
  }
  // The machine's BIOS version string carries the identifier.
  void machine(const std::string& id) {
    std::filesystem::remove(memory);
    sample_machine("Acme BIOS Works", "1.0-[" + id + "]", "ZEQ Systems", "8676").write(memory);
  }
  void cmos(std::vector<std::uint8_t> bytes) {
    write_file(cmosFile, std::string(bytes.begin(), bytes.end()));
    std::filesystem::remove(cmosFile + ".log");
  }
  std::vector<std::uint8_t> cmos() const {
    std::string s = read_file(cmosFile);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  // The data writes the CMOS model saw, "W <offset> <value>" lines.
  std::string cmosLog() const { return read_file(cmosFile + ".log"); }
  std::string def(const std::string& name, const std::string& text) const {
    std::string path = dir.file(name);
    write_file(path, text);
    return path;
  }
  RunResult cmoscfg(const std::vector<std::string>& args, const std::string& cwd = "") const {
    return run(exe, args, env, "", 60000, cwd);
  }

  TempDir dir;
  std::string exe = dir.file("cmoscfg");
  std::string memory = dir.file("mem.img");
  std::string cmosFile = dir.file("cmos.img");
  std::map<std::string, std::string> env;
};

}  // namespace biostest

// Batch and replicate input as cmoscfg reads it: the input is run as a batch
// file and as a replicate file against the sample map on an in-memory
// platform (CMOS, EEPROM and service processor), in a directory of its own.
// Input that names a patch mode or an internal keyword is left out: those
// write, replace or remove files the input names (the fuzzer's own
// executable among them), anywhere.
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <sstream>

#include "bios/cmoscfg/cli/modes.h"
#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/platform/program_state.h"
#include "tests/bios/cmoscfg/fake_os.h"
#include "tests/bios/cmoscfg/fuzz/sample_defs.h"
#include "tests/support/fuzz_private_dir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  if (::chdir(fuzzin::private_dir("cmoscfg-batch").c_str()) != 0) return 1;
  cmoscfg::programName = "cmoscfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cmoscfg;
  biostest::FakeOS fake;
  os = &fake;
  CMOSMap map(&fake);
  std::istringstream def(cmoscfgfuzz::kSampleDef);
  map.textReadChecked(def);
  map.readrawCMOS();
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"patch", "qyrn2", "3nryq"})
    if (lower.find(word) != std::string::npos) return 0;
  std::istringstream batch(text);
  runBatch(batch, &map);
  std::istringstream replicate(text);
  runReplicate(replicate, &map);
  map.updateChecksums();
  map.writerawCMOS();
  os = nullptr;
  return 0;
}

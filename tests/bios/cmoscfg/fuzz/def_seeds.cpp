// Seeds of cmoscfg_def_fuzz: definitions with every kind of entry.
#include "tests/bios/cmoscfg/fuzz/sample_defs.h"
#include "tests/support/fuzz_seed_writer.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "sample", cmoscfgfuzz::kSampleDef);
  fuzzseed::write_seed(dir, "old-header", "CMOSMap XX, 00, 99, 0eh, 7fh, Port72\nCMOSChecksum 1, 2, 3, 4");
  fuzzseed::write_seed(dir, "tight",
                       "CMOSMap XX,0,9,0,7fh,Port72\nCMOSSetting X,\"d\",60,0,1{CMOSChoice \"A\",0,CMOSChoice \"B\",1}");
  return 0;
}

// Seeds of cmoscfg_batch_fuzz: batch lines of every mode, and replicate lines.
#include "tests/support/fuzz_seed_writer.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "batch",
                       "set Boot Net\nshow all -v\n\"showvalues\" \"all\"\ncomparedefault all\nshowdefault Boot -v\n"
                       "oemdefault all\nloaddefault all\nset Addr 10.1.2.3\nset Keys \"^A 'x' 0x0D\"\nset Name node7\n"
                       "help all\ndump\nversion\npatchlist\nrebootkra\nbatch nofile\n\n   \nset Boot \"Di\n");
  fuzzseed::write_seed(dir, "replicate", "# saved\nBoot=Net\nSpeed=Fast\nCon=On\n==Power=On\nAddr=10.0.0.1\nName=\n");
  return 0;
}

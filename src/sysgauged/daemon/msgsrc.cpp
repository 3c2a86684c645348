// Writes the gencat source of "ZEQ.Sysgauge.cat" from the built-in texts:
// sysgauged_msgsrc <output file>.
#include "platform/catalog/gencat_source.h"
#include "sysgauged/daemon/sg_messages.h"

int main(int argc, char** argv) {
  return kz::catalog::gencat_source_main(sysgauge::cu_mesgtbl_Sysgauge_set, "sysgauged_msgsrc", argc, argv);
}

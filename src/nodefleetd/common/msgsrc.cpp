// Writes the gencat source of "ZEQ.NodeFleet.cat" from the built-in texts:
// nodefleet_msgsrc <output file>.
#include "nodefleetd/common/fleet_messages.h"
#include "platform/catalog/gencat_source.h"

int main(int argc, char** argv) {
  return kz::catalog::gencat_source_main(nodefleet::messages(), "nodefleet_msgsrc", argc, argv);
}

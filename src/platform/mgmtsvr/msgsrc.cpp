// Writes the gencat source of "ZEQ.MgmtSvr.cat" from the built-in texts:
// mgmtsvr_msgsrc <output file>.
#include "platform/catalog/gencat_source.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"

int main(int argc, char** argv) {
  return kz::catalog::gencat_source_main(mgmtsvr::messages(), "mgmtsvr_msgsrc", argc, argv);
}

// Writes the gencat source of "ZEQ.DomainMgr.cat" from the built-in texts:
// dmg_msgsrc <output file>.
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/catalog/gencat_source.h"

int main(int argc, char** argv) { return kz::catalog::gencat_source_main(dmg::messages(), "dmg_msgsrc", argc, argv); }

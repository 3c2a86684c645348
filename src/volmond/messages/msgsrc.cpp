// Writes the gencat source of "ZEQ.Volmon.cat" from the built-in texts:
// volmon_msgsrc <output file>.
#include "platform/catalog/gencat_source.h"
#include "volmond/messages/volmon_messages.h"

int main(int argc, char** argv) { return kz::catalog::gencat_source_main(volmon::messages(), "volmon_msgsrc", argc, argv); }

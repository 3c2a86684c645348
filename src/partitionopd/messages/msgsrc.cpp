// Writes the gencat source of "ZEQ.PartitionOp.cat" from the built-in texts:
// partop_msgsrc <output file>.
#include "platform/catalog/gencat_source.h"
#include "partitionopd/messages/partop_messages.h"

int main(int argc, char** argv) { return kz::catalog::gencat_source_main(partop::messages(), "partop_msgsrc", argc, argv); }

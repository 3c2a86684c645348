// Writes the gencat source of "ZEQ.Prober.cat" from the built-in texts:
// prober_msgsrc <output file>.
#include "platform/catalog/gencat_source.h"
#include "proberd/messages/prober_messages.h"

int main(int argc, char** argv) { return kz::catalog::gencat_source_main(prober::messages(), "prober_msgsrc", argc, argv); }

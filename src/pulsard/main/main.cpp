// pulsard: the topology daemon.
#include "pulsard/main/daemon_runtime.h"

int main(int argc, char** argv) { pm_main(argc, argv); }

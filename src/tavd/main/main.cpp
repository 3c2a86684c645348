/*
 * Hands the process arguments to tavd_main, which runs the daemon.
 */
#include "tavd/main/main_loop.h"

int main(int argc, char** argv) { return tavd_main(argc, argv); }

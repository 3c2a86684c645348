// ipnetmon: the interface module pulsard starts for one IP adapter.
#include <cstdio>
#include <unistd.h>

#include "netmon/ip/ip_module.h"
#include "netmon/runtime/module_runtime.h"

int main(int argc, char** argv) {
  ip_module module;
  int status = run_interface_module(argc, argv, module);
  std::fflush(nullptr);
  // Module threads still wait on objects that live until the end: leave without
  // running destructors under them.
  _exit(status);
}

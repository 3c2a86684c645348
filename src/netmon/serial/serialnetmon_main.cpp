// serialnetmon: the interface module pulsard starts for one serial heartbeat link.
#include <unistd.h>

#include <cstdio>

#include "netmon/runtime/module_runtime.h"
#include "netmon/serial/serial_module.h"

int main(int argc, char** argv) {
  serial_module module;
  int status = run_interface_module(argc, argv, module);
  std::fflush(nullptr);
  // Module threads still wait on objects that live until the end: leave without
  // running destructors under them.
  _exit(status);
}

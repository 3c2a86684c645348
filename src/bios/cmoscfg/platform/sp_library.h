// Run-time loading of the service-processor access library, once per process:
// first the file the setting names, else "libkradrv.so" through the dynamic
// loader's search path and then from the driver package's directory. When it
// cannot be loaded the program ends with status 255 and the driver message.
#pragma once

#include <string>

#include "bios/cmoscfg/platform/sp_driver_abi.h"

namespace cmoscfg {

class SpLibrary {
 public:
  // path: the library file to load instead of the usual places (empty: the
  // usual places).
  static void configure(const std::string& path);
  // The entry point, or null when the library lacks it (looked up again at
  // the next call). Ends the program when the library cannot be loaded.
  static OpenSPDriverFn open_fn();
  static SystemDataIOFn data_io_fn();
  static CloseSPDriverFn close_fn();

 private:
  static void* symbol(const char* name);
};

}  // namespace cmoscfg

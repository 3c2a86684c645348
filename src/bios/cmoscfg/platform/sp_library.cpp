#include "bios/cmoscfg/platform/sp_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

#ifndef CMOSCFG_SP_DRIVER_DIR
#define CMOSCFG_SP_DRIVER_DIR "/lib/kradrv"
#endif

namespace cmoscfg {

namespace {
struct LibraryState {
  std::string path;
  void* handle = nullptr;
  OpenSPDriverFn open = nullptr;
  SystemDataIOFn data_io = nullptr;
  CloseSPDriverFn close = nullptr;
};
LibraryState& state() {
  static LibraryState s;
  return s;
}

void* load() {
  LibraryState& s = state();
  if (s.handle) return s.handle;
  if (!s.path.empty()) {
    s.handle = ::dlopen(s.path.c_str(), RTLD_LAZY);
  } else {
    s.handle = ::dlopen(kSpLibraryName, RTLD_LAZY);
    if (!s.handle) s.handle = ::dlopen((std::string(CMOSCFG_SP_DRIVER_DIR "/") + kSpLibraryName).c_str(), RTLD_LAZY);
  }
  if (!s.handle) {
    std::cerr << "Could not open libkradrv.so.  Please check your KRA or KRA-II driver installation" << std::endl;
    std::exit(255);
  }
  return s.handle;
}
}  // namespace

void SpLibrary::configure(const std::string& path) { state().path = path; }

void* SpLibrary::symbol(const char* name) { return ::dlsym(load(), name); }

OpenSPDriverFn SpLibrary::open_fn() {
  LibraryState& s = state();
  if (!s.open) s.open = reinterpret_cast<OpenSPDriverFn>(symbol(kSpOpenName));
  return s.open;
}
SystemDataIOFn SpLibrary::data_io_fn() {
  LibraryState& s = state();
  if (!s.data_io) s.data_io = reinterpret_cast<SystemDataIOFn>(symbol(kSpDataIoName));
  return s.data_io;
}
CloseSPDriverFn SpLibrary::close_fn() {
  LibraryState& s = state();
  if (!s.close) s.close = reinterpret_cast<CloseSPDriverFn>(symbol(kSpCloseName));
  return s.close;
}

}  // namespace cmoscfg

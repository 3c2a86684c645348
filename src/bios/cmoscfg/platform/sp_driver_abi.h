// The service-processor access library that cmoscfg loads at run time
// ("libkradrv.so"): the three functions it looks up by name and how it calls
// them. The request block layouts belong to the callers.
#pragma once

extern "C" {
// handle receives the driver handle; cmoscfg passes 1 and 0. 0: the service
// processor can be reached; anything else: it is not present.
typedef int (*OpenSPDriverFn)(int* handle, unsigned long a, unsigned long b);
// Runs the command the block describes and writes the answer into the same
// block (cmoscfg's blocks are 1024 bytes); 0 on success. cmoscfg passes 0.
typedef int (*SystemDataIOFn)(int handle, unsigned char* block, unsigned long a);
// Releases the handle; cmoscfg passes 0 and ignores the result.
typedef int (*CloseSPDriverFn)(int handle, unsigned long a);
}

namespace cmoscfg {
constexpr const char* kSpLibraryName = "libkradrv.so";
constexpr const char* kSpOpenName = "OpenSPDriver";
constexpr const char* kSpDataIoName = "SystemDataIO";
constexpr const char* kSpCloseName = "CloseSPDriver";
}  // namespace cmoscfg

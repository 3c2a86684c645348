// Physical memory for dmidump: the memory device (or a memory image) read
// with seek and read up to 1 MiB and through a read-only mapping above it
// (an image is read with pread throughout), and the entry point search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmidump {

int PMemLoad_local();
int PMemIsInitialized_local();
// Opens the source read-only unless open: 1 when open, 0 when it failed.
int PMemOpen_local();
int PMemClose_local();
// 0 on success; 1 when not open or short; the error number after a message.
int PMemRead_local(void* buf, std::uint64_t offset, std::size_t size);
// 0 on success; 1 when not open or short; 2 after "map failed".
int PMemRead_extended(void* buf, std::uint64_t addr, std::size_t length);
// The first address from start, in steps, where text stands (start + its
// length not past end), or 0.
std::uint64_t PMemSearch_local(const char* text, std::uint64_t start, std::uint64_t end, std::uint64_t step);
// Up to FFFFFh through PMemRead_local, above through PMemRead_extended; 1
// when that failed.
int ReadSmbios(void* buf, std::uint64_t addr, std::size_t length);

// 0 found; 1 layer not loaded; 2 the source cannot be opened; 3 no valid
// entry point; 4 the DMI entry point cannot be read.
int FindSmbios(std::uint64_t* address, std::uint32_t* length, std::uint16_t* count);
// Reads the table (printing the entry points with print set): 1, or 0 when
// no entry point was found.
int GetDMITableInformation(int print);

}  // namespace dmidump

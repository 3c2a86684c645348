// Run-time detection of the processor instructions the library can use, and a
// switch that forces the portable code (for tests and benchmarks).
#pragma once

namespace ha::crypto {

struct CpuFeatures {
  bool aesni = false;  // AES-NI with SSE4.1 and SSSE3
  bool shani = false;  // SHA extensions with SSE4.1 and SSSE3
  bool avx2 = false;   // AVX2, its registers saved by the system
  bool avx512ifma = false;  // AVX-512 F, VL and IFMA, their registers saved
};

// What the processor offers, read once; safe from any thread.
const CpuFeatures &cpuFeatures();

// What the library uses now: cpuFeatures() unless the portable code is
// forced. Safe from any thread.
bool useAesNi();
bool useShaNi();
bool useAvx2();

// Forces the portable code (true) or lets the library use what the processor
// offers (false, the default). Process-wide; meant for tests and benchmarks.
void forcePortableCode(bool portable);

}  // namespace ha::crypto

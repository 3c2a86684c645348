/*
 * Queries CPUID once, on first use, and keeps the answer for the whole process. The use functions
 * combine that fixed answer with a switch that can change at any time, so callers see a change at
 * their next query.
 */
#include "crypto/util/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ha::crypto {

namespace {

CpuFeatures detect() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool ssse3 = (c >> 9) & 1;
    const bool sse41 = (c >> 19) & 1;
    const bool aes = (c >> 25) & 1;
    f.aesni = aes && ssse3 && sse41;
    // The wide registers count only when the system saves them (XCR0).
    bool ymm = false, zmm = false;
    // Bit 27 says the system has enabled xgetbv, which would fault without it; bit 28 is AVX
    // itself.
    if (((c >> 27) & 1) && ((c >> 28) & 1)) {
      unsigned lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      ymm = (lo & 6) == 6;
      zmm = (lo & 0xE6) == 0xE6;  // also the mask registers and all 512 bits
    }
    // This call reuses a to d, so the leaf 1 bits must be taken out before it.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
      const bool sha = (b >> 29) & 1;
      f.shani = sha && ssse3 && sse41;
      f.avx2 = ymm && ((b >> 5) & 1);
      f.avx512ifma = zmm && ((b >> 16) & 1) && ((b >> 21) & 1) && ((b >> 31) & 1);
    }
  }
#endif
  return f;
}

// Relaxed order is enough, because the flag guards no other data.
std::atomic<bool> forcedPortable{false};

}  // namespace

const CpuFeatures &cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

bool useAesNi() { return cpuFeatures().aesni && !forcedPortable.load(std::memory_order_relaxed); }

bool useShaNi() { return cpuFeatures().shani && !forcedPortable.load(std::memory_order_relaxed); }

bool useAvx2() { return cpuFeatures().avx2 && !forcedPortable.load(std::memory_order_relaxed); }

void forcePortableCode(bool portable) { forcedPortable.store(portable, std::memory_order_relaxed); }

}  // namespace ha::crypto

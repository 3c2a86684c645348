/*
 * Builds fixed-length ids by packing numbers into a 64-character alphabet, six bits to a
 * character. make_eid joins time, host hash, process id, counter and random bits, whose widths 9 +
 * 6 + 5 + 5 + 10 + 7 add up to FC_EID_CHARS. The atomic counter is the one piece of state that
 * threads share.
 */
#include "platform/kz_ffdc/id_maker.h"

#include <atomic>
#include <cstdint>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/kz_ffdc/ffdc.h"

namespace kz::ffdc {
namespace {

// Exactly 64 characters, so a six-bit index is always in range.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";

// Writes the highest six bits first and drops bits that do not fit: put(out, 65, 2) appends "BB",
// as 65 is 1 * 64 + 1.
void put(std::string& out, std::uint64_t v, int chars) {
  for (int i = chars - 1; i >= 0; --i) out.push_back(kAlphabet[(v >> (6 * i)) & 63]);
}

std::uint64_t host_hash() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::uint64_t h = 1469598103934665603ull;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h;
}

std::atomic<std::uint64_t> g_counter{0};

// Each step is reversible, so different inputs give different results.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::string make_eid() {
  std::string out;
  out.reserve(FC_EID_CHARS);
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  std::uint64_t usec = static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
  // Threads that read the same microsecond still get different counts; the id keeps the low 30
  // bits.
  std::uint64_t count = g_counter.fetch_add(1);
  put(out, usec, 9);                                       // 54 bits
  put(out, host_hash(), 6);                                // 36 bits
  put(out, static_cast<std::uint64_t>(::getpid()), 5);     // 30 bits
  put(out, count, 5);                                      // 30 bits
  std::uint64_t rnd[2];
  // GRND_NONBLOCK makes the call fail rather than wait for the kernel's random pool; the bits are
  // then derived from time, counter, process id and a stack address.
  if (::getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd)) {
    rnd[0] = mix(usec ^ (count << 17) ^ static_cast<std::uint64_t>(::getpid()));
    rnd[1] = mix(rnd[0] + reinterpret_cast<std::uintptr_t>(&out));
  }
  put(out, rnd[0], 10);                                    // 60 bits
  put(out, rnd[1], 7);                                     // 42 bits
  return out;
}

}  // namespace kz::ffdc

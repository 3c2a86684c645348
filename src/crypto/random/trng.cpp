// The true-random source. Its bytes come from the kernel: a clock-jitter
// sampler with a guessed entropy is no sound source for session keys. The
// pool and its hand-out order are kept.
#include "crypto/random/trng.h"

#include "crypto/random/kernel_random.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

constexpr uint32_t kPoolBytes = sizeof(NiBO_trng_t::accu);

bool refill(NiBO_trng_t *s) {
  if (s->nsam == 0) s->nsam = 64;
  if (!kernelRandom(s->accu, kPoolBytes)) {
    wipe(s->accu, kPoolBytes);
    s->bytes = 0;
    return false;
  }
  s->bytes = kPoolBytes;
  return true;
}

}  // namespace

extern "C" int NiBO_trng(NiBO_trng_t *state, unsigned char *output, size_t length) {
  if (state == nullptr || (output == nullptr && length != 0)) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (state->bytes > kPoolBytes) state->bytes = 0;  // a damaged state starts afresh
  for (size_t i = length; i-- > 0;) {
    if (state->bytes == 0 && !refill(state)) return fail(NiBO_ERR_NO_RANDOM);
    const uint32_t at = --state->bytes;
    output[i] = state->accu[at];
    state->accu[at] = 0;  // a byte handed out is not kept
  }
  return 1;
}

// The random byte source of host key generation: the system's
// cryptographically strong generator (getrandom, else /dev/urandom). Any
// thread; calls are serialised.
#pragma once

// Process-wide: 1 once the source has been used.
extern int randnum_seeded;

// One random byte (0 to 255).
int sec__randnum(void);

namespace hostauth {
// True when the system gave no random bytes since the last call (the bytes
// returned meanwhile were not random); clears the mark.
bool random_failed();
}  // namespace hostauth

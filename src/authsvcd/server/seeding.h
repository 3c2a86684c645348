// The daemon's pseudo-random generator, seeded once from the true-random
// source on a thread of its own (dispatching waits for it), and the reload
// of the trusted host list cache on SIGUSR2, each on a short-lived thread.
#pragma once

#include <cstddef>

#include "crypto/random/prng.h"

extern NiBO_prng_t CAS_PRNGSTATE;

// Start-up step 9: 0 or 103.
int cas__start_randseeder_thread();
void *cas__random_seeder(void *);

// count bytes from the generator (serialised: all workers share one state);
// nothing for count 0. Nothing calls it now: session keys are drawn from the
// kernel's generator (hba__skey_create_new), which every worker reads
// without a shared lock, and which a daemon forked or restored from a
// snapshot cannot repeat, as a user-space state could. The seeder still runs
// before dispatching starts, so that a caller of this one finds it seeded.
void cas__random_generator(std::size_t count, unsigned char *buffer);

// The SIGUSR2 action: one reload thread.
void cas__refresh_handler(int signal);
void *cas__cacher_routine(void *);

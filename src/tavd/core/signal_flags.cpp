/*
 * Defines the signal flags and counts, all zero until a handler runs.
 */
#include "tavd/core/signal_flags.h"

volatile std::sig_atomic_t caught_alrm = 0;
volatile std::sig_atomic_t caught_term = 0;
volatile std::sig_atomic_t caught_chld = 0;
std::atomic<std::uint32_t> signal_count{0};
std::atomic<std::uint32_t> signal_caught_count{0};

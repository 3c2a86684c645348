// What the signal handlers record for the control loop: one flag per signal
// and the two counts. Handlers touch only these and the signal pipe.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

extern volatile std::sig_atomic_t caught_alrm;
extern volatile std::sig_atomic_t caught_term;
extern volatile std::sig_atomic_t caught_chld;
extern std::atomic<std::uint32_t> signal_count;
extern std::atomic<std::uint32_t> signal_caught_count;

// The daemon function level this daemon reports to its peers: its provider
// instance in the peer group, its token in the management domain's messaging.
// A daemon of this version runs at 11. Tests of mixed domains may have a daemon
// report a lower level with the test setting "KZ_TAV_TEST_FUNCTION_LEVEL" (1 to
// 11, base/test_settings.h); it is ignored in a process started setuid or setgid. Read once; main thread.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kTavdFunctionLevel = 11;

std::uint16_t tavd_function_level();
// Reads the setting again (tests).
void tavd_function_level_reset();

// The built-in (default) texts of pulsard's numbered messages.
#pragma once

inline constexpr int kPulsarMessageCount = 924;  // messages 1..924

// Text of message n at index n (index 0 is reserved); never null.
extern const char* const pulsar_daemon_default_texts[kPulsarMessageCount + 1];

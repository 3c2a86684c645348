// Registrations of globalized classes that needed a higher daemon function level
// than their domain ran at: when the level rises, the resources (or the class)
// that were answered with the function-level error and wait for it are driven
// again, each towards the node that serves it. Main thread.
#pragma once

#include <cstdint>

// Element and tracking-entry marks these rules read: answered with the
// function-level error, and waiting for the level.
inline constexpr std::uint8_t kErlLevelAnswered = 0x4, kErlLevelWaiting = 0x8;
inline constexpr std::uint16_t kRegLevelWaiting = 0x8;   // event_reg::flags, class registrations
inline constexpr std::uint16_t kClassLevelAnswered = 0x4;  // event_reg::class_state
inline constexpr std::uint16_t kPtbRefresh = 0x4, kPtbLevelWaiting = 0x8;  // ptb_entry::flags

// The peer domain's active function level rose from old_level to new_level: its
// local clients' registrations that need a level in (old_level, new_level] are
// driven again. The number of registrations queued.
int cmdu_redrive_SR_global_regs(std::uint16_t old_level, std::uint16_t new_level);
// The same for the management domain's registrations through managed peer
// domain `pd_index`, whose level rose.
int cmdu_redrive_DD_global_regs(std::uint16_t pd_index, std::uint16_t old_level, std::uint16_t new_level);

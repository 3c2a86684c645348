// The dump files of rejected manager streams. Each rejection writes the whole
// stream to a new file in the log directory; per manager the daemon keeps the
// first dump of its life and the latest ones, at most kMaxDumps files and
// kMaxDumpBytes bytes in all: older ones it wrote are removed, so a manager
// that keeps sending what the daemon refuses cannot fill the disk. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct rsrc_mgr_ctrl;

inline constexpr std::size_t kMaxRmDumps = 4;
inline constexpr std::size_t kMaxRmDumpBytes = 32u << 20;

// Writes the stream (cut at the bound) and returns the file's path (also when
// it could not be made: that failure is ignored).
std::string rm_dump_stream(rsrc_mgr_ctrl* rm, const std::uint8_t* stream, std::size_t length);

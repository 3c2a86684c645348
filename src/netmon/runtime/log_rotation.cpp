/*
 * Renames a file and its older generations one step on, reporting failures without stopping the
 * remaining renames.
 */
#include "netmon/runtime/log_rotation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string log_generation_name(const std::string& name, int generation) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%0*d", 3, generation);
  return name + suffix;
}

void rotate_log_generations(const std::string& name,
                            const std::function<void(const std::string& file, const char* why)>& report) {
  // Oldest first, so each target name is already vacated; starting with the plain file would
  // overwrite generation 1 before it moved.
  for (int g = kLogGenerations - 1; g >= 0; --g) {
    const std::string from = g == 0 ? name : log_generation_name(name, g);
    const std::string to = log_generation_name(name, g + 1);
    if (std::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT && report) report(from, std::strerror(errno));
  }
}

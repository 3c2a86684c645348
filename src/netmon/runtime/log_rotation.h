// Generations of a module's log and diagnostics files.
//
// A file "<name>" that has grown too large becomes "<name>.001"; older generations
// move one step on ("<name>.001" to "<name>.002", "<name>.002" to "<name>.003") and
// the oldest is overwritten, so at most three old generations exist.
#pragma once

#include <functional>
#include <string>

inline constexpr int kLogGenerations = 3;

// "<name>.<generation>" with three digits.
std::string log_generation_name(const std::string& name, int generation);

// Shifts the generations and moves name to generation 1. A missing file is no error;
// every other rename failure is passed to report with its text ("Cannot rename log
// file %s: %s\n" is the caller's line). Any thread; the caller serialises rotations
// of one file.
void rotate_log_generations(const std::string& name,
                            const std::function<void(const std::string& file, const char* why)>& report);

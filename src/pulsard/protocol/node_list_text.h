// Node sets as text for logs and status reports ("1-5 7-11(2) 20").
#pragma once

#include <string>
#include <vector>

#include "pulsard/protocol/node_bitmap.h"

inline constexpr int kNodeListLineBytes = 70;  // each line fits in 70 bytes with its NUL
inline constexpr int kNodeListMaxLines = 19;

// Appends one run: one member "%d ", two "%d %d ", a longer run with step 1
// "%d-%d ", with step 2 or 4 "%d-%d(%d) "; returns the characters written.
int print_node_group(int first_node, int last_node, int step, std::string& out);

// The members in ascending order as lines. Consecutive members form a run while the
// distance to the previous one is 1, 2 or 4 and stays the same; after a run, a line
// holding more than 55 characters is ended. At most 19 lines: when the 19th
// overflows, the run under way is written, "..." is added when the line then holds at
// most 66 characters, and the list ends there.
std::vector<std::string> nodes_to_string(const node_bitmap& bitmap);

/*
 * Turns a node set into short text lines by walking its members upwards and gathering evenly
 * spaced ones into runs. A member that breaks the spacing causes the run to be written and starts
 * the next one.
 */
#include "pulsard/protocol/node_list_text.h"

#include <cstdio>

int print_node_group(int first_node, int last_node, int step, std::string& out) {
  char buf[40];
  int n;
  if (first_node == last_node)
    n = std::snprintf(buf, sizeof buf, "%d ", first_node);
  else if (last_node - first_node == step)
    n = std::snprintf(buf, sizeof buf, "%d %d ", first_node, last_node);
  else if (step == 1)
    n = std::snprintf(buf, sizeof buf, "%d-%d ", first_node, last_node);
  else
    n = std::snprintf(buf, sizeof buf, "%d-%d(%d) ", first_node, last_node, step);
  out += buf;
  return n;
}

std::vector<std::string> nodes_to_string(const node_bitmap& bitmap) {
  std::vector<std::string> lines(1);
  int first = -1, last = -1, step = 0;
  bool stopped = false;

  auto flush_run = [&]() -> bool {  // false when the list is full
    print_node_group(first, last, step == 0 ? 1 : step, lines.back());
    // Checked after a run is added, so a run is never split between lines.
    if (lines.back().size() > 55) {
      if (static_cast<int>(lines.size()) >= kNodeListMaxLines) return false;
      lines.emplace_back();
    }
    return true;
  };

  for (int n = next_node_in_bitmap(bitmap, -1); n <= kMaxNodeNumber; n = next_node_in_bitmap(bitmap, n)) {
    if (first < 0) {
      first = last = n;
      step = 0;
      continue;
    }
    int d = n - last;
    // The second member fixes the step. For 1 2 4 6, the step is 1 until 4 arrives at distance 2;
    // "1 2 " is written, and 4 and 6 form a new run with step 2.
    if (step == 0 && (d == 1 || d == 2 || d == 4)) {
      step = d;
      last = n;
      continue;
    }
    if (step != 0 && d == step) {
      last = n;
      continue;
    }
    if (!flush_run()) {
      // The 19th line is full: the run under way ends the list.
      first = last = n;
      step = 0;
      // Only the member that opened this run is written; later ones are not visited.
      stopped = true;
      break;
    }
    first = last = n;
    step = 0;
  }
  if (first >= 0) {
    if (stopped) {
      print_node_group(first, last, 1, lines.back());
      if (lines.back().size() <= 66) lines.back() += "...";
    } else {
      flush_run();
    }
  }
  // The last flush may have opened a line that stayed empty. An empty set still returns one empty
  // line.
  if (lines.back().empty() && lines.size() > 1) lines.pop_back();
  return lines;
}

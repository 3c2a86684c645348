// Writes the seeds of the class action reader's fuzz target: answers with and
// without their node, one alone and two in a run.
#include <string>

#include "fuzz_seed_writer.h"
#include "tests/platform/kz_mc/rsrc_calls/class_action_records.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  answers::Bytes named = classaction::answer("node2"), unnamed = classaction::answer(nullptr);
  fuzzseed::write_seed(dir, "named", named);
  answers::Bytes two = named;
  two.insert(two.end(), unnamed.begin(), unnamed.end());
  fuzzseed::write_seed(dir, "two", two);
  return 0;
}

// Guards that each class of the event response manager is defined alike
// twice: its C++ definition (what the framework and the manager check
// requests and values against) and its class definition source (what the
// monitoring daemon loads): names, ids (order), data types, variable types
// and define bits of every attribute, and the actions with their structures.
#include <gtest/gtest.h>

#include "reactiond/association/association_defs.h"
#include "reactiond/condition/condition_defs.h"
#include "reactiond/eventresponse/eventresponse_defs.h"
#include "tests/support/class_table_check.h"

namespace {

TEST(ReactionClassTables, EveryClassSourceAgreesWithItsDefinition) {
  rmtesting::expect_sources({
      {"src/reactiond/eventresponse/ZEQ.EventResponse.def.in", reaction::response_class_def()},
      {"src/reactiond/condition/ZEQ.Condition.def.in", reaction::condition_class_def()},
      {"src/reactiond/association/ZEQ.Association.def.in", reaction::association_class_def()},
  });
}

}  // namespace

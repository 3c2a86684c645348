// Guards that each class of the audit log manager is defined alike twice:
// its C++ definition (what the framework and the manager check requests and
// values against) and its class definition source (what the monitoring
// daemon loads): names, ids (order), data types, variable types and define
// bits of every attribute, and the actions with their structures.
#include <gtest/gtest.h>

#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "recordkeeperd/template/template_defs.h"
#include "tests/support/class_table_check.h"

namespace {

TEST(RecordKeeperClassTables, EveryClassSourceAgreesWithItsDefinition) {
  rmtesting::expect_sources({
      {"src/recordkeeperd/auditlog/ZEQ.AuditLog.def.in", recordkeeper::auditlog_class_def()},
      {"src/recordkeeperd/template/ZEQ.AuditLogTemplate.def.in", recordkeeper::template_class_def()},
  });
}

}  // namespace

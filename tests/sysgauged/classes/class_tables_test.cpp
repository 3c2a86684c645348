// Guards that each class of the host manager is defined alike twice: its
// C++ tables (what the framework and the manager check requests and values
// against) and its class definition source (what the monitoring daemon
// loads): names, ids (order), data types, variable types and define bits of
// every attribute, for the host, program, public host key and the four
// network device classes made from one template.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sysgauged/host/host_attrs.h"
#include "sysgauged/hostpublic/host_public.h"
#include "sysgauged/netdev/netdev_attrs.h"
#include "sysgauged/program/program_attrs.h"
#include "tests/support/class_table_check.h"

namespace {

struct Case {
  const char* name;    // the class
  const char* source;  // its definition source
  std::vector<std::pair<std::string, std::string>> fill;
  std::function<void(const kz::cdef::CdefFile&)> tables;
};

// The attribute tables of a class without actions, from its namespace.
#define SG_TABLES(ns)                                                                                                 \
  [](const kz::cdef::CdefFile& f) {                                                                                  \
    rmtesting::expect_attr_tables(f, ns::persClassAttrs, ns::kNumPersClassAttrs, ns::persResAttrs,                   \
                                  ns::kNumPersResAttrs, ns::dynClassAttrs, ns::kNumDynClassAttrs, ns::dynResAttrs, \
                                  ns::kNumDynResAttrs);                                                              \
    EXPECT_TRUE(f.cls.actions.empty() && f.cls.actions_c.empty()) << "the class has no actions";                    \
  }

Case device(const char* name, const char* id) {
  return {name, "src/sysgauged/netdev/ZEQ.NetDevice.def.in", {{"@DEVICE_CLASS@", name}, {"@DEVICE_CLASS_ID@", id}},
          SG_TABLES(sysgauge::netdev)};
}

TEST(SysgaugeClassTables, EveryClassSourceAgreesWithItsTables) {
  const Case cases[] = {
      {"ZEQ.Host", "src/sysgauged/host/ZEQ.Host.def.in", {}, SG_TABLES(sysgauge::host)},
      {"ZEQ.Program", "src/sysgauged/program/ZEQ.Program.def.in", {}, SG_TABLES(sysgauge::program)},
      {"ZEQ.HostPublic", "src/sysgauged/hostpublic/ZEQ.HostPublic.def.in", {},
       [](const kz::cdef::CdefFile& f) { rmtesting::expect_class_def(f, sysgauge::hostpublic::HostPublicClassDef); }},
      device("ZEQ.EthernetDevice", "103"),
      device("ZEQ.TokenRingDevice", "104"),
      device("ZEQ.FDDIDevice", "105"),
      device("ZEQ.ATMDevice", "106"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kz::cdef::CdefFile f;
    std::string error;
    ASSERT_TRUE(rmtesting::load_source(c.source, &f, &error, c.fill)) << error;
    EXPECT_EQ(f.cls.name, c.name);
    c.tables(f);
  }
}

}  // namespace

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

using rmtesting::expect_dattrs;
using rmtesting::expect_pattrs;

struct Case {
  const char* name;    // the class
  const char* source;  // its definition source
  std::vector<std::pair<std::string, std::string>> fill;
  std::function<void(const kz::cdef::CdefFile&)> tables;
};

template <class T>
void attrs(const kz::cdef::CdefFile& f) {
  expect_pattrs(f.cls.pattrs_c, T::persClassAttrs, T::kNumPersClassAttrs, "class persistent");
  expect_pattrs(f.cls.pattrs, T::persResAttrs, T::kNumPersResAttrs, "resource persistent");
  expect_dattrs(f.cls.dattrs_c, T::dynClassAttrs, T::kNumDynClassAttrs, "class dynamic");
  expect_dattrs(f.cls.dattrs, T::dynResAttrs, T::kNumDynResAttrs, "resource dynamic");
  EXPECT_TRUE(f.cls.actions.empty() && f.cls.actions_c.empty()) << "the class has no actions";
}

struct Host {
  static constexpr auto& persClassAttrs = sysgauge::host::persClassAttrs;
  static constexpr auto& persResAttrs = sysgauge::host::persResAttrs;
  static constexpr auto& dynClassAttrs = sysgauge::host::dynClassAttrs;
  static constexpr auto& dynResAttrs = sysgauge::host::dynResAttrs;
  static constexpr int kNumPersClassAttrs = sysgauge::host::kNumPersClassAttrs;
  static constexpr int kNumPersResAttrs = sysgauge::host::kNumPersResAttrs;
  static constexpr int kNumDynClassAttrs = sysgauge::host::kNumDynClassAttrs;
  static constexpr int kNumDynResAttrs = sysgauge::host::kNumDynResAttrs;
};
struct Program {
  static constexpr auto& persClassAttrs = sysgauge::program::persClassAttrs;
  static constexpr auto& persResAttrs = sysgauge::program::persResAttrs;
  static constexpr auto& dynClassAttrs = sysgauge::program::dynClassAttrs;
  static constexpr auto& dynResAttrs = sysgauge::program::dynResAttrs;
  static constexpr int kNumPersClassAttrs = sysgauge::program::kNumPersClassAttrs;
  static constexpr int kNumPersResAttrs = sysgauge::program::kNumPersResAttrs;
  static constexpr int kNumDynClassAttrs = sysgauge::program::kNumDynClassAttrs;
  static constexpr int kNumDynResAttrs = sysgauge::program::kNumDynResAttrs;
};
struct NetDevice {
  static constexpr auto& persClassAttrs = sysgauge::netdev::persClassAttrs;
  static constexpr auto& persResAttrs = sysgauge::netdev::persResAttrs;
  static constexpr auto& dynClassAttrs = sysgauge::netdev::dynClassAttrs;
  static constexpr auto& dynResAttrs = sysgauge::netdev::dynResAttrs;
  static constexpr int kNumPersClassAttrs = sysgauge::netdev::kNumPersClassAttrs;
  static constexpr int kNumPersResAttrs = sysgauge::netdev::kNumPersResAttrs;
  static constexpr int kNumDynClassAttrs = sysgauge::netdev::kNumDynClassAttrs;
  static constexpr int kNumDynResAttrs = sysgauge::netdev::kNumDynResAttrs;
};

Case device(const char* name, const char* id) {
  return {name, "src/sysgauged/netdev/ZEQ.NetDevice.def.in", {{"@DEVICE_CLASS@", name}, {"@DEVICE_CLASS_ID@", id}},
          attrs<NetDevice>};
}

TEST(SysgaugeClassTables, EveryClassSourceAgreesWithItsTables) {
  const Case cases[] = {
      {"ZEQ.Host", "src/sysgauged/host/ZEQ.Host.def.in", {}, attrs<Host>},
      {"ZEQ.Program", "src/sysgauged/program/ZEQ.Program.def.in", {}, attrs<Program>},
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

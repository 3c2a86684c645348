// Guards that the sensor class the monitoring daemon loads is the one the
// manager serves: a type or an id that differed would make the daemon refuse
// the manager's values, or let through definitions the manager refuses.
#include <gtest/gtest.h>

#include "proberd/sensor/sensor_defs.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace prober;

TEST(SensorClassDefinition, TheDaemonsFileAgreesWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    kz::cdef::CdefFile f;
    ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file(std::string("proberd/sensor/") + kind + "/ZEQ.Sensor.cdef"), &f))
        << kind;
    EXPECT_EQ(f.cls.name, kSensorClass);
    rmtesting::expect_pattrs(f.cls.pattrs, persResAttrs, kPersResAttrCount, "resource persistent");
    rmtesting::expect_pattrs(f.cls.pattrs_c, persClassAttrs, kPersClassAttrCount, "class persistent");
    rmtesting::expect_dattrs(f.cls.dattrs, dynResAttrs, kDynResAttrCount, "resource dynamic");
    rmtesting::expect_dattrs(f.cls.dattrs_c, dynClassAttrs, kDynClassAttrCount, "class dynamic");
    rmtesting::expect_actions(f.cls.actions, resActions, kResActionCount, "resource actions");
    EXPECT_TRUE(f.cls.actions_c.empty());
    ASSERT_EQ(f.managers.size(), 1u);
    EXPECT_EQ(f.managers[0].name, "ZEQ.Prober");
  }
}

}  // namespace

// A private temporary directory for one test, removed with everything in it.
#pragma once

#include "tests/platform/kz_cu/temp_dir.h"

namespace clients_test {
using TempDir = kz::test::TempDir;
}  // namespace clients_test

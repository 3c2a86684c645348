// The benchmark's measurements beyond detection and formation; each prints its
// own tables to stdout and its troubles to stderr.
#pragma once

#include <string>

#include "tests/pulsard/cluster/bench/bench_common.h"

namespace topo_bench {

// Two networks: an adapter death (cut on A only), a node death (cut on both),
// merges after a partition and after a cut node heal.
void twonet_section(const Settings& s);

// The same faults and a count of false deaths over an idle window, with no
// load and at each load level; `self` is this program, run as the burners.
void load_section(const Settings& s, const std::string& self);

}  // namespace topo_bench

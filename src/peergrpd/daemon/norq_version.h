// The domain's active product version: parsing, the registry read, and the
// code level each version runs at.
//
// A packed version holds version, release, modification and fix, one byte
// each, version in the highest byte (2.3.0.9 is 0x02030009).
#pragma once

#include "peergrpd/daemon/code_level.h"

// Packs up to four dot-separated decimal numbers ("2.3.1" gives 0x02030100);
// missing numbers count as 0, each number is taken modulo 256, null gives 0.
unsigned int cvtNORQVerStringToNumeric(const char* text);

// The code level the domain runs at for an active version. Always a level the
// daemon speaks: versions whose range once said 16 run at 15.
CodeLevel::ECodeLevel convertNORQVerToGSVer(unsigned int version);

// Reads this cluster's row of "/ZEQ/PeerDomain/Resources" from the local
// registry tree (sr_default_tree_directory_1) mounted at "/Server": the
// packed "NORQActiveVersion" into *version and "MixedVersions" into *mixed.
// Returns 0, the failing call's code, or -1 when no row names the cluster.
// Every failure is traced at 0x10. Blocks on file reads; dispatch thread.
int obtainKPDVersionFromRegistry(unsigned int* version, int* mixed);

// The packed form of v.r.m.f.
constexpr unsigned int PackNORQVersion(unsigned v, unsigned r, unsigned m, unsigned f) {
  return ((v & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((m & 0xFFu) << 8) | (f & 0xFFu);
}

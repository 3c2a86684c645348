// The flat forms of a group's attributes.
//
// InternalAttributes2, the daemon form inside daemon messages (148 bytes), in
// the sender's byte order (converted on receipt):
//   0   2  cohort_version (i16)      2   2  length (i16)
//   4   2  supp_version (i16)        6   2  batch_control (u16)
//   8   2  num_phases (u16)          10  2  src_refl_num_phases (u16)
//   12  2  default_vote (u16)        14  2  merge_ctrl (u16)
//   16  2  time_limit (u16)          18  2  src_refl_time_limit (u16)
//   20  64 group_name                84  64 src_grp_name ("NoTgIvEn$" for none)
// InternalAttributes1 (52 bytes, level-1 messages): bytes 0..19 as above,
// group_name char[16] at 20, src_grp_name char[16] at 36.
// Names are the name's bytes, then zeros to the field's width; a name as long
// as its field has no terminating zero.
//
// cohort_gattr, the client form (88 bytes, host order):
//   0  2 cohort_version   2  2 supp_version   4  4 length (i32)
//   8..21 the seven attributes, u16 each       22 2 gs_merge_default_vote (not written)
//   24 32 group_name      56 32 src_grp_name (all zero when none)
#pragma once

#include <cstddef>

namespace attrwire {
constexpr std::size_t kInternal2Size = 148;
constexpr std::size_t kInternal1Size = 52;
constexpr std::size_t kClientSize = 88;

constexpr std::size_t kCohortVersion = 0;
constexpr std::size_t kLength = 2;
constexpr std::size_t kSuppVersion = 4;
constexpr std::size_t kBatchControl = 6;
constexpr std::size_t kNumPhases = 8;
constexpr std::size_t kReflNumPhases = 10;
constexpr std::size_t kDefaultVote = 12;
constexpr std::size_t kMergeCtrl = 14;
constexpr std::size_t kTimeLimit = 16;
constexpr std::size_t kReflTimeLimit = 18;
constexpr std::size_t kGroupName = 20;
// The ten 16-bit fields.
constexpr std::size_t kNumShortFields = 10;
constexpr std::size_t kName2Width = 64;
constexpr std::size_t kSourceName2 = 84;
constexpr std::size_t kName1Width = 16;
constexpr std::size_t kSourceName1 = 36;

constexpr std::size_t kClientCohortVersion = 0;
constexpr std::size_t kClientSuppVersion = 2;
constexpr std::size_t kClientLength = 4;
constexpr std::size_t kClientBatchControl = 8;
constexpr std::size_t kClientGroupName = 24;
constexpr std::size_t kClientSourceName = 56;
constexpr std::size_t kClientNameWidth = 32;

// The size of the daemon form a message of this level carries.
constexpr std::size_t InternalSize(unsigned level) { return level == 1 ? kInternal1Size : kInternal2Size; }
}  // namespace attrwire

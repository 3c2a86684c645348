#include "hb_common/util/message_levels.h"

int msglvl[kMsgLevelEntries];

namespace {

struct Range {
  int first, last;
};

// Messages written at every level.
constexpr Range kBase[] = {
    {501, 504}, {506, 506}, {509, 509}, {512, 515}, {528, 529}, {537, 539}, {551, 557}, {560, 561},
    {565, 565}, {570, 571}, {573, 573}, {576, 576}, {586, 590}, {593, 595}, {597, 598}, {601, 602},
    {616, 616}, {618, 624}, {626, 626}, {645, 647}, {649, 652}, {661, 662}, {666, 666}, {669, 670},
    {672, 673}, {675, 675}, {678, 683}, {687, 689}, {692, 705}, {707, 713}, {715, 743}, {746, 746},
    {748, 764}, {766, 772}, {774, 787}, {790, 813}, {815, 816}, {818, 831}, {836, 837}, {846, 871},
    {873, 883}, {886, 910}, {912, 917}, {921, 923},
};

// Messages written from level 1.
constexpr Range kShort[] = {
    {505, 505}, {507, 508}, {510, 511}, {516, 527}, {530, 536}, {540, 542}, {544, 550}, {582, 582},
    {585, 585}, {604, 615}, {627, 627}, {644, 644}, {648, 648}, {654, 660}, {671, 671}, {674, 674},
    {691, 691}, {706, 706}, {714, 714}, {744, 745}, {747, 747}, {788, 789}, {872, 872},
};

}  // namespace

void print_level_init() {
  for (int& l : msglvl) l = LONG_INFO;
  for (const Range& r : kBase)
    for (int n = r.first; n <= r.last; ++n) msglvl[n] = BASE_INFO;
  for (const Range& r : kShort)
    for (int n = r.first; n <= r.last; ++n) msglvl[n] = SHORT_INFO;
}

bool message_is_logged(int n, int print_info_level) {
  if (n < 1 || n >= kMsgLevelEntries) return false;
  return msglvl[n] <= print_info_level;
}

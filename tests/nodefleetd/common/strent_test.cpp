// Guards the string lists the manager's classes pass around: how a text splits
// (empty pieces kept between and before delimiters, none after the last), the
// exact comparison, and the unique append that refuses a missing list.
#include "nodefleetd/common/strent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> items(const strent* l) {
  std::vector<std::string> v;
  for (; l; l = l->next) v.push_back(l->str);
  return v;
}

TEST(Strent, ParseSplitsAtEveryDelimiter) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"a,,b", {"a", "", "b"}}, {"a,", {"a"}}, {",a", {"", "a"}},
      {"abc", {"abc"}},         {",", {""}},   {"a,b,c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    strent* l = parsestr(c.text, ',');
    EXPECT_EQ(items(l), c.want) << c.text;
    freestrlst(l);
  }
  EXPECT_EQ(parsestr("", ','), nullptr);
  EXPECT_EQ(parsestr(nullptr, ','), nullptr);
}

TEST(Strent, UniqueAppendIsExactAndNeedsAList) {
  EXPECT_EQ(addstrifuniqtolist("x", nullptr), -1);
  strent* l = createstrent("node1");
  EXPECT_EQ(addstrifuniqtolist("node1", l), 0);
  EXPECT_EQ(addstrifuniqtolist("NODE1", l), 1) << "the comparison is case-sensitive";
  EXPECT_EQ(addstrifuniqtolist("", l), 1);
  EXPECT_EQ(items(l), (std::vector<std::string>{"node1", "NODE1", ""}));
  EXPECT_EQ(checkstrinlist("NODE1", l), 1);
  EXPECT_EQ(checkstrinlist("node", l), 0);
  EXPECT_EQ(checkstrinlist("x", nullptr), 0);
  EXPECT_EQ(strlstlen(l), 3u);
  freestrlst(l);
  EXPECT_EQ(createstrent(nullptr), nullptr);
}

}  // namespace

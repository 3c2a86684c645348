// What the command runner keeps of a program's output: the first 1023
// bytes of each stream, chunk after chunk, NUL bytes of the output included.
#include <gtest/gtest.h>

#include <string>

#include "domainmgrd/base/command_runner.h"

namespace {

class Capture : public dmg::lclCommand {
 public:
  Capture() : lclCommand(1024) {}
  void feed(const std::string& out, const std::string& err) {
    outputCapture(const_cast<char*>(out.data()), static_cast<int>(out.size()), const_cast<char*>(err.data()),
                  static_cast<int>(err.size()));
  }
  std::string out() const { return std::string(getStdout(), static_cast<std::size_t>(getStdoutLength())); }
  std::string err() const { return std::string(getStderr(), static_cast<std::size_t>(getStderrLength())); }
};

TEST(CommandRunner, KeepsTheFirst1023BytesOfEachStreamAcrossChunks) {
  Capture c;
  EXPECT_EQ(c.out(), "");
  EXPECT_STREQ(c.getStderr(), "");
  std::string a(600, 'a'), b(600, 'b');
  c.feed(a, "x");
  c.feed(b, "");
  EXPECT_EQ(c.out(), a + std::string(423, 'b'));
  EXPECT_EQ(c.err(), "x");
  c.feed("more", "y");
  EXPECT_EQ(c.out().size(), 1023u);
  EXPECT_EQ(c.err(), "xy");
}

TEST(CommandRunner, AChunkAfterANulByteGoesAfterIt) {
  Capture c;
  c.feed(std::string("ab\0cd", 5), std::string("e\0", 2));
  c.feed("ef", "f");
  EXPECT_EQ(c.out(), std::string("ab\0cdef", 7));
  EXPECT_EQ(c.err(), std::string("e\0f", 3));
}

}  // namespace

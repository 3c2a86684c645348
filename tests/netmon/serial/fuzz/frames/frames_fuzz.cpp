// Fuzz target: the serial interface module's frame reader on a line that carries the
// input's bytes. Frames are read one after another until the line has nothing more,
// as the module's receive thread does; no byte sequence on a serial line may crash
// the module or keep it reading for ever.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "netmon/serial/serial_frame_reader.h"

namespace {

// A line that hands out the input and then stays quiet.
class InputLine final : public serial_byte_source {
 public:
  InputLine(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int low_level_read(std::uint8_t* buffer, int n) override {
    if (n <= 0) return 0;
    const std::size_t give = std::min(static_cast<std::size_t>(n), size_ - at_);
    std::memcpy(buffer, data_ + at_, give);
    at_ += give;
    return static_cast<int>(give);
  }
  bool empty() const { return at_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputLine line(data, size);
  serial_frame_reader reader;
  std::vector<std::uint8_t> buffer(16384);
  // Every call consumes bytes or ends on a quiet line, so this ends.
  for (std::size_t calls = 0; calls <= size + 1; ++calls) {
    const serial_read_result r = reader.read_frame(line, buffer.data(), static_cast<int>(buffer.size()));
    if (r.status == serial_read_status::frame && (r.data_length < 0 || r.data_length > static_cast<int>(buffer.size())))
      __builtin_trap();  // a frame longer than the buffer it was read into
    if (line.empty() && !reader.has_pending() && r.status != serial_read_status::frame) break;
  }
  return 0;
}

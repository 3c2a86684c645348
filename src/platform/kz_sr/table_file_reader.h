// Reading a table file ("platform/kz_sr/table_file.h") into a TableImage.
#pragma once

#include <string>
#include <string_view>

#include "platform/kz_sr/table_image.h"

namespace kz::sr {

// Parses a whole file; false with the reason in `why` when it is unreadable. Never
// reads outside `data`.
bool read_table_file(std::string_view data, TableImage* out, std::string* why);

}  // namespace kz::sr

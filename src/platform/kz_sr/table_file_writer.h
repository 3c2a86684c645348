// Writing a TableImage as a table file ("platform/kz_sr/table_file.h"): the metadata
// record, one row record per row, one commit record; host byte order.
#pragma once

#include <string>

#include "platform/kz_sr/table_image.h"

namespace kz::sr {

std::string write_table_file(const TableImage& image);

}  // namespace kz::sr

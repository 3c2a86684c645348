// Fuzzes the registry's table-file reader with whole files: a file it accepts
// must be written back to a file it accepts again with the same content, and
// every stored value must convert to the caller's value form and to text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kz_sr/table_file_reader.h"
#include "platform/kz_sr/table_file_writer.h"
#include "platform/kz_sr/value_codec.h"

namespace {

bool same(const kz::sr::TableImage& a, const kz::sr::TableImage& b) {
  if (a.columns.size() != b.columns.size() || a.rows != b.rows || a.change_counter != b.change_counter) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    const auto &x = a.columns[i], &y = b.columns[i];
    if (x.name != y.name || x.type != y.type || x.qualifier != y.qualifier || x.properties != y.properties ||
        !(x.dflt == y.dflt) || x.sd.size() != y.sd.size())
      return false;
  }
  return true;
}

void use_cell(std::uint32_t type, const kz::sr::Cell& cell) {
  kz_value_t v{};
  if (kz::sr::value_from_cell(type, cell, &v) && !kz::sr::is_fixed_type(type)) std::free(v.ptr);
  (void)kz::sr::cell_text(type, cell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  kz::sr::TableImage image;
  std::string why;
  if (!kz::sr::read_table_file(file, &image, &why)) return 0;
  for (const auto& c : image.columns) use_cell(c.type, c.dflt);
  for (const auto& row : image.rows) {
    if (row.size() != image.columns.size()) std::abort();
    for (std::size_t i = 0; i < row.size(); ++i) use_cell(image.columns[i].type, row[i]);
  }
  kz::sr::TableImage again;
  if (!kz::sr::read_table_file(kz::sr::write_table_file(image), &again, &why) || !same(image, again)) std::abort();
  return 0;
}

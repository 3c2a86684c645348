#include "srcli/lib/srcli_output.h"

#include <cstring>

#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_values.h"

namespace {

constexpr int kStackDepth = 4;
int g_stack[kStackDepth] = {0};
int g_top = 0;

bool needs_quotes(const char* text) {
  if (srcli_quote_strings()) return true;
  int ctx = srcli_current_output_type();
  if (!text) return false;
  if (ctx == 1) return std::strpbrk(text, ",}") != nullptr;
  if (ctx == 2) return std::strpbrk(text, ",]") != nullptr;
  return false;
}

}  // namespace

void srcli_push_output_type(int type) {
  // A full stack keeps its top entry: contexts deeper than four levels print as
  // the deepest one does.
  if (g_top + 1 < kStackDepth) ++g_top;
  g_stack[g_top] = type;
}

void srcli_pop_output_type() {
  if (g_top > 0) --g_top;
}

int srcli_current_output_type() { return g_stack[g_top]; }

void srcli_output_string(FILE* stream, const char* text) {
  bool quote = needs_quotes(text);
  if (quote) std::fputc('"', stream);
  if (text) {
    std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c == '\n') {
        if (i + 1 < n) std::fputs("\\n", stream);
        continue;
      }
      if (quote && (c == '"' || c == '\\')) std::fputc('\\', stream);
      std::fputc(c, stream);
    }
  }
  if (quote) std::fputc('"', stream);
}

void srcli_format_value(FILE* stream, kz_data_type_t type, const kz_value_t& v) {
  switch (type) {
    case KZ_INT32: std::fprintf(stream, "%d", v.val_int32); return;
    case KZ_UINT32: std::fprintf(stream, "%u", v.val_uint32); return;
    case KZ_INT64: std::fprintf(stream, "%lld", static_cast<long long>(v.val_int64)); return;
    case KZ_UINT64: std::fprintf(stream, "%llu", static_cast<unsigned long long>(v.val_uint64)); return;
    case KZ_FLOAT32: std::fprintf(stream, "%f", static_cast<double>(v.val_float32)); return;
    case KZ_FLOAT64: std::fprintf(stream, "%lf", v.val_float64); return;
    case KZ_CHAR_PTR:
      if (v.ptr_char) srcli_output_string(stream, v.ptr_char);
      return;
    case KZ_BINARY_PTR:
      if (!v.ptr_binary || v.ptr_binary->length == 0) return;
      std::fputs("0x", stream);
      for (std::uint32_t i = 0; i < v.ptr_binary->length; ++i) std::fprintf(stream, "%02x", v.ptr_binary->data[i]);
      return;
    case KZ_RSRC_HANDLE_PTR: {
      const kz_resource_handle_t* h = v.ptr_rsrc_handle;
      if (!h) {
        std::fputs("\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\"", stream);
        return;
      }
      std::fprintf(stream, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h->header, h->location, h->id1, h->id2,
                   h->id3, h->id4);
      return;
    }
    case KZ_SD_PTR: {
      srcli_push_output_type(2);
      std::fputc('[', stream);
      if (const kz_structured_data_t* sd = v.ptr_sd) {
        for (std::uint32_t i = 0; i < sd->count; ++i) {
          if (i) std::fputc(',', stream);
          srcli_format_value(stream, static_cast<kz_data_type_t>(sd->elements[i].type), sd->elements[i].value);
        }
      }
      std::fputc(']', stream);
      srcli_pop_output_type();
      return;
    }
    default:
      break;
  }
  if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) {
    kz_data_type_t element = cu_dtc_base_types_1[type];
    srcli_push_output_type(1);
    std::fputc('{', stream);
    if (const kz_array_t* a = v.ptr_array) {
      for (std::uint32_t i = 0; i < a->count; ++i) {
        if (i) std::fputc(',', stream);
        srcli_format_value(stream, element, a->elements[i]);
      }
    }
    std::fputc('}', stream);
    srcli_pop_output_type();
  }
}

void format_column_value(kz_data_type_t type, const kz_value_t& value) { srcli_format_value(stdout, type, value); }

void srcli_print_datatype(FILE* stream, int type) {
  if (type == 0) {
    std::fputs("uknown", stream);
  } else if (type >= KZ_INT32 && type <= KZ_SD_PTR) {
    std::fputs(srcli_type_name(type), stream);
  } else if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) {
    std::fputs(srcli_type_name(cu_dtc_base_types_1[type]), stream);
    std::fputs("_array", stream);
  }
}

void srcli_print_qualifier(FILE* stream, int qualifier) {
  switch (qualifier) {
    case SR_PRIMARY_KEY: std::fputs("pk", stream); break;
    case SR_STANDARD: std::fputs("st", stream); break;
    case SR_SYSTEM: std::fputs("system", stream); break;
    case SR_UNKNOWN_QUALIFIER: std::fputs("unknown", stream); break;
    default: break;
  }
}

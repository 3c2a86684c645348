/*
 * Writes typed values as text by recursion: format_attr prints numbers itself, hands strings,
 * binaries and handles to their writers, and calls itself for the elements of arrays and
 * structured data. Around such elements it pushes the container kind on a small stack, which
 * mccli_output_string reads to decide whether a separator in the text forces quotes, so a push
 * must be matched by a pop. That stack, the delimiter and the quote-all flag are globals that
 * later calls share. mccli_format_sd_by_name puts labels before the elements, taken from a class
 * definition or the type-name table.
 */
#include "mccli/lib/mccli_output.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "mccli/lib/mccli_defs.h"

namespace {

std::string g_delimiter = "::";
int g_quote_all = 0;
int g_types[4] = {0, 0, 0, 0};
// Entry 0 stays 0, because a push writes above it and a pop stops at it; text outside a container
// is therefore quoted only in quote-all mode.
int g_type_index = 0;

int current_type() { return g_types[g_type_index]; }

// The type code is the index, so the order must follow the codes; mccli_get_data_type also
// searches this table and returns the index it finds.
const char* const kTypeNames[KZ_TYPE_COUNT] = {
    "KZ_UNKNOWN",         "KZ_NONE",         "KZ_INT32",         "KZ_UINT32",         "KZ_INT64",
    "KZ_UINT64",          "KZ_FLOAT32",      "KZ_FLOAT64",       "KZ_CHAR_PTR",       "KZ_BINARY_PTR",
    "KZ_RSRC_HANDLE_PTR", "KZ_SD_PTR",       "KZ_SBS_PTR",       "KZ_INT32_ARRAY",    "KZ_UINT32_ARRAY",
    "KZ_INT64_ARRAY",     "KZ_UINT64_ARRAY", "KZ_FLOAT32_ARRAY", "KZ_FLOAT64_ARRAY",  "KZ_CHAR_PTR_ARRAY",
    "KZ_BINARY_PTR_ARRAY", "KZ_RSRC_HANDLE_PTR_ARRAY", "KZ_SD_PTR_ARRAY",
};

void format_attr(const char* name, std::int32_t id, kz_data_type_t type, const kz_value_t& v, FILE* stream);

void format_number_element(kz_data_type_t type, const kz_value_t& v, FILE* stream) {
  if (type == KZ_INT32) std::fprintf(stream, "%d", v.val_int32);
  else std::fprintf(stream, "%u", v.val_uint32);
}

// The name is handed down unchanged to nested elements and matters only for the NodeList case;
// null is allowed and turns that case off.
void format_attr(const char* name, std::int32_t id, kz_data_type_t type, const kz_value_t& v, FILE* stream) {
  switch (type) {
    case KZ_INT32: std::fprintf(stream, "%d", v.val_int32); break;
    case KZ_UINT32: std::fprintf(stream, "%u", v.val_uint32); break;
    case KZ_INT64: std::fprintf(stream, "%lld", static_cast<long long>(v.val_int64)); break;
    case KZ_UINT64: std::fprintf(stream, "%llu", static_cast<unsigned long long>(v.val_uint64)); break;
    case KZ_FLOAT32: std::fprintf(stream, "%g", static_cast<double>(v.val_float32)); break;
    case KZ_FLOAT64: std::fprintf(stream, "%g", v.val_float64); break;
    case KZ_CHAR_PTR: mccli_output_string(stream, v.ptr_char); break;
    case KZ_BINARY_PTR: mccli_format_binary(v.ptr_binary, stream); break;
    case KZ_RSRC_HANDLE_PTR: mccli_format_rh(v.ptr_rsrc_handle, stream); break;
    case KZ_SD_PTR: {
      const kz_structured_data_t* sd = v.ptr_sd;
      if (!sd) {
        std::fputs("[]", stream);
        break;
      }
      // The innermost container decides the quoting: a string directly in here is quoted for a
      // comma or "]", while one in a nested array is judged by the array's rule.
      mccli_push_output_type(2);
      std::fputc('[', stream);
      for (std::uint32_t i = 0; i < sd->count; ++i) {
        if (i) std::fputc(',', stream);
        format_attr(name, id, static_cast<kz_data_type_t>(sd->elements[i].type), sd->elements[i].value, stream);
      }
      std::fputc(']', stream);
      mccli_pop_output_type();
      break;
    }
    default:
      // The range test relies on the array type codes lying next to each other, from the int32
      // array to the structured-data array.
      if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) {
        const kz_array_t* a = v.ptr_array;
        kz_data_type_t et = cu_dtc_base_types_1[type];
        // A NodeList holding just 3 prints as 3, while one holding 3 and 4 falls through to the
        // general form and prints {3,4}.
        if (a && a->count == 1 && name && std::strcmp(name, "NodeList") == 0 &&
            (type == KZ_INT32_ARRAY || type == KZ_UINT32_ARRAY)) {
          format_number_element(et, a->elements[0], stream);
          break;
        }
        if (!a) {
          std::fputs("{}", stream);
          break;
        }
        // Pushed before the elements are written, so that the strings "a,b" and "c" come out as
        // {"a,b",c} and the inner comma cannot be taken for a separator.
        mccli_push_output_type(1);
        std::fputc('{', stream);
        for (std::uint32_t i = 0; i < a->count; ++i) {
          if (i) std::fputc(',', stream);
          format_attr(name, id, et, a->elements[i], stream);
        }
        std::fputc('}', stream);
        mccli_pop_output_type();
      }
      break;  // unknown, none, sbs: nothing
  }
}

}  // namespace

// The text is copied, so the caller may release its own; the pointer the getter returns holds good
// until the next set.
void mccli_set_output_delimiter(const char* delimiter) { g_delimiter = delimiter ? delimiter : ""; }
const char* mccli_get_output_delimiter() { return g_delimiter.c_str(); }
void mccli_set_quotestrings(int on) { g_quote_all = on; }

void mccli_push_output_type(int type) {
  if (g_type_index < 3) g_types[++g_type_index] = type;
}
void mccli_pop_output_type() {
  if (g_type_index > 0) --g_type_index;
}

void mccli_output_string(FILE* stream, const char* text) {
  if (!text) text = "";
  bool quote = g_quote_all != 0;
  int t = current_type();
  if (t == 1 && std::strpbrk(text, ",}")) quote = true;
  if (t == 2 && std::strpbrk(text, ",]")) quote = true;
  if (quote) std::fputc('"', stream);
  std::size_t left = std::strlen(text);
  const char* p = text;
  std::mbstate_t st{};
  while (left > 0) {
    // Multibyte characters are measured first, so that a trailing byte equal to a quote or
    // backslash in some encodings is not escaped by mistake.
    std::size_t n = std::mbrlen(p, left, &st);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
      // After an invalid or cut-off sequence the conversion state is unusable, so it is reset and
      // one byte is taken as it stands; the loop thus moves on for bad input too.
      st = std::mbstate_t{};
      n = 1;
    }
    if (n > 1) {
      std::fwrite(p, 1, n, stream);
    } else {
      char c = *p;
      if (c == '\n') {
        // More than one byte left means the newline is not the last: "a", newline, "b", newline
        // prints as a\nb.
        if (left > 1) std::fputs("\\n", stream);
      } else if ((c == '"' || c == '\\') && quote) {
        std::fputc('\\', stream);
        std::fputc(c, stream);
      } else {
        std::fputc(c, stream);
      }
    }
    p += n;
    left -= n;
  }
  if (quote) std::fputc('"', stream);
}

int mccli_format_rh(const kz_resource_handle_t* h, FILE* stream) {
  if (!h) {
    std::fputs("\"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000\"", stream);
    return 0;
  }
  std::fprintf(stream, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h->header, h->location, h->id1, h->id2, h->id3,
               h->id4);
  return 0;
}

int mccli_format_binary(const kz_binary_t* value, FILE* stream) {
  // Null and zero length print nothing at all, not even the 0x prefix.
  if (!value || value->length == 0) return 0;
  std::fputs("0x", stream);
  // Padding to two digits keeps the digit count even, which parse_binary insists on: the bytes 10
  // and 255 give 0x0aff.
  for (std::uint32_t i = 0; i < value->length; ++i) std::fprintf(stream, "%02x", value->data[i]);
  return 0;
}

int mccli_format_attr_value(const mc_attribute_t* a, FILE* stream) {
  if (a) format_attr(a->mc_at_name, a->mc_at_id, a->mc_at_dtype, a->mc_at_value, stream);
  return 0;
}

// Passes no name, so a one-element array keeps its braces here, unlike in mccli_format_attr_value.
void mccli_format_value(const kz_value_t* value, kz_data_type_t type, FILE* stream) {
  if (value) format_attr(nullptr, 0, type, *value, stream);
}

int mccli_format_sd_by_name(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, const char* name,
                            const char* delimiter, int typed_form, FILE* stream, const kz_structured_data_t* value) {
  mc_qdef_sd_rsp_t* def = nullptr;
  // Elements the class gives no definition for are still printed, labelled by
  // their types (as elements a definition lacks are): a missing definition is
  // no failed look-up, and answering -1 would drop without a word a value the
  // daemon sent. Only a look-up that failed returns -1.
  if (!typed_form && mccli_find_sd_def(session, class_name, usage, 0, name, &def) < 0) return -1;
  // Tested after the look-up, so a failed look-up gives -1 even when there is no value to print.
  if (!value || value->count == 0) return 0;
  for (std::uint32_t i = 0; i < value->count; ++i) {
    const kz_sd_element_t& e = value->elements[i];
    std::fputs(delimiter, stdout);
    if (typed_form) {
      std::fputs(mccli_get_type_name(e.type), stdout);
    } else {
      const char* label = nullptr;
      for (std::uint32_t k = 0; def && k < def->mc_element_count; ++k) {
        const mc_sd_element_t& d = def->mc_sd_elements[k];
        // Definition entries are matched by their own index, not by their place in the table. If
        // entry 1 is defined as KZ_UINT32 but the value holds KZ_INT32, its name is not used and
        // the label is (KZ_INT32).
        if (d.mc_element_index == i) {
          if (static_cast<std::uint32_t>(d.mc_element_data_type) == e.type && d.mc_element_name)
            label = d.mc_element_name;
          break;
        }
      }
      if (label) std::fputs(label, stdout);
      else std::fprintf(stdout, "(%s)", mccli_get_type_name(e.type));
    }
    std::fputs(delimiter, stdout);
    mccli_format_value(&e.value, static_cast<kz_data_type_t>(e.type), stream);
  }
  return 0;
}

// The bound is checked before the table is read, so a code from outside the table gives a name
// rather than a stray pointer.
const char* mccli_get_type_name(unsigned code) { return code < KZ_TYPE_COUNT ? kTypeNames[code] : "KZ_UNKNOWN"; }

const char* mccli_get_vartype_name(unsigned code) {
  switch (code) {
    case 1: return "quantity";
    case 2: return "state";
    case 3: return "quantum";
    default: return "counter";
  }
}

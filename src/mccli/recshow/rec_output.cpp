/*
 * Prints audit records either as a table or as a list of labelled values. packCbData must run
 * first, since it loads the headings and works out the widths that both layouts read from the
 * shared OutputContext. set_node_width may then widen the node column before output starts.
 * process_record checks each record and passes it to one of the two layouts, and the tabular one
 * settles the columns and prints the headings at its first record.
 */
#include "mccli/recshow/rec_output.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "mccli/recshow/rec_texts.h"
#include "proto/audit/message_format.h"

namespace recshow {

const char* const com_field_names[kCommonFields] = {"Time",       "Subsystem", "SequenceNumber", "Category",
                                                    "TemplateId", "Message",   "NodeName"};
// Indexed by column id, so the order must match com_field_names above.
const int heading_msgids[kCommonFields] = {kMsgHdTime,     kMsgHdSubsystem,   kMsgHdSeq, kMsgHdCategory,
                                           kMsgHdId,       kMsgHdDescription, kMsgHdNode};
// Positions in com_field_names: 0, 1, 3, 5 are time, subsystem, category and message. The message
// comes last in all four sets, which lets its lines run at full length.
const std::vector<std::uint16_t> def_disp_cols = {0, 1, 3, 5};
const std::vector<std::uint16_t> all_disp_cols = {0, 1, 3, 4, 2, 5};
const std::vector<std::uint16_t> def_disp_cols_domain = {6, 0, 1, 3, 5};
const std::vector<std::uint16_t> all_disp_cols_domain = {6, 0, 1, 3, 4, 2, 5};

namespace {

void pad(FILE* out, int n) {
  for (int i = 0; i < n; ++i) std::fputc(' ', out);
}

// A text padded with blanks to `width` display positions.
void padded(FILE* out, const char* text, int width) {
  std::fputs(text, out);
  int w = get_disp_width(text);
  // Text that is not valid in the current locale is measured in bytes. A text wider than the
  // column is not cut; pad does nothing for a negative count.
  if (w < 0) w = static_cast<int>(std::strlen(text));
  pad(out, width - w);
}

// The layouts read the first six elements by fixed union member and never test them again, so no
// record may reach them without passing here. Elements from the seventh on are the message's
// inserts and, after those, the extended fields.
bool record_ok(const kz_structured_data_t* r) {
  static const std::uint32_t kTypes[6] = {KZ_INT64, KZ_CHAR_PTR, KZ_INT64, KZ_UINT32, KZ_UINT32, KZ_CHAR_PTR};
  if (!r || r->count < 6) return false;
  for (int i = 0; i < 6; ++i)
    if (r->elements[i].type != kTypes[i]) return false;
  return r->elements[1].value.ptr_char && r->elements[5].value.ptr_char;
}

// The manager's own format reader fills the message: a template's format
// has conversions of its own ("%t" times, positional inserts, "%n" refused)
// and any number of inserts, which the common library's formatter knows
// neither of.
std::string message_of(const kz_structured_data_t* r) {
  return recordkeeper::format_message(r->elements[5].value.ptr_char, r->count > 6 ? r->elements + 6 : nullptr,
                                      r->count - 6);
}

const char* category_text(const OutputContext* ctx, std::uint32_t c) {
  return c == 0 ? ctx->info.c_str() : ctx->error.c_str();
}

const Column* message_column(const OutputContext* ctx) {
  for (const Column& c : ctx->columns)
    if (c.id == kColMessage) return &c;
  return nullptr;
}

}  // namespace

// Two passes: the first only counts the wide characters, the second converts them so that wcswidth
// can add up their positions. Returns -1 for an invalid byte sequence or when memory fails, and
// callers must expect that.
int get_disp_width(const char* text) {
  if (!text) return 0;
  std::mbstate_t st{};
  const char* p = text;
  std::size_t n = std::mbsrtowcs(nullptr, &p, 0, &st);
  if (n == static_cast<std::size_t>(-1)) return -1;
  wchar_t small[128];
  std::unique_ptr<wchar_t[]> big;
  wchar_t* w = small;
  // Up to 127 characters and the terminator fit the local buffer; longer texts use the heap.
  if (n + 1 > 128) {
    big.reset(new (std::nothrow) wchar_t[n + 1]);
    if (!big) {
      output_err_message(kMsgNoMemory, program_name().c_str());
      return -1;
    }
    w = big.get();
  }
  st = std::mbstate_t{};
  p = text;
  std::mbsrtowcs(w, &p, n + 1, &st);
  int width = ::wcswidth(w, n);
  // A character the terminal cannot show (a tab in a catalog's heading)
  // counts one position: a heading is still printed, not the run ended.
  return width < 0 ? static_cast<int>(n) : width;
}

// buffer must hold at least 50 bytes. On failure it is left as an empty string with width 0,
// because strftime leaves its contents undefined when the text does not fit.
int convert_time(char* buffer, std::time_t seconds, int* width) {
  std::tm t{};
  buffer[0] = '\0';
  if (width) *width = 0;
  if (!::localtime_r(&seconds, &t) || std::strftime(buffer, 50, "%x %X", &t) == 0) {
    buffer[0] = '\0';
    return -1;
  }
  if (width) {
    int w = get_disp_width(buffer);
    *width = w < 0 ? 0 : w;
  }
  return 0;
}

// Cuts the text in place, so it must be writable. A final newline opens no further line: "a\nb\n"
// gives a, then b with rest null, while "a\n\nb" keeps the empty line in the middle.
char* get_line(char* text, char** rest) {
  *rest = nullptr;
  char* nl = std::strchr(text, '\n');
  if (nl) {
    *nl = '\0';
    if (nl[1] != '\0') *rest = nl + 1;
  }
  return text;
}

int packCbData(int headings, int longForm, OutputContext* ctx) {
  ctx->headings = headings != 0;
  ctx->longForm = longForm != 0;
  ctx->widestHeading = 0;
  // The long form needs the headings too, as its labels.
  bool measure = headings || longForm;
  for (Column& c : ctx->columns) {
    c.headingWidth = 0;
    if (!measure) continue;
    c.heading = fetch_message(heading_msgids[c.id]);
    c.headingWidth = get_disp_width(c.heading.c_str());
    if (c.headingWidth < 0) {
      output_err_message(kMsgNoMemory, program_name().c_str());
      return 2;
    }
    if (c.headingWidth > ctx->widestHeading) ctx->widestHeading = c.headingWidth;
    if (c.id == kColCategory) {
      ctx->info = fetch_message(kMsgInfo);
      ctx->error = fetch_message(kMsgError);
      ctx->infoWidth = get_disp_width(ctx->info.c_str());
      ctx->errorWidth = get_disp_width(ctx->error.c_str());
      if (ctx->infoWidth < 0 || ctx->errorWidth < 0) {
        output_err_message(kMsgNoMemory, program_name().c_str());
        return 2;
      }
    }
  }
  // Long output has no columns, so widths and starts stay unset.
  if (longForm) return 0;
  int start = 0;
  for (std::size_t i = 0; i < ctx->columns.size(); ++i) {
    Column& c = ctx->columns[i];
    int w = 0;
    switch (c.id) {
      case kColTime: {
        char b[64];
        // The current time serves as a sample for the width of the locale's date format.
        convert_time(b, std::time(nullptr), &w);
        break;
      }
      case kColSubsystem: w = 8; break;
      // 0x and sixteen hexadecimal digits, exactly what process_tabular prints.
      case kColSeq: w = 18; break;
      case kColCategory: w = ctx->infoWidth > ctx->errorWidth ? ctx->infoWidth : ctx->errorWidth; break;
      case kColTemplateId: w = 3; break;
      case kColMessage: w = i + 1 == ctx->columns.size() ? 4096 : 80; break;
      case kColNode: w = 2; break;
    }
    if (ctx->headings && c.headingWidth > w) w = c.headingWidth;
    c.width = w;
    c.start = start;
    // One blank separates columns: widths 17 and 8 put the second column at 18 and the third at
    // 27.
    start += w + 1;
  }
  return 0;
}

// Nodes n1 and node12 give a width of 7, the longest name and one blank; with no names it is 13.
// The column is only ever widened, and every start is worked out again because later columns move.
void set_node_width(OutputContext* ctx, const std::vector<std::string>& nodes) {
  int w = 13;
  if (!nodes.empty()) {
    w = 0;
    for (const std::string& n : nodes)
      if (static_cast<int>(n.size()) + 1 > w) w = static_cast<int>(n.size()) + 1;
  }
  int start = 0;
  for (Column& c : ctx->columns) {
    if (c.id == kColNode && w > c.width) c.width = w;
    c.start = start;
    start += c.width + 1;
  }
}

void printHeaders(OutputContext* ctx) {
  for (std::size_t i = 0; i < ctx->columns.size(); ++i) {
    const Column& c = ctx->columns[i];
    std::fputs(c.heading.c_str(), ctx->out);
    if (i + 1 < ctx->columns.size()) pad(ctx->out, c.width - c.headingWidth + 1);
  }
  std::fputc('\n', ctx->out);
}

void process_record(const char* node, OutputContext* ctx, const kz_structured_data_t* record) {
  if (!record_ok(record)) {
    output_err_message(kMsgBadRecord, program_name().c_str());
    return;
  }
  if (ctx->longForm) process_longoutput(node, ctx, record);
  else process_tabular(node, ctx, record);
}

void process_tabular(const char* node, OutputContext* ctx, const kz_structured_data_t* r) {
  const char* nodeName = node ? node : "";
  FILE* out = ctx->out;
  // Done once, before the first line goes out, as the headings cannot be moved afterwards. Longer
  // node names in later records are cut to fit.
  if (ctx->first) {
    int w = static_cast<int>(std::strlen(nodeName)) + 1;
    for (Column& c : ctx->columns)
      if (c.id == kColNode && w > c.width) c.width = w;
    int start = 0;
    for (Column& c : ctx->columns) {
      c.start = start;
      start += c.width + 1;
    }
    if (ctx->headings) printHeaders(ctx);
    ctx->first = false;
  }
  std::string text = message_of(r);
  char* rest = nullptr;
  char* line = get_line(text.data(), &rest);
  const Column* mc = message_column(ctx);
  bool messageLast = !ctx->columns.empty() && ctx->columns.back().id == kColMessage;
  for (const Column& c : ctx->columns) {
    switch (c.id) {
      case kColTime: {
        char b[64];
        // Record times are in microseconds: 2500000 becomes 2 seconds.
        convert_time(b, static_cast<std::time_t>(r->elements[0].value.val_int64 / 1000000), nullptr);
        padded(out, b, c.width);
        break;
      }
      // The width is also the precision, so the name is right-aligned and cut to the column: AB in
      // 8 positions follows six blanks.
      case kColSubsystem: std::fprintf(out, "%1$*2$.*2$s", r->elements[1].value.ptr_char, c.width); break;
      case kColSeq: std::fprintf(out, "0x%016llx", static_cast<unsigned long long>(r->elements[2].value.val_int64)); break;
      case kColCategory: padded(out, category_text(ctx, r->elements[3].value.val_uint32), c.width); break;
      // For a number the precision means leading zeros: 7 in width 3 prints 007.
      case kColTemplateId: std::fprintf(out, "%1$*2$.*2$d", static_cast<int>(r->elements[4].value.val_uint32), c.width); break;
      case kColNode: {
        std::string n(nodeName);
        // Keeps one position free for a blank: width 7 leaves at most six bytes of the name.
        if (static_cast<int>(n.size()) > c.width - 1) n.resize(c.width > 0 ? c.width - 1 : 0);
        padded(out, n.c_str(), c.width);
        break;
      }
      case kColMessage:
        if (messageLast) std::fputs(line, out);
        else std::fprintf(out, "%1$-*2$.*2$s", line, 80);
        break;
    }
    std::fputc(' ', out);
  }
  std::fputc('\n', out);
  // Further message lines are indented to the message column. Without that column mc is null and
  // they are dropped.
  while (rest && mc) {
    line = get_line(rest, &rest);
    pad(out, mc->start);
    if (messageLast) std::fputs(line, out);
    else std::fprintf(out, "%1$-*2$.*2$s", line, 80);
    std::fputc('\n', out);
  }
}

namespace {

// A value in lines: every line after the first on a new line after `indent` blanks.
void lines(FILE* out, std::string text, int indent) {
  char* rest = nullptr;
  char* line = get_line(text.data(), &rest);
  std::fputs(line, out);
  while (rest) {
    line = get_line(rest, &rest);
    std::fputc('\n', out);
    pad(out, indent);
    std::fputs(line, out);
  }
}

}  // namespace

void process_longoutput(const char* node, OutputContext* ctx, const kz_structured_data_t* r) {
  FILE* out = ctx->out;
  int rc = 0;
  const TemplateEntry* t =
      ctx->templates ? ctx->templates->get(r->elements[1].value.ptr_char, r->elements[4].value.val_uint32, &rc) : nullptr;
  // A record whose template is not found prints nothing at all.
  if (!t) return;
  // Headings and the template's field names share one label width, so all the equals signs line
  // up.
  int label = ctx->widestHeading > t->widest ? ctx->widestHeading : t->widest;
  for (const Column& c : ctx->columns) {
    std::fputs(c.heading.c_str(), out);
    pad(out, label - c.headingWidth + 1);
    std::fputs("= ", out);
    switch (c.id) {
      case kColTime: {
        char b[64];
        std::int64_t us = r->elements[0].value.val_int64;
        if (convert_time(b, static_cast<std::time_t>(us / 1000000), nullptr) == 0)
          std::fprintf(out, "%s %.6u", b, static_cast<unsigned>(us % 1000000 < 0 ? -(us % 1000000) : us % 1000000));
        break;
      }
      case kColSubsystem: std::fputs(r->elements[1].value.ptr_char, out); break;
      case kColSeq: std::fprintf(out, "0x%016llx", static_cast<unsigned long long>(r->elements[2].value.val_int64)); break;
      case kColCategory: std::fputs(category_text(ctx, r->elements[3].value.val_uint32), out); break;
      case kColTemplateId: std::fprintf(out, "%1$*2$.*2$d", static_cast<int>(r->elements[4].value.val_uint32), 0); break;
      case kColNode: std::fputs(node ? node : "", out); break;
      case kColMessage: lines(out, message_of(r), label + 1); break;
    }
    std::fputc('\n', out);
  }
  for (std::size_t i = 0; i < t->fields.size(); ++i) {
    const ExtField& f = t->fields[i];
    // Skipped fields still count in i, so the position worked out below stays right.
    if (f.type != KZ_CHAR_PTR) continue;
    std::fputs(f.name.c_str(), out);
    pad(out, label - f.width + 1);
    std::fputs("= ", out);
    // Six common elements, then the inserts, then the fields: with two inserts the second field is
    // element 9. If the record is too short, the label is printed with no value.
    std::size_t at = 6 + t->insertCount + i;
    if (at < r->count && r->elements[at].type == KZ_CHAR_PTR && r->elements[at].value.ptr_char)
      lines(out, r->elements[at].value.ptr_char, label + 1);
    std::fputc('\n', out);
  }
  std::fputc('\n', out);
}

}  // namespace recshow

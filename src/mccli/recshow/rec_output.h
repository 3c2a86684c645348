// How recshow prints audit records: the columns (ids of the common fields),
// their headings and widths, the table form with one heading line, and the
// long form of labelled lines that also shows the template's further fields.
//
// A record as GetRecords delivers it: 0 time (int64, microseconds), 1
// subsystem (text), 2 sequence number (int64), 3 category (uint32, 0
// information), 4 template id (uint32), 5 message format (text), then the
// inserts and, in the long form, the further fields. Anything else is
// reported (2639-107) and skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "mccli/recshow/rec_templates.h"
#include "platform/kz_cu/kz_types.h"

namespace recshow {

enum ColumnId : int { kColTime = 0, kColSubsystem, kColSeq, kColCategory, kColTemplateId, kColMessage, kColNode };
inline constexpr int kCommonFields = 7;
// Operand names of the common fields, by column id.
extern const char* const com_field_names[kCommonFields];
extern const int heading_msgids[kCommonFields];
extern const std::vector<std::uint16_t> def_disp_cols, all_disp_cols, def_disp_cols_domain, all_disp_cols_domain;

struct Column {
  int id = 0;
  std::string heading;
  int headingWidth = 0;
  int width = 0;
  int start = 0;
};

struct OutputContext {
  int* status = nullptr;
  std::vector<Column> columns;
  std::string info = "Info", error = "Error";
  int infoWidth = 4, errorWidth = 5;
  bool longForm = false;
  bool first = true;
  bool headings = true;
  int widestHeading = 0;
  FILE* out = stdout;
  TemplateCache* templates = nullptr;  // the long form's
  std::string timeFormat = "%x %X";
};

// The display width of a text in the current locale, -1 when it cannot be
// converted.
int get_disp_width(const char* text);
// The local time of `seconds` as "%x %X" (empty and width 0 on failure).
int convert_time(char* buffer, std::time_t seconds, int* width);
// Cuts `text` at its first newline; the rest, or null when nothing follows.
char* get_line(char* text, char** rest);

// Headings (when shown or in the long form) and widths; 0, or 2 after a
// width that could not be measured.
int packCbData(int headings, int longForm, OutputContext* ctx);
// The node-name column from the node list: the longest name + 1, or 13.
void set_node_width(OutputContext* ctx, const std::vector<std::string>& nodes);
void printHeaders(OutputContext* ctx);

void process_record(const char* node, OutputContext* ctx, const kz_structured_data_t* record);
void process_tabular(const char* node, OutputContext* ctx, const kz_structured_data_t* record);
void process_longoutput(const char* node, OutputContext* ctx, const kz_structured_data_t* record);

}  // namespace recshow

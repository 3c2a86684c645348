/*
 * Holds the tables of audit fields and record templates, and builds records whose elements must
 * line up with those templates. The constructor writes four leading elements, the chained u32,
 * i32, i64 and text calls append the template's fields in order, and sd() lays the result out as
 * one block. Nothing here checks a record against its template, so a change to a field list has to
 * be matched where its records are filled.
 */
#include "reactiond/core/audit_records.h"

#include <sys/time.h>

#include <cstring>

#include "reactiond/core/event_env.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

// Indexed directly by AuditField, so the rows must stay in the enum's order.
const FieldDefinition kFields[kFieldCount] = {
    {"ConditionName", KZ_CHAR_PTR, 53, 54, 0},     {"EventTime", KZ_INT64, 51, 52, 0},
    {"EventType", KZ_CHAR_PTR, 49, 50, 0},         {"Etype", KZ_UINT32, 49, 50, 1},
    {"ResourceName", KZ_CHAR_PTR, 55, 56, 0},      {"ErrorMsg", KZ_CHAR_PTR, 57, 58, 0},
    {"EventResponseName", KZ_CHAR_PTR, 59, 60, 0}, {"Command", KZ_CHAR_PTR, 61, 62, 0},
    {"RetCode", KZ_INT32, 63, 64, 0},              {"ExpCode", KZ_INT32, 69, 70, 0},
    {"StdOut", KZ_CHAR_PTR, 65, 66, 0},            {"StdErr", KZ_CHAR_PTR, 67, 68, 0},
    {"Node", KZ_CHAR_PTR, 107, 108, 0},
};

// Templates 39 to 51 repeat 7 to 19 with the numeric Etype in place of the text EventType, so an
// id moves by 32 (template 10 becomes 42); 37 and 38 do the same for 5 and 31. Both forms of a
// pair share a format message.
std::vector<TemplateDefinition> make_templates() {
  using F = std::vector<int>;
  const F seven = {kFdEventType, kFdConditionName, kFdEventTime, kFdCommand, kFdEventResponseName};
  const F run = {kFdEtype, kFdConditionName, kFdEventTime, kFdCommand, kFdEventResponseName};
  auto plus = [](F a, std::initializer_list<int> more) {
    a.insert(a.end(), more);
    return a;
  };
  std::vector<TemplateDefinition> t = {
      {1, 85, {kFdConditionName}},
      {2, 86, {kFdConditionName, kFdErrorMsg}},
      {3, 87, {kFdConditionName}},
      {4, 88, {kFdConditionName, kFdErrorMsg}},
      {5, 43, {kFdEventType, kFdConditionName, kFdEventTime, kFdResourceName}},
      {6, 79, {kFdConditionName, kFdErrorMsg}},
      {7, 45, seven},
      {8, 46, plus(seven, {kFdRetCode})},
      {9, 47, plus(seven, {kFdRetCode})},
      {10, 48, plus(seven, {kFdRetCode, kFdExpCode})},
      {11, 46, plus(seven, {kFdRetCode, kFdStdOut})},
      {12, 46, plus(seven, {kFdRetCode, kFdStdErr})},
      {13, 46, plus(seven, {kFdRetCode, kFdStdOut, kFdStdErr})},
      {14, 47, plus(seven, {kFdRetCode, kFdStdOut})},
      {15, 47, plus(seven, {kFdRetCode, kFdStdErr})},
      {16, 47, plus(seven, {kFdRetCode, kFdStdOut, kFdStdErr})},
      {17, 48, plus(seven, {kFdRetCode, kFdExpCode, kFdStdOut})},
      {18, 48, plus(seven, {kFdRetCode, kFdExpCode, kFdStdErr})},
      {19, 48, plus(seven, {kFdRetCode, kFdExpCode, kFdStdOut, kFdStdErr})},
      {20, 89, {kFdConditionName}},
      {21, 90, {kFdConditionName}},
      {22, 82, {kFdConditionName}},
      {23, 83, {kFdResourceName, kFdConditionName}},
      {24, 84, {kFdConditionName}},
      {25, 96, {kFdConditionName, kFdNode}},
      {26, 97, {kFdConditionName, kFdNode, kFdErrorMsg}},
      {27, 98, {kFdConditionName, kFdNode}},
      {28, 99, {kFdConditionName, kFdNode, kFdErrorMsg}},
      {29, 100, {kFdConditionName, kFdNode}},
      {30, 101, {kFdConditionName, kFdNode}},
      {31, 102, {kFdEventType, kFdConditionName, kFdEventTime, kFdResourceName, kFdNode}},
      {32, 103, {kFdConditionName, kFdNode, kFdErrorMsg}},
      {33, 104, {kFdConditionName, kFdNode}},
      {34, 105, {kFdResourceName, kFdConditionName, kFdNode}},
      {35, 106, {kFdConditionName, kFdNode}},
      {36, 111, {kFdConditionName}},
      {37, 43, {kFdEtype, kFdConditionName, kFdEventTime, kFdResourceName}},
      {38, 102, {kFdEtype, kFdConditionName, kFdEventTime, kFdResourceName, kFdNode}},
      {39, 45, run},
      {40, 46, plus(run, {kFdRetCode})},
      {41, 47, plus(run, {kFdRetCode})},
      {42, 48, plus(run, {kFdRetCode, kFdExpCode})},
      {43, 46, plus(run, {kFdRetCode, kFdStdOut})},
      {44, 46, plus(run, {kFdRetCode, kFdStdErr})},
      {45, 46, plus(run, {kFdRetCode, kFdStdOut, kFdStdErr})},
      {46, 47, plus(run, {kFdRetCode, kFdStdOut})},
      {47, 47, plus(run, {kFdRetCode, kFdStdErr})},
      {48, 47, plus(run, {kFdRetCode, kFdStdOut, kFdStdErr})},
      {49, 48, plus(run, {kFdRetCode, kFdExpCode, kFdStdOut})},
      {50, 48, plus(run, {kFdRetCode, kFdExpCode, kFdStdErr})},
      {51, 48, plus(run, {kFdRetCode, kFdExpCode, kFdStdOut, kFdStdErr})},
      // A number beyond set 1's texts: the template keeps its own text.
      {53, 117, plus(run, {kFdRetCode}), kMsgQueueFull},
  };
  return t;
}

}  // namespace

const FieldDefinition& field_definition(int f) { return kFields[f]; }

// A textIndex of 0 means the text is found under formatMsg; template 53 has formatMsg 117 but
// reads its text at kMsgQueueFull.
const char* format_text(const TemplateDefinition& t) {
  return rx_text(t.textIndex ? t.textIndex : static_cast<int>(t.formatMsg));
}

const std::vector<TemplateDefinition>& template_definitions() {
  static const std::vector<TemplateDefinition> t = make_templates();
  return t;
}

// State 3 with check 2 gives 51, state 4 with check 0 gives 40. A state outside 1 to 3 counts as
// no output kept, and a check other than 0 or 1 as a mismatch.
std::uint32_t completion_template(int state, int check) {
  auto pick = [state](std::uint32_t none, std::uint32_t out, std::uint32_t err, std::uint32_t both) {
    return state == 1 ? out : state == 2 ? err : state == 3 ? both : none;
  };
  if (check == 0) return pick(40, 43, 44, 45);
  if (check == 1) return pick(41, 46, 47, 48);
  return pick(42, 49, 50, 51);
}

std::int64_t now_micros() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // The seconds are widened before the multiplication, which would overflow a 32-bit time_t.
  return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

AuditRecord::AuditRecord(std::int64_t t, std::uint32_t category, std::uint32_t templateId, std::uint32_t node)
    : template_(templateId), category_(category) {
  i64(t);
  u32(category);
  u32(templateId);
  u32(node);
}

// The copied elements still point into the other record's strings, so each text is duplicated and
// its pointer moved to the new string; otherwise the copy would dangle once the original is gone.
// built_ stays empty, since sd() makes it anew.
AuditRecord::AuditRecord(const AuditRecord& o) : elems_(o.elems_), template_(o.template_), category_(o.category_) {
  for (kz_sd_element_t& e : elems_)
    if (e.type == KZ_CHAR_PTR && e.value.ptr_char) {
      texts_.push_back(std::make_unique<std::string>(e.value.ptr_char));
      e.value.ptr_char = texts_.back()->data();
    }
}

AuditRecord& AuditRecord::u32(std::uint32_t v) {
  kz_sd_element_t e{};
  e.type = KZ_UINT32;
  e.value.val_uint32 = v;
  elems_.push_back(e);
  return *this;
}
AuditRecord& AuditRecord::i32(std::int32_t v) {
  kz_sd_element_t e{};
  e.type = KZ_INT32;
  e.value.val_int32 = v;
  elems_.push_back(e);
  return *this;
}
AuditRecord& AuditRecord::i64(std::int64_t v) {
  kz_sd_element_t e{};
  e.type = KZ_INT64;
  e.value.val_int64 = v;
  elems_.push_back(e);
  return *this;
}
AuditRecord& AuditRecord::text(const std::string& s) {
  // Each string is a heap object of its own, so its character pointer survives growth of texts_
  // and a move of the record; a short string held directly in the vector would take its characters
  // along when it moved.
  texts_.push_back(std::make_unique<std::string>(s));
  kz_sd_element_t e{};
  e.type = KZ_CHAR_PTR;
  e.value.ptr_char = texts_.back()->data();
  elems_.push_back(e);
  return *this;
}

const kz_structured_data_t* AuditRecord::sd() {
  // Rebuilt on every call, so a pointer from an earlier call must not be used after another one.
  // The text elements point into texts_.
  built_.assign(KZ_SD_SIZE(elems_.size()), 0);
  auto* sd = reinterpret_cast<kz_structured_data_t*>(built_.data());
  sd->count = static_cast<std::uint32_t>(elems_.size());
  for (std::size_t i = 0; i < elems_.size(); ++i) sd->elements[i] = elems_[i];
  return sd;
}

AuditRecord condition_record(std::uint32_t kind, const std::string& cond, const std::string& rsrc,
                             const std::string& err, const std::string& node) {
  static const std::uint32_t kErrorKinds[] = {2, 4, 6, 21, 24, 26, 28, 30, 32, 35, 36};
  std::uint32_t category = 0;
  // The comparison yields 0 or 1, so a listed kind gets category 1: kind 4 gives 1, kind 3 gives
  // 0.
  for (std::uint32_t k : kErrorKinds) category |= k == kind;
  AuditRecord r(now_micros(), category, kind, 1);
  for (const TemplateDefinition& t : template_definitions()) {
    if (t.id != kind) continue;
    // Following the template's own field list keeps the texts in the defined order: kind 34 yields
    // resource, condition, node. A kind without a template leaves just the four leading elements.
    for (int f : t.fields) {
      switch (f) {
        case kFdConditionName: r.text(cond); break;
        case kFdResourceName: r.text(rsrc); break;
        case kFdErrorMsg: r.text(err); break;
        case kFdNode: r.text(node); break;
        default: r.text(""); break;
      }
    }
  }
  return r;
}

AuditRecord event_record(std::int64_t eventMicros, std::uint32_t flags, const std::string& cond,
                         const std::string& rsrc, const std::string& node) {
  AuditRecord r(now_micros(), 0, node.empty() ? 37 : 38, 3);
  // The order is that of templates 37 and 38. Etype holds a catalog message number, 92 for a rearm
  // event and 91 otherwise, the same numbers the Event constructor looks up for REACTION_TYPE.
  r.u32((flags & kFlagRearm) ? 92 : 91).text(cond).i64(eventMicros).text(rsrc);
  if (!node.empty()) r.text(node);
  return r;
}

}  // namespace reaction

#include "srtools/format/raw_dump.h"

#include <cstdint>
#include <cstring>

#include "platform/kz_sr/table_file.h"

namespace kz::srtools {
namespace {

class Walker {
 public:
  Walker(std::string_view d, FILE* out) : d_(d), out_(out) {
    // A metadata record written in the other byte order shows its type 1 as
    // 0x01000000; the byte-order flag says the same unless it is damaged.
    swap_ = d_.size() >= kz::sr::kHeaderBytes && raw32(8) == 0x01000000u;
  }

  DumpEnd run() {
    std::size_t off = 0;
    while (off < d_.size()) {
      if (d_.size() - off < kz::sr::kHeaderBytes) return bad_length(static_cast<std::uint32_t>(d_.size() - off), off);
      std::uint32_t len = u32(off);
      std::int32_t type = static_cast<std::int32_t>(u32(off + 8));
      const char* name = type_name(type);
      if (!name) {
        std::fprintf(out_, "encountered invalid record type: %d\n", type);
        std::fputs("quitting....\n", out_);
        return DumpEnd::kInvalidType;
      }
      if (len < min_length(type) || len > d_.size() - off) return bad_length(len, off);
      if (type == kz::sr::kRecordDelete) {
        std::uint32_t total = u32(off + 12);
        if (total > (len - 16) / 4) return bad_length(len, off);
      }
      std::fprintf(out_, "%s off(0x%.8x/%u) len(%u) ", name, static_cast<unsigned>(off), static_cast<unsigned>(off), len);
      fields(type, off);
      hex(off, len);
      count(type);
      off += len;
    }
    std::fprintf(out_, "total_metadata_records(%u)\n", metadata_);
    std::fprintf(out_, "total_row_records(%u)\n", rows_);
    std::fprintf(out_, "total_delete_records(%u)\n", deletes_);
    std::fprintf(out_, "total_unused_records(%u)\n", unused_);
    std::fprintf(out_, "total_commit_records(%u)\n", commits_);
    return DumpEnd::kComplete;
  }

 private:
  std::uint32_t raw32(std::size_t off) const {
    std::uint32_t v;
    std::memcpy(&v, d_.data() + off, 4);
    return v;
  }
  std::uint32_t u32(std::size_t off) const { return swap_ ? __builtin_bswap32(raw32(off)) : raw32(off); }
  std::uint64_t u64(std::size_t off) const {
    std::uint64_t v;
    std::memcpy(&v, d_.data() + off, 8);
    return swap_ ? __builtin_bswap64(v) : v;
  }

  static const char* type_name(std::int32_t type) {
    switch (type) {
      case kz::sr::kRecordUnused: return "unused record";
      case kz::sr::kRecordMetadata: return "metadata record";
      case kz::sr::kRecordRow: return "row record";
      case kz::sr::kRecordDelete: return "delete record";
      case kz::sr::kRecordCommit: return "commit record";
      default: return nullptr;
    }
  }

  static std::uint32_t min_length(std::int32_t type) {
    switch (type) {
      case kz::sr::kRecordMetadata: return kz::sr::kMetadataFixedBytes;
      case kz::sr::kRecordRow: return kz::sr::kRowFixedBytes;
      case kz::sr::kRecordDelete: return 16;
      case kz::sr::kRecordCommit: return kz::sr::kCommitBytes;
      default: return kz::sr::kHeaderBytes;
    }
  }

  DumpEnd bad_length(std::uint32_t len, std::size_t off) {
    std::fprintf(out_, "encountered invalid record length: %u at offset %u\n", len, static_cast<unsigned>(off));
    std::fputs("quitting....\n", out_);
    return DumpEnd::kBadLength;
  }

  void fields(std::int32_t type, std::size_t off) {
    switch (type) {
      case kz::sr::kRecordMetadata:
        std::fprintf(out_, "end(%u) ver(%u) cols(%u) vcols(%u)\n", u32(off + 12), u32(off + 16), u32(off + 20),
                     u32(off + 24));
        break;
      case kz::sr::kRecordRow: std::fprintf(out_, "rep(%u)\n", u32(off + 12)); break;
      case kz::sr::kRecordDelete: {
        std::uint32_t total = u32(off + 12);
        std::fprintf(out_, "total(%u) offsets(", total);
        for (std::uint32_t i = 0; i < total; ++i) std::fprintf(out_, i ? " %u" : "%u", u32(off + 16 + 4 * i));
        std::fputs(")\n", out_);
        break;
      }
      case kz::sr::kRecordCommit:
        std::fprintf(out_, "cml(%u) tcc(%llu)\n", u32(off + 12), static_cast<unsigned long long>(u64(off + 16)));
        break;
      default: std::fputs("\n", out_); break;
    }
  }

  void hex(std::size_t off, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i) {
      std::fprintf(out_, "%.2x", static_cast<unsigned char>(d_[off + i]));
      if ((i + 1) % 32 == 0) std::fputc('\n', out_);
      else if ((i + 1) % 4 == 0) std::fputc(' ', out_);
    }
    std::fputs("\n\n", out_);
  }

  void count(std::int32_t type) {
    switch (type) {
      case kz::sr::kRecordMetadata: ++metadata_; break;
      case kz::sr::kRecordRow: ++rows_; break;
      case kz::sr::kRecordDelete: ++deletes_; break;
      case kz::sr::kRecordCommit: ++commits_; break;
      default: ++unused_; break;
    }
  }

  std::string_view d_;
  FILE* out_;
  bool swap_ = false;
  unsigned metadata_ = 0, rows_ = 0, deletes_ = 0, unused_ = 0, commits_ = 0;
};

}  // namespace

DumpEnd raw_dump(std::string_view data, FILE* out) { return Walker(data, out).run(); }

}  // namespace kz::srtools

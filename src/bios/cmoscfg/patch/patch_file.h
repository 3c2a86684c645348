// The patches of an executable file, read with every length bounded by the
// file: a footer whose offset lies past the end counts as no footer, and a
// patch whose payload would run into the footer ends the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bios/cmoscfg/patch/patch_format.h"

namespace cmoscfg {

struct Patch {
  PatchHeader header;
  std::vector<std::uint8_t> payload;
};

struct PatchSet {
  std::uint64_t size = 0;      // of the whole file
  bool hasFooter = false;
  PatchFooter footer{};
  std::uint64_t programPart = 0;  // the footer offset, or the whole file
  bool firstIsPatch = false;      // a patch header stands at the footer offset
  std::vector<Patch> patches;
  bool cutShort = false;          // a patch ran past the end
};

// Reads the footer and patch list of the open file (payloads included); false
// when the file cannot be read.
bool readPatchSet(int fd, PatchSet& set);

// Reads the whole file as a patch set from bytes in memory (the same checks).
PatchSet patchSetFromBytes(const std::vector<std::uint8_t>& bytes);

// Copies n bytes from the start of in to out in chunks; false on a failure.
bool copyProgramPart(int in, int out, std::uint64_t n);
bool writeAll(int fd, const void* data, std::size_t n);

}  // namespace cmoscfg

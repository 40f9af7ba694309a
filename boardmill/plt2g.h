// The raw drilling program, straight from the drill layer's plot points.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmill/center.h"
#include "boardmill/files.h"
#include "boardmill/plot.h"

namespace boardmill {

// Writes the holes of records 0..rnum-2 as the raw drilling program
// (names.raw), plunging to `dep`.
// The lines are kept in `keep` when given.
void plt2g(const files::program& names, const std::vector<rec>& ptr, int32_t rnum, int32_t dep,
           raw_program* keep = nullptr);

}  // namespace boardmill

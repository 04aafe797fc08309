#pragma once

#include "pictures/photoformat.h"

#include <QString>

#include <cstdint>

namespace vindrel {

// What decoding a photo costs in memory, and how a run with several jobs
// keeps the photos in flight within a budget.

// Memory a run lets its photos in flight take together.
inline constexpr std::int64_t kDecodeBudget = std::int64_t(1) << 30; // 1 GiB
// A photo whose decode alone needs more is refused before it is decoded.
inline constexpr std::int64_t kDecodeHardLimit = std::int64_t(3) << 29; // 1.5 GiB

// Estimates from the header the bytes that decoding the photo at path and
// fitting it to maxSide holds at its peak: what its decoder holds (see
// DecodeFacts::decoderBytes) and the fitted picture with its copies. Returns
// 0 when the header cannot be read: the decoder then fails at once.
std::int64_t estimateDecodeBytes(const QString &path, int maxSide);

// Throws Error naming the photo and the limit when its decode would need more
// than kDecodeHardLimit (estimate, as estimateDecodeBytes gives it).
void refuseAboveHardLimit(const QString &path, std::int64_t estimate);

// The same estimate from the header's facts (see PhotoSource).
std::int64_t estimateDecodeBytes(const DecodeFacts &facts, int maxSide);

// Whether a photo needing estimate bytes may start now, given the photos
// already in flight: their count, their bytes together, and whether one of
// them runs alone. With nothing in flight any photo starts (the hard limit
// is checked apart). A photo above its share of the budget (budget / jobs)
// runs alone: it waits for the others, and none starts beside it.
struct InFlight {
    int count = 0;
    std::int64_t bytes = 0;
    bool alone = false;
};
bool runsAlone(std::int64_t estimate, int jobs, std::int64_t budget = kDecodeBudget);
bool mayStart(std::int64_t estimate, const InFlight &inFlight, int jobs, std::int64_t budget = kDecodeBudget);

} // namespace vindrel

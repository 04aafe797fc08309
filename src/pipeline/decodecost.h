#pragma once

#include "pictures/photoformat.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vindrel {

class PhotoSource;

// What decoding a photo costs in memory, and how a run with several jobs
// keeps the photos in flight within a budget.

// Memory a run lets its photos in flight take together.
inline constexpr std::int64_t kDecodeBudget = std::int64_t(1) << 30; // 1 GiB
// A photo whose decode alone needs more is refused before it is decoded
// (kDecodeHardLimit, photoformat.h, which the decoders are given too).

// The bytes a photo's decode is judged to need before it starts, or nothing
// when its header gives no facts to judge by. An unknown cost is never taken
// for a small one: such a photo runs alone, held only by its decoder's own
// memory limit.
using DecodeEstimate = std::optional<std::int64_t>;

// Estimates from the header's facts (see PhotoSource) the bytes that decoding
// the photo and fitting it to maxSide holds at its peak: what its decoder
// holds (see DecodeFacts::decoderBytes) and the fitted picture with its
// copies. Unknown when the facts are.
DecodeEstimate estimateDecodeBytes(const DecodeFacts &facts, int maxSide);

// The same for an opened photo. One its reader refused is never decoded: it
// costs nothing (0) when its facts are unknown, and keeps its estimate
// otherwise, so that a picture too large is refused for its size first.
DecodeEstimate estimateDecodeBytes(const PhotoSource &photo, int maxSide);

// The same for the photo at path.
DecodeEstimate estimateDecodeBytes(const QString &path, int maxSide);

// Throws Error (ErrorReason::TooLarge) naming the photo and the limit when
// its decode would need more than kDecodeHardLimit. An unknown estimate is
// not refused here: the decoder's own limit holds it.
void refuseAboveHardLimit(const QString &path, DecodeEstimate estimate);

// Whether a photo needing estimate bytes may start now, given the photos
// already in flight: their count, their bytes together, and whether one of
// them runs alone. With nothing in flight any photo starts (the hard limit
// is checked apart). A photo above its share of the budget (budget / jobs),
// or of unknown cost, runs alone: it waits for the others, and none starts
// beside it.
struct InFlight {
    int count = 0;
    std::int64_t bytes = 0;
    bool alone = false;
};
bool runsAlone(DecodeEstimate estimate, int jobs, std::int64_t budget = kDecodeBudget);
bool mayStart(DecodeEstimate estimate, const InFlight &inFlight, int jobs, std::int64_t budget = kDecodeBudget);

} // namespace vindrel

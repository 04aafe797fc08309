#pragma once

namespace vindrel {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

// Fits a w x h picture into a maxW x maxH box, proportions kept: one side
// takes the box's side, the other is mulDiv-scaled and raised to at least 2.
// The quotients are compared in extended precision so ties go to the first
// case (square and upright pictures take the box's height). Small pictures
// are scaled up just as large ones are scaled down. Needs w, h > 0.
Size fitToBox(int w, int h, int maxW, int maxH);

} // namespace vindrel

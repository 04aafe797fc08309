#pragma once

namespace vindrel {

// What a composition reads from the settings at the moment it runs.
struct ComposeSettings {
    int maxSide = 64;        // the fitted picture's longest side
    int zoom = 1;            // logo size in percent of the picture
    int marginX = 0;         // from the chosen corner's side edge; any integer
    int marginY = 0;         // from the chosen corner's top or bottom edge; any integer
    int corner = 1;          // 0 top left, 1 top right, 2 bottom right, 3 bottom left; anything else: no stamp
    bool shrinkOnly = false; // a photo already within maxSide keeps its size
    // A photo its decoder reports as damaged is composed from what the decoder
    // gives (see loadPicFitted) instead of being refused.
    bool acceptDamaged = false;

    bool operator==(const ComposeSettings &) const = default;
};

} // namespace vindrel

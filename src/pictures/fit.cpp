/*
 * Compares the two aspect ratios to choose which side fills the box.
 */
#include "pictures/fit.h"

#include "pictures/muldiv.h"

namespace vindrel {

Size fitToBox(int w, int h, int maxW, int maxH)
{
    const long double boxAspect = static_cast<long double>(maxW) / maxH;
    const long double picAspect = static_cast<long double>(w) / h;
    if (boxAspect >= picAspect) {
        const int newW = mulDiv(w, maxH, h);
        return {newW < 2 ? 2 : newW, maxH};
    }
    // 4000 x 3000 into 800 x 800: 1 < 1.33, so height = 3000 * 800 / 4000 = 600.
    const int newH = mulDiv(h, maxW, w);
    return {maxW, newH < 2 ? 2 : newH};
}

} // namespace vindrel

#include "pictures/fit.h"

#include "pictures/muldiv.h"

namespace vindrel {

Size FitToBox(int w, int h, int maxW, int maxH)
{
    const long double boxAspect = static_cast<long double>(maxW) / maxH;
    const long double picAspect = static_cast<long double>(w) / h;
    if (boxAspect >= picAspect) {
        const int newW = MulDiv(w, maxH, h);
        return {newW < 2 ? 2 : newW, maxH};
    }
    const int newH = MulDiv(h, maxW, w);
    return {maxW, newH < 2 ? 2 : newH};
}

} // namespace vindrel

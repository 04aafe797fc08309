// libFuzzer target: the fitted loader on arbitrary bytes, into boxes of several shapes.
#include "fuzzchecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vindrel::fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        vindrel::fuzz::checkFittedLoad(data, size);
    } catch (const vindrel::fuzz::Finding &finding) {
        std::fprintf(stderr, "FINDING: %s\n", finding.what());
        std::abort();
    }
    return 0;
}

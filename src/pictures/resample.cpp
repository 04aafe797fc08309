#include "pictures/resample.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__)
// GCC and Clang build the AVX2 code beside the baseline and pick it at run time.
#define VINDREL_X86_DISPATCH
#include <immintrin.h>
#endif

namespace vindrel {

namespace {

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Rounds weights that add up to one to fixed point adding up to exactly
// Lanczos3Axis::kOne: each to the nearest step, the remainder given to the
// largest, where it matters least.
void toFixedPoint(const std::vector<double> &weights, int count, std::int16_t *fixed)
{
    int total = 0, largest = 0;
    for (int t = 0; t < count; ++t) {
        fixed[t] = std::int16_t(std::lround(weights[t] * Lanczos3Axis::kOne));
        total += fixed[t];
        if (fixed[t] > fixed[largest])
            largest = t;
    }
    fixed[largest] = std::int16_t(fixed[largest] + Lanczos3Axis::kOne - total);
}

} // namespace

Lanczos3Axis::Lanczos3Axis(int frameSize, double extent, int out)
{
    const double scale = extent / out;
    const double widen = std::max(1.0, scale);
    const double support = 3.0 * widen;
    // Even, so that the passes below can take the taps two at a time.
    mStride = 2 * int(std::ceil(support)) + 2;
    mFirst.resize(out);
    mCount.resize(out);
    mWeights.assign(std::size_t(out) * mStride, 0);
    std::vector<double> folded(mStride);
    for (int i = 0; i < out; ++i) {
        // Source pixel j covers [j, j + 1): its centre is j + 0.5.
        const double centre = (i + 0.5) * scale;
        const int lo = int(std::ceil(centre - support - 0.5));
        const int hi = int(std::floor(centre + support - 0.5));
        const int first = std::clamp(lo, 0, frameSize - 1);
        const int last = std::clamp(hi, 0, frameSize - 1);
        std::fill(folded.begin(), folded.end(), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / widen);
            folded[std::clamp(j, 0, frameSize - 1) - first] += w;
            sum += w;
        }
        mFirst[i] = first;
        mCount[i] = last - first + 1;
        for (int t = 0; t < mCount[i]; ++t)
            folded[t] /= sum;
        toFixedPoint(folded, mCount[i], mWeights.data() + std::size_t(i) * mStride);
        mMaxCount = std::max(mMaxCount, mCount[i] + (mCount[i] & 1));
    }
}

namespace {

// The vertical pass keeps kColumnBits of fraction; the horizontal pass
// then drops those and the weights' own.
constexpr int kDownShift = Lanczos3Axis::kWeightBits - kColumnBits;
constexpr int kAcrossShift = Lanczos3Axis::kWeightBits + kColumnBits;

// Source rows are copied into a ring padded to a multiple of this many
// bytes, so that the vertical pass works in whole vectors.
constexpr std::size_t kBlock = 32;

std::int16_t saturate16(std::int32_t value)
{
    return std::int16_t(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

ResampleVectors widestVectors()
{
#if defined(VINDREL_X86_DISPATCH)
    // Asked while globals are initialised, before the compiler's own set-up may have run.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return ResampleVectors::Avx2;
#endif
#if defined(__SSE2__)
    return ResampleVectors::Sse2;
#else
    return ResampleVectors::Plain;
#endif
}

std::atomic<ResampleVectors> gVectors = widestVectors();

#if defined(__SSE2__)
// Two weights as the 32 bits a 16-bit multiply-add pairs with two taps:
// the first in the low half.
std::int32_t weightPair(const std::int16_t *weights)
{
    return std::int32_t(std::uint32_t(std::uint16_t(weights[0])) | std::uint32_t(std::uint16_t(weights[1])) << 16);
}
#endif

// The vertical pass: column[i] = the sum over the taps of weights[t] *
// rows[t][i], rounded to kColumnBits of fraction. count is even (the last
// weight may be zero); size is a multiple of kBlock.
void sumRowsPlain(const std::uint8_t *const *rows, const std::int16_t *weights, int count, std::size_t size,
                  std::int16_t *column)
{
    for (std::size_t i = 0; i < size; ++i) {
        std::int32_t sum = 1 << (kDownShift - 1);
        for (int t = 0; t < count; ++t)
            sum += std::int32_t(weights[t]) * rows[t][i];
        column[i] = saturate16(sum >> kDownShift);
    }
}

#if defined(__SSE2__)
void sumRowsSse2(const std::uint8_t *const *rows, const std::int16_t *weights, int count, std::size_t size,
                 std::int16_t *column)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kDownShift - 1));
    for (std::size_t i = 0; i < size; i += 16) {
        __m128i sum0 = half, sum1 = half, sum2 = half, sum3 = half;
        for (int t = 0; t < count; t += 2) {
            // Two rows interleaved, so that one multiply-add takes a tap of each.
            const __m128i pair = _mm_set1_epi32(weightPair(weights + t));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t + 1] + i));
            const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
            const __m128i bLow = _mm_unpacklo_epi8(b, zero), bHigh = _mm_unpackhi_epi8(b, zero);
            sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), pair));
            sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), pair));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), pair));
            sum3 = _mm_add_epi32(sum3, _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), pair));
        }
        const __m128i low = _mm_packs_epi32(_mm_srai_epi32(sum0, kDownShift), _mm_srai_epi32(sum1, kDownShift));
        const __m128i high = _mm_packs_epi32(_mm_srai_epi32(sum2, kDownShift), _mm_srai_epi32(sum3, kDownShift));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(column + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(column + i + 8), high);
    }
}
#endif

#if defined(VINDREL_X86_DISPATCH)
// Sixteen bytes from p, widened to sixteen 16-bit values.
__attribute__((target("avx2"))) inline __m256i widen(const std::uint8_t *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The same sums, sixteen values a vector: each 128-bit half of a vector
// holds eight consecutive values, so the packed result comes out in order.
__attribute__((target("avx2"))) void sumRowsAvx2(const std::uint8_t *const *rows, const std::int16_t *weights,
                                                 int count, std::size_t size, std::int16_t *column)
{
    const __m256i half = _mm256_set1_epi32(1 << (kDownShift - 1));
    for (std::size_t i = 0; i < size; i += 32) {
        __m256i sum0 = half, sum1 = half, sum2 = half, sum3 = half;
        for (int t = 0; t < count; t += 2) {
            const __m256i pair = _mm256_set1_epi32(weightPair(weights + t));
            const __m256i a0 = widen(rows[t] + i), b0 = widen(rows[t + 1] + i);
            const __m256i a1 = widen(rows[t] + i + 16), b1 = widen(rows[t + 1] + i + 16);
            sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), pair));
            sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), pair));
            sum2 = _mm256_add_epi32(sum2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), pair));
            sum3 = _mm256_add_epi32(sum3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), pair));
        }
        const __m256i low =
            _mm256_packs_epi32(_mm256_srai_epi32(sum0, kDownShift), _mm256_srai_epi32(sum1, kDownShift));
        const __m256i high =
            _mm256_packs_epi32(_mm256_srai_epi32(sum2, kDownShift), _mm256_srai_epi32(sum3, kDownShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(column + i), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(column + i + 16), high);
    }
}
#endif

#if defined(VINDREL_X86_DISPATCH)
// Stores 32 sums as sumRowsAvx2 leaves them, in order, to kColumnBits of fraction.
__attribute__((target("avx2"))) inline void storeSums(std::int16_t *column, __m256i s0, __m256i s1, __m256i s2,
                                                      __m256i s3)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(column),
                        _mm256_packs_epi32(_mm256_srai_epi32(s0, kDownShift), _mm256_srai_epi32(s1, kDownShift)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(column + 16),
                        _mm256_packs_epi32(_mm256_srai_epi32(s2, kDownShift), _mm256_srai_epi32(s3, kDownShift)));
}

// How far ahead along its rows the vertical pass asks for them: the window
// of rows is too many streams for the processor to foresee, and waiting for
// them used to take as long as the sums.
constexpr std::size_t kAhead = 512;

// Rows t and t + 1 at value i, thirty-two values each, widened and
// interleaved for a multiply-add to take a tap of each.
__attribute__((target("avx2"), always_inline)) inline void interleave(const std::uint8_t *const *rows, int t,
                                                                      std::size_t i, __m256i (&pairs)[4])
{
    const __m256i r0 = widen(rows[t] + i), s0 = widen(rows[t + 1] + i);
    const __m256i r1 = widen(rows[t] + i + 16), s1 = widen(rows[t + 1] + i + 16);
    pairs[0] = _mm256_unpacklo_epi16(r0, s0);
    pairs[1] = _mm256_unpackhi_epi16(r0, s0);
    pairs[2] = _mm256_unpacklo_epi16(r1, s1);
    pairs[3] = _mm256_unpackhi_epi16(r1, s1);
}

// Adds interleaved pairs of rows times a pair of weights to four sums.
__attribute__((target("avx2"), always_inline)) inline void addPairs(__m256i (&sums)[4], const __m256i (&pairs)[4],
                                                                    const std::int16_t *weights)
{
    const __m256i weight = _mm256_set1_epi32(weightPair(weights));
    for (int k = 0; k < 4; ++k)
        sums[k] = _mm256_add_epi32(sums[k], _mm256_madd_epi16(pairs[k], weight));
}

// The sums of two output rows at once, over the rows either needs (count,
// even), with weights a and b (zero on the rows the one does not take):
// each pair of rows is widened and interleaved once for both. The rows
// before onlyA are a's alone, those from bothEnd b's alone (both even).
__attribute__((target("avx2"))) void sumRowsTwiceAvx2(const std::uint8_t *const *rows, const std::int16_t *a,
                                                      const std::int16_t *b, int onlyA, int bothEnd, int count,
                                                      std::size_t size, std::int16_t *columnA, std::int16_t *columnB)
{
    const __m256i half = _mm256_set1_epi32(1 << (kDownShift - 1));
    for (std::size_t i = 0; i < size; i += 32) {
        if ((i & 63) == 0) // once a cache line
            for (int t = 0; t < count; ++t)
                _mm_prefetch(reinterpret_cast<const char *>(rows[t] + i + kAhead), _MM_HINT_T0);
        __m256i sumsA[4] = {half, half, half, half}, sumsB[4] = {half, half, half, half}, pairs[4];
        int t = 0;
        for (; t < onlyA; t += 2) {
            interleave(rows, t, i, pairs);
            addPairs(sumsA, pairs, a + t);
        }
        for (; t < bothEnd; t += 2) {
            interleave(rows, t, i, pairs);
            addPairs(sumsA, pairs, a + t);
            addPairs(sumsB, pairs, b + t);
        }
        for (; t < count; t += 2) {
            interleave(rows, t, i, pairs);
            addPairs(sumsB, pairs, b + t);
        }
        storeSums(columnA + i, sumsA[0], sumsA[1], sumsA[2], sumsA[3]);
        storeSums(columnB + i, sumsB[0], sumsB[1], sumsB[2], sumsB[3]);
    }
}
#endif

void sumRows(ResampleVectors vectors, const std::uint8_t *const *rows, const std::int16_t *weights, int count,
             std::size_t size, std::int16_t *column)
{
    switch (vectors) {
#if defined(VINDREL_X86_DISPATCH)
    case ResampleVectors::Avx2: return sumRowsAvx2(rows, weights, count, size, column);
#endif
#if defined(__SSE2__)
    case ResampleVectors::Sse2: return sumRowsSse2(rows, weights, count, size, column);
#endif
    default: return sumRowsPlain(rows, weights, count, size, column);
    }
}

// The taps of an axis, kept for the next photos this thread resamples: a
// batch from one camera asks for the same few over and over (both ways up),
// and working them out costs more than a millisecond a photo.
std::shared_ptr<const Lanczos3Axis> recentAxis(int frameSize, double extent, int out)
{
    struct Kept {
        int frameSize = 0;
        double extent = 0;
        int out = 0;
        std::shared_ptr<const Lanczos3Axis> axis;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local std::size_t oldest = 0;
    for (const Kept &k : kept)
        if (k.axis && k.frameSize == frameSize && k.extent == extent && k.out == out)
            return k.axis;
    auto axis = std::make_shared<const Lanczos3Axis>(frameSize, extent, out);
    kept[oldest] = {frameSize, extent, out, axis};
    oldest = (oldest + 1) % kept.size();
    return axis;
}

// Resamples rows across. A row given to run() holds its values, three a
// pixel, followed by at least slack(axis) more (their values do not
// matter), so every output pixel takes the same number of taps: the ones
// past its own count have zero weight and add exactly nothing.
class AcrossPass {
public:
    AcrossPass(const Lanczos3Axis &axis, ResampleVectors vectors) : mAxis(axis), mVectors(vectors)
    {
#if defined(VINDREL_X86_DISPATCH)
        if (vectors == ResampleVectors::Avx2) {
            prepareQuads();
            return;
        }
#endif
#if defined(__SSE2__)
        if (vectors == ResampleVectors::Sse2)
            preparePairs();
#endif
    }

    // The values a row needs after its own.
    static std::size_t slack(const Lanczos3Axis &axis)
    {
        return 3 * std::size_t(quadsOf(axis)) * 4 + 16;
    }

    // Writes 3 * axis.size() bytes to out.
    void run(const std::int16_t *column, std::uint8_t *out) const
    {
        int x = 0;
#if defined(VINDREL_X86_DISPATCH)
        if (mVectors == ResampleVectors::Avx2)
            x = runAvx2<1>({column}, {out});
#endif
#if defined(__SSE2__)
        if (mVectors == ResampleVectors::Sse2)
            x = runSse2(column, out);
#endif
        runPlain(x, column, out);
    }

    // The same for two rows, which take the same weights.
    void runTwice(const std::int16_t *columnA, const std::int16_t *columnB, std::uint8_t *outA,
                  std::uint8_t *outB) const
    {
#if defined(VINDREL_X86_DISPATCH)
        if (mVectors == ResampleVectors::Avx2) {
            const int x = runAvx2<2>({columnA, columnB}, {outA, outB});
            runPlain(x, columnA, outA);
            runPlain(x, columnB, outB);
            return;
        }
#endif
        run(columnA, outA);
        run(columnB, outB);
    }

private:
    // Taps four at a time: the count rounded up.
    static int quadsOf(const Lanczos3Axis &axis)
    {
        return (axis.maxCount() + 3) / 4;
    }

    // Pixels from x on.
    void runPlain(int x, const std::int16_t *column, std::uint8_t *out) const
    {
        const int taps = mAxis.maxCount();
        for (; x < mAxis.size(); ++x) {
            const std::int16_t *weights = mAxis.weights(x);
            const std::int16_t *p = column + std::size_t(mAxis.first(x)) * 3;
            for (int c = 0; c < 3; ++c) {
                std::int32_t sum = 1 << (kAcrossShift - 1);
                for (int t = 0; t < taps; ++t)
                    sum += std::int32_t(weights[t]) * p[3 * t + c];
                out[3 * x + c] = std::uint8_t(std::clamp(sum >> kAcrossShift, 0, 255));
            }
        }
    }

#if defined(__SSE2__)
    // Each output pixel's weights two at a time, each pair repeated across
    // a vector, ready to multiply a pair of taps.
    void preparePairs()
    {
        const int pairs = mAxis.maxCount() / 2;
        mPairs.resize(std::size_t(mAxis.size()) * pairs);
        for (int x = 0; x < mAxis.size(); ++x)
            for (int k = 0; k < pairs; ++k)
                std::fill_n(mPairs[std::size_t(x) * pairs + k].lanes, 4, weightPair(mAxis.weights(x) + 2 * k));
    }

    // Every pixel but the last, which it leaves to runPlain (it writes a
    // fourth byte past each pixel); returns the pixels done.
    int runSse2(const std::int16_t *column, std::uint8_t *out) const
    {
        const int pairs = mAxis.maxCount() / 2;
        const __m128i half = _mm_set1_epi32(1 << (kAcrossShift - 1));
        int x = 0;
        for (; x + 1 < mAxis.size(); ++x) {
            const __m128i *weights = reinterpret_cast<const __m128i *>(mPairs.data() + std::size_t(x) * pairs);
            const std::int16_t *p = column + std::size_t(mAxis.first(x)) * 3;
            __m128i sum = half;
            for (int k = 0; k < pairs; ++k, p += 6) {
                // R G B of two neighbouring taps, interleaved: R R G G B B - -.
                const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
                const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 3));
                sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_load_si128(weights + k)));
            }
            const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sum, kAcrossShift), sum);
            const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            std::memcpy(out + 3 * std::size_t(x), &bytes, 4);
        }
        return x;
    }
#endif

#if defined(VINDREL_X86_DISPATCH)
    // Each output pixel's weights, four taps a quad (zero past its count),
    // 8 bytes a quad, so that the table stays in the cache beside the rows;
    // zeros past the end cover the last quad's whole-vector load.
    void prepareQuads()
    {
        const std::size_t values = std::size_t(quadsOf(mAxis)) * 4;
        mQuads.assign(std::size_t(mAxis.size()) * values + 16, 0);
        for (int x = 0; x < mAxis.size(); ++x)
            std::copy_n(mAxis.weights(x), mAxis.maxCount(), mQuads.begin() + std::ptrdiff_t(x * values));
    }

    // As runSse2, four taps a vector, for Rows rows that take the same
    // weights: one load holds the R G B of taps t to t + 3 (and a part of
    // t + 4 and t + 5, unused); a permute puts taps t and t + 1 in the low
    // half, t + 2 and t + 3 in the high one, and a shuffle interleaves each
    // half's two taps as R R G G B B 0 0. Another permute spreads the
    // quad's weights the same way, once for all the rows: the pair for taps
    // t and t + 1 across the low half, the pair for t + 2 and t + 3 across
    // the high one.
    template <int Rows> __attribute__((target("avx2"))) int runAvx2(const std::int16_t *const (&columns)[Rows],
                                                                    std::uint8_t *const (&outs)[Rows]) const
    {
        const int quads = quadsOf(mAxis);
        const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
        const __m256i pairs = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        const __m256i interleave = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128, 0, 1,
                                                    6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128);
        int x = 0;
        for (; x + 1 < mAxis.size(); ++x) {
            const std::int16_t *weights = mQuads.data() + std::size_t(x) * quads * 4;
            const std::size_t from = std::size_t(mAxis.first(x)) * 3;
            __m256i sums[Rows];
            for (int r = 0; r < Rows; ++r)
                sums[r] = _mm256_setzero_si256();
            for (int k = 0; k < quads; ++k) {
                const __m256i spread = _mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 4 * k)), pairs);
                for (int r = 0; r < Rows; ++r) {
                    const __m256i taps =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(columns[r] + from + 12 * k));
                    const __m256i paired = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(taps, halves), interleave);
                    sums[r] = _mm256_add_epi32(sums[r], _mm256_madd_epi16(paired, spread));
                }
            }
            for (int r = 0; r < Rows; ++r)
                storePixel(outs[r] + 3 * std::size_t(x), sums[r]);
        }
        return x;
    }

    // Rounds a pixel's sums as runAvx2 leaves them and stores its three
    // bytes, and a fourth, which the next pixel overwrites.
    __attribute__((target("avx2"))) static void storePixel(std::uint8_t *out, __m256i sum)
    {
        const __m128i half = _mm_set1_epi32(1 << (kAcrossShift - 1));
        const __m128i total =
            _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)), half);
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(total, kAcrossShift), total);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out, &bytes, 4);
    }
#endif

    const Lanczos3Axis &mAxis;
    const ResampleVectors mVectors;
#if defined(__SSE2__)
    struct alignas(16) Pair {
        std::int32_t lanes[4];
    };
    std::vector<Pair> mPairs;
    std::vector<std::int16_t> mQuads;
#endif
};

} // namespace

RgbImage resampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target, const RgbRowFill &fill)
{
    const std::shared_ptr<const Lanczos3Axis> acrossTaps = recentAxis(frameW, extentW, target.width);
    const std::shared_ptr<const Lanczos3Axis> downTaps = recentAxis(frameH, extentH, target.height);
    const Lanczos3Axis &across = *acrossTaps, &down = *downTaps;
    const ResampleVectors vectors = gVectors;
    const AcrossPass acrossPass(across, vectors);
    const std::size_t rowValues = std::size_t(frameW) * 3;
    const std::size_t paddedValues = (rowValues + kBlock - 1) / kBlock * kBlock;
    // The rows one or two neighbouring output rows need are consecutive and
    // their window only moves down, so a ring of the last ones read holds
    // them: two rows' window is at most one row's and the step between them.
    int step = 0;
    for (int y = 1; y < target.height; ++y)
        step = std::max(step, down.first(y) - down.first(y - 1));
    const int ringRows = down.maxCount() + step;
    std::vector<std::uint8_t> ring(paddedValues * ringRows);
    std::vector<std::uint8_t *> slots(ringRows);
    // A window of rows rounded up to whole pairs takes one tap more.
    std::vector<const std::uint8_t *> rows(ringRows + 1);
    std::vector<std::int16_t> weightsA(ringRows + 1), weightsB(ringRows + 1);
    const std::size_t columnValues = std::max(paddedValues, rowValues + AcrossPass::slack(across));
    std::vector<std::int16_t> column(columnValues), columnB(columnValues);
    RgbImage result(target.width, target.height);
    int read = 0;
    // Reads the rows up to end (exclusive) straight into the ring.
    const auto readUpTo = [&](int end) {
        const int fresh = end - read;
        if (fresh <= 0)
            return true;
        for (int r = 0; r < fresh; ++r)
            slots[r] = ring.data() + paddedValues * ((read + r) % ringRows);
        if (!fill(slots.data(), fresh))
            return false;
        read = end;
        return true;
    };
    for (int y = 0; y < target.height; ++y) {
        const int first = down.first(y);
        const int count = down.count(y);
#if defined(VINDREL_X86_DISPATCH)
        // With AVX2, two output rows at a time, over the rows either takes.
        if (vectors == ResampleVectors::Avx2 && y + 1 < target.height) {
            const int end = std::max(first + count, down.first(y + 1) + down.count(y + 1));
            const int taps = (end - first + 1) & ~1;
            if (!readUpTo(end))
                return {};
            std::fill(weightsA.begin(), weightsA.end(), std::int16_t(0));
            std::fill(weightsB.begin(), weightsB.end(), std::int16_t(0));
            std::copy_n(down.weights(y), count, weightsA.begin());
            std::copy_n(down.weights(y + 1), down.count(y + 1), weightsB.begin() + (down.first(y + 1) - first));
            for (int t = 0; t < taps; ++t)
                rows[t] = ring.data() + paddedValues * ((first + std::min(t, end - first - 1)) % ringRows);
            // a's rows end at aEnd, b's start at bStart (to whole pairs).
            const int aEnd = (count + 1) & ~1;
            const int bStart = (down.first(y + 1) - first) & ~1;
            sumRowsTwiceAvx2(rows.data(), weightsA.data(), weightsB.data(), std::min(aEnd, bStart), aEnd, taps,
                             paddedValues, column.data(), columnB.data());
            acrossPass.runTwice(column.data(), columnB.data(), result.row(y), result.row(y + 1));
            ++y;
            continue;
        }
#endif
        if (!readUpTo(first + count))
            return {};
        for (int t = 0; t < count; ++t)
            rows[t] = ring.data() + paddedValues * ((first + t) % ringRows);
        // An odd count takes one more tap, of zero weight, on a row it has.
        const int evenCount = count + (count & 1);
        if (evenCount > count)
            rows[count] = rows[0];
        sumRows(vectors, rows.data(), down.weights(y), evenCount, paddedValues, column.data());
        acrossPass.run(column.data(), result.row(y));
    }
    return result;
}

RgbImage resampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target,
                          const RgbRowSource &rowAt)
{
    int next = 0;
    const std::size_t rowBytes = std::size_t(frameW) * 3;
    return resampleLanczos3(frameW, frameH, extentW, extentH, target, [&](std::uint8_t **rows, int count) {
        for (int r = 0; r < count; ++r, ++next) {
            const std::uint8_t *source = rowAt(next);
            if (!source)
                return false;
            std::memcpy(rows[r], source, rowBytes);
        }
        return true;
    });
}

ResampleVectors resampleVectors()
{
    return gVectors;
}

void setResampleVectors(ResampleVectors vectors)
{
    gVectors = std::min(vectors, widestVectors());
}

} // namespace vindrel

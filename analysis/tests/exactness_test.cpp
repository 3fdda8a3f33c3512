// The fast paths (cached window weights and twiddle tables, depth-first transform, fused
// loops) against the plain table-free evaluation, bit for bit: first calls that fill the
// caches, repeated calls that use them, caches under eviction and under several threads.

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/internal.h"
#include "analysis/tests/helpers.h"

namespace ref = analysis::reference;
using analysis_test::kRecordedInterval;
using analysis_test::OutputHash;
using analysis_test::RandomBlock;
using analysis_test::RecordedInput;
using analysis_test::SameBits;
using analysis_test::Transformed;

namespace {

using Window = int (*)(double *, int);

struct WindowPair {
    const char *name;
    Window fast;
    Window plain;
};

const WindowPair kWindows[] = {
    {"HanWin", HanWin, ref::HanWin},           {"HamWin", HamWin, ref::HamWin},
    {"BkmanWin", BkmanWin, ref::BkmanWin},     {"ExBkmanWin", ExBkmanWin, ref::ExBkmanWin},
    {"BlkHarrisWin", BlkHarrisWin, ref::BlkHarrisWin}, {"FlatTopWin", FlatTopWin, ref::FlatTopWin},
};

std::vector<int> WindowSizes()
{
    std::vector<int> sizes;
    for (int n = 1; n <= 70; ++n) sizes.push_back(n);
    for (int n : {1000, 1023, 2047, 2048, 4096, 65537}) sizes.push_back(n);
    return sizes;
}

template <class F>
std::vector<double> Applied(F f, std::vector<double> x)
{
    f(x.data(), static_cast<int>(x.size()));
    return x;
}

TEST(CachedWindows, FixedWindowsMatchThePlainLoopOnFirstAndLaterCalls)
{
    for (const WindowPair &w : kWindows) {
        for (int n : WindowSizes()) {
            SCOPED_TRACE(std::string(w.name) + " n=" + std::to_string(n));
            const std::vector<double> x = RandomBlock(n, static_cast<unsigned>(n));
            const std::vector<double> plain = Applied(w.plain, x);
            ASSERT_TRUE(SameBits(Applied(w.fast, x), plain));  // fills the cache
            ASSERT_TRUE(SameBits(Applied(w.fast, x), plain));  // uses it
        }
    }
}

TEST(CachedWindows, CosineSumsMatchThePlainLoopPerCoefficientSet)
{
    const double *setA = analysis_test::kSet7;
    const double setB[] = {0.35875, 0.48829, 0.14128, 0.01169};  // one coefficient apart
    const double setC[] = {0.5, 0.5};
    struct Set {
        const double *a;
        int m;
    } sets[] = {{setA, 4}, {setB, 4}, {setA, 3}, {setC, 2}, {setA, 1}};
    for (int round = 0; round < 2; ++round) {
        for (const Set &set : sets) {
            for (int n : {1, 2, 7, 64, 2048}) {
                SCOPED_TRACE("m=" + std::to_string(set.m) + " n=" + std::to_string(n));
                const std::vector<double> x = RandomBlock(n, 11);
                const auto fast = [&](double *p, int k) { return GenCosWin(p, k, set.a, set.m); };
                const auto plain = [&](double *p, int k) { return ref::GenCosWin(p, k, set.a, set.m); };
                ASSERT_TRUE(SameBits(Applied(fast, x), Applied(plain, x)));
            }
        }
    }
}

TEST(CachedWindows, ScaledWindowMatchesWindowThenScaleForEveryCode)
{
    for (int code = -1; code <= 9; ++code) {
        for (int n : {0, 1, 2, 3, 255, 2048, 2049}) {
            SCOPED_TRACE("code " + std::to_string(code) + " n=" + std::to_string(n));
            const std::vector<double> x = RandomBlock(n, 5);
            std::vector<double> fast = x, plain = x;
            WindowConstants wcFast{}, wcPlain{};
            ASSERT_EQ(ScaledWindow(fast.data(), n, code, &wcFast), 0);
            ASSERT_EQ(ref::ScaledWindow(plain.data(), n, code, &wcPlain), 0);
            ASSERT_TRUE(SameBits(fast, plain));
            ASSERT_TRUE(SameBits(wcFast.enbw, wcPlain.enbw));
            ASSERT_TRUE(SameBits(wcFast.coherentGain, wcPlain.coherentGain));
        }
    }
}

// More block sizes than the cache keeps: evicted tables must not be used, rebuilt ones
// must be the same.
TEST(CachedWindows, EvictionKeepsResultsExact)
{
    for (int round = 0; round < 2; ++round) {
        for (int n = 100; n < 150; ++n) {
            SCOPED_TRACE("n=" + std::to_string(n));
            const std::vector<double> x = RandomBlock(n, 9);
            ASSERT_TRUE(SameBits(Applied(FlatTopWin, x), Applied(ref::FlatTopWin, x)));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Transform and spectra

// Up to 2^22: past 2^20, where the tables and the tiled reordering once stopped, with both
// parities of log2n above it.
TEST(FastTransform, MatchesThePlainTransformForEveryPowerOfTwo)
{
    for (int log2n = 1; log2n <= 22; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x = RandomBlock(n, 400 + log2n);
        const std::vector<double> plain = Transformed(x, ref::SpReFFT);
        ASSERT_TRUE(SameBits(Transformed(x, SpReFFT), plain));
        if (log2n <= 12) {
            ASSERT_TRUE(SameBits(Transformed(x, SpReFFT), plain));  // tables already built
        }
    }
}

// SpReFFT and TransformFrom run the leaves in the reordering, or on short blocks let them
// gather their inputs; the reordering as a pass of its own, then all the butterflies, must
// give the same bits. The sizes are where a way of doing it starts or changes: the copy on
// the stack up to 2^9, gathering up to 2^11, a single tile at 2^10, blocks of fewer tiles
// up to 2^17, a single block at 2^18 and 2^19, then blocks paired with their mirrors.
TEST(FastTransform, LeavesInTheReorderingGiveTheBitsOfAReorderingPass)
{
    for (int log2n : {1, 5, 6, 9, 10, 11, 12, 13, 16, 17, 18, 19, 21, 22}) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x = RandomBlock(n, 700 + log2n);
        std::vector<double> separate(x.size());
        analysis::internal::ReverseCopy(x.data(), separate.data(), log2n);
        analysis::internal::TransformReordered(separate.data(), log2n);
        ASSERT_TRUE(SameBits(Transformed(x, SpReFFT), separate));
        std::vector<double> copied(x.size());
        analysis::internal::TransformFrom(x.data(), copied.data(), log2n);
        ASSERT_TRUE(SameBits(copied, separate));
    }
}

TEST(FastTransform, SpectrumAndAutoPowerSpectrumMatchThePlainEvaluation)
{
    for (int log2n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21}) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x = RandomBlock(n, 500 + log2n);

        std::vector<double> fast = x, plain = x;
        ASSERT_EQ(Spectrum(fast.data(), n), 0);
        ASSERT_EQ(ref::Spectrum(plain.data(), n), 0);
        ASSERT_TRUE(SameBits(fast, plain));

        std::vector<double> autoFast(static_cast<std::size_t>(n / 2 + 1), -1.0);
        std::vector<double> autoPlain = autoFast;
        double dfFast = 0.0, dfPlain = 0.0;
        ASSERT_EQ(AutoPowerSpectrum(x.data(), n, 1.0 / 44100.0, autoFast.data(), &dfFast), 0);
        ASSERT_EQ(ref::AutoPowerSpectrum(x.data(), n, 1.0 / 44100.0, autoPlain.data(), &dfPlain), 0);
        ASSERT_TRUE(SameBits(autoFast, autoPlain));
        ASSERT_TRUE(SameBits(dfFast, dfPlain));
    }
}

// Special values pass through the same arithmetic on both paths.
TEST(FastTransform, InfinitiesAndSubnormalsTakeTheSameRoad)
{
    std::vector<double> x = RandomBlock(256, 3);
    x[3] = INFINITY;
    x[100] = 1e-310;
    x[200] = -0.0;
    EXPECT_TRUE(SameBits(Transformed(x, SpReFFT), Transformed(x, ref::SpReFFT)));
}

// The twiddle factors of a stage come from the standard cosine and sine; the compiler may
// fold a pair of them into one sincos call, which must not change a bit.
TEST(FastTransform, SincosGivesTheBitsOfCosAndSin)
{
    double (*volatile cosine)(double) = std::cos;
    double (*volatile sine)(double) = std::sin;
    for (int log2L = 4; log2L <= 30; ++log2L) {
        const double theta = analysis_test::kTwoPi / static_cast<double>(1 << log2L);
        double a = theta;
        for (int j = 1; j < (1 << log2L) / 8; j += 1 + j / 64) {
            const double a3 = 3.0 * a;
            ASSERT_TRUE(SameBits(std::cos(a), cosine(a)));
            ASSERT_TRUE(SameBits(std::sin(a), sine(a)));
            ASSERT_TRUE(SameBits(std::cos(a3), cosine(a3)));
            ASSERT_TRUE(SameBits(std::sin(a3), sine(a3)));
            a = a + theta;
        }
    }
}

// The outputs of the transform as it was before its butterflies were shared between the
// paths and its tables extended past 2^20, recorded once: both paths may change together
// only by changing these (analysis_record_outputs prints the table anew).
TEST(FastTransform, GivesTheRecordedOutputsForEveryPowerOfTwo)
{
    struct Recorded {
        int log2n;
        std::uint64_t transform, autoSpectrum;
    };
    const Recorded kRecorded[] = {
        {1, 0xebf5caf790545580ull, 0xbc4dcd17c6697fc8ull},
        {2, 0x01e8fbe0c9a2766aull, 0x7d663759afa0d961ull},
        {3, 0xe53280a99eb55050ull, 0xd485223809f775c9ull},
        {4, 0x702e1483e196b5e0ull, 0x1332ce2f9ac8c0daull},
        {5, 0x94cfece3f52e5d33ull, 0xec6b6213a669c200ull},
        {6, 0xd8d9930c5014a9f3ull, 0x76cbd5b7e0114156ull},
        {7, 0x9df5c9bb86eaab5bull, 0x7fc9278b1524df1full},
        {8, 0xa59fe04d934bbe90ull, 0x1066b55fa8eef8eaull},
        {9, 0xcd3453af23349b14ull, 0xe5957425edf1d7f2ull},
        {10, 0xc2f5ba835076df22ull, 0xcd24a76632a3cd15ull},
        {11, 0xbc4e43a3ba6fa6deull, 0x0604277a78d01048ull},
        {12, 0x013e426699583303ull, 0xd7cfe71258e413cbull},
        {13, 0x3828d6e91712906full, 0xc3525a2582621e28ull},
        {14, 0x036c6fce5364cb34ull, 0x6080b876919daaf2ull},
        {15, 0x0b5f2eb553b52182ull, 0x8140e9664f5e2da8ull},
        {16, 0x9fbfb19137ed82dbull, 0x360ec69c00a38ed1ull},
        {17, 0x443a7ecdcec32f65ull, 0xa4f022a5420bbf6aull},
        {18, 0xcc50ef665f04ac60ull, 0xe0141e7f78c284a6ull},
        {19, 0x3cf942e5e7442e9cull, 0xdeb10141fb736c49ull},
        {20, 0x22b80aa4f1707f53ull, 0x03e0cd30176094a0ull},
        {21, 0x21183187ef4fb8b6ull, 0x828d912d53ad3778ull},
    };
    for (const Recorded &r : kRecorded) {
        const int n = 1 << r.log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x = RecordedInput(r.log2n);
        std::vector<double> spectrum(static_cast<std::size_t>(n / 2));
        double df = 0.0;
        ASSERT_EQ(AutoPowerSpectrum(x.data(), n, kRecordedInterval, spectrum.data(), &df), 0);
        EXPECT_EQ(OutputHash(Transformed(x, SpReFFT)), r.transform);
        EXPECT_EQ(OutputHash(spectrum), r.autoSpectrum);
        EXPECT_EQ(OutputHash(Transformed(x, ref::SpReFFT)), r.transform);
    }
}

// Several threads using the caches at once, each on its own arrays, every result checked.
TEST(FastTransform, ConcurrentFirstUseGivesExactResults)
{
    struct Case {
        std::vector<double> x, expectedSpectrum, expectedWindowed;
        double expectedDf = 0.0;
    };
    std::vector<Case> cases;
    for (int log2n = 3; log2n <= 15; ++log2n) {
        Case c;
        const int n = 1 << log2n;
        c.x = RandomBlock(n, 600 + log2n);
        c.expectedSpectrum.assign(static_cast<std::size_t>(n / 2), 0.0);
        (void)ref::AutoPowerSpectrum(c.x.data(), n, 0.5, c.expectedSpectrum.data(), &c.expectedDf);
        // Run alone, as under ctest, the threads find these caches empty and race to fill them.
        c.expectedWindowed = std::vector<double>(c.x.begin(), c.x.end() - 1);
        (void)ref::BlkHarrisWin(c.expectedWindowed.data(), n - 1);
        cases.push_back(std::move(c));
    }
    constexpr int kThreads = 6;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 3; ++rep) {
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    const Case &c = cases[(i + static_cast<std::size_t>(t)) % cases.size()];
                    const int n = static_cast<int>(c.x.size());
                    std::vector<double> spectrum(static_cast<std::size_t>(n / 2));
                    double df = 0.0;
                    (void)AutoPowerSpectrum(c.x.data(), n, 0.5, spectrum.data(), &df);
                    std::vector<double> windowed(c.x.begin(), c.x.end() - 1);
                    (void)BlkHarrisWin(windowed.data(), n - 1);
                    if (!SameBits(spectrum, c.expectedSpectrum) || df != c.expectedDf ||
                        !SameBits(windowed, c.expectedWindowed))
                        ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace

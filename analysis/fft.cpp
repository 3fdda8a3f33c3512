// In-place real split-radix FFT (packed layout: re X[0], re X[1..n/2-1], X[n/2],
// im X[n/2-1..1]).
//
// Every butterfly of the transform reads and writes its own set of elements, so the
// order in which butterflies of a stage run, and whether a whole sub-transform is
// finished before the next one starts, does not change a single bit of the result as
// long as each butterfly does its operations in the fixed order on the same operands.
// The fast path (fft_kernel_impl.h) uses that freedom:
//   - the bit reversal moves square tiles of whole cache lines, and the leaves run on each
//     tile before it is written back; on short blocks the leaves gather their inputs
//     themselves instead (into a copy, for the in-place SpReFFT);
//   - sub-transforms of up to 32 points (the leaves) run as unrolled code on local values,
//     two, four or eight leaves at once in the lanes of a vector;
//   - longer sub-transforms are walked depth first (cache friendly for long blocks), and
//     the general butterflies of a group run four or eight at a time in vector lanes, with
//     twiddle factors from tables computed once, exactly as the plain loop computes them.
// Each butterfly is written once, for a double or for a vector whose lanes hold separate
// butterflies, and vector lanes only ever do one butterfly's scalar operations. No operation
// is fused (the build forbids contraction), so every path gives the same doubles; the tests
// compare them bit for bit. The vectors are the GCC/clang vector extension, with only the
// operations both compilers share.
//
// The fast path is compiled three times: here for the baseline instruction set, and in
// fft_avx2.cpp and fft_avx512.cpp for processors with wider vectors. The first transform
// picks the widest copy the processor runs; all give the same doubles.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/analysis.h"
#include "analysis/fft_kernel_impl.h"
#include "analysis/internal.h"

namespace {

// ---------------------------------------------------------------------------------------
// Plain evaluation: twiddle factors computed in each stage, stage after stage.

#ifdef ANALYSIS_TESTING
void ReverseOrderPlain(double *x, Index n, int log2n)
{
    for (Index i = 0; i < n; ++i) {
        const Index r = ReverseBits(static_cast<std::uint32_t>(i), log2n);
        if (r > i) {
            const double t = x[i];
            x[i] = x[r];
            x[r] = t;
        }
    }
}

// Length-2 butterflies at the positions the split-radix pattern selects.
void PairButterflies(double *x, Index n)
{
    for (Index s = 0, d = 4; s < n; s = 2 * d - 2, d *= 4) {
        for (Index i = s; i < n; i += d) PairButterfly(x[i], x[i + 1]);
    }
}

// Calls f(g) for every start g of a length-L group in an n-element transform.
template <class F>
void ForEachGroup(Index n, Index L, F f)
{
    for (Index s = 0, d = 2 * L; s < n; s = 2 * d - L, d *= 4)
        for (Index g = s; g < n; g += d) f(g);
}

void StagePlain(double *x, Index n, Index L)
{
    const Index q = L / 4;
    ForEachGroup(n, L, [&](Index g) { Corners(x + g, q, L); });
    ForEachTwiddle(L, [&](Index j, double c1, double s1, double c3, double s3) {
        ForEachGroup(n, L, [&](Index g) { Butterfly(x + g, q, j, c1, s1, c3, s3); });
    });
}
#endif

bool MatchingSize(int n, int log2n) { return log2n >= 1 && log2n <= 30 && n == (1 << log2n); }

// ---------------------------------------------------------------------------------------
// Twiddle tables, shared by every copy of the fast path.

// A stage table of length L holds four arrays of L/8 + 1 doubles, filled by the plain
// loop's order; entries 0 and L/8 are unused (zero) and only keep vector loads in bounds.
constexpr Index TableSize(Index L) { return 4 * (L / 8 + 1); }

void FillTable(double *table, Index L)
{
    const Index h = L / 8;
    const Index stride = h + 1;
    double *c1 = table, *s1 = table + stride, *c3 = table + 2 * stride, *s3 = table + 3 * stride;
    c1[0] = s1[0] = c3[0] = s3[0] = 0.0;
    c1[h] = s1[h] = c3[h] = s3[h] = 0.0;
    ForEachTwiddle(L, [&](Index j, double c, double s, double c3j, double s3j) {
        c1[j] = c, s1[j] = s, c3[j] = c3j, s3[j] = s3j;
    });
}

Twiddles TableView(const double *table, Index L)
{
    const Index stride = L / 8 + 1;
    return {table, table + stride, table + 2 * stride, table + 3 * stride};
}

// Stages up to 2^12 keep their tables in static storage (about 32 KiB), so the short
// transforms never depend on an allocation.
class StaticTables {
public:
    StaticTables()
    {
        double *next = data_;
        for (int k = 4; k <= analysis::fft::kStaticLog2; ++k) {
            const Index L = Index{1} << k;
            FillTable(next, L);
            views_[k] = TableView(next, L);
            next += TableSize(L);
        }
    }
    const Twiddles *Views() const { return views_; }

private:
    double data_[(1 << analysis::fft::kStaticLog2) + 4 * analysis::fft::kStaticLog2];
    Twiddles views_[analysis::fft::kStaticLog2 + 1] = {};
};

const StaticTables &Small()
{
    static const StaticTables tables;  // built once, thread-safe
    return tables;
}

// Longer stages get a table on the heap when first used, every size the interface accepts:
// computing the factors in the loop costs four library calls per butterfly, some twenty
// times a butterfly. A table takes about 4 L bytes, so the tables of an n-point transform
// together take about as much as its data (8 MiB at 2^20, 128 MiB at 2^24), and they are
// kept for later calls. A stage whose table cannot be allocated computes its factors in the
// loop as the plain evaluation does.
constexpr int kMaxTableLog2 = 30;
std::atomic<const double *> g_tables[kMaxTableLog2 + 1];

#ifdef ANALYSIS_TESTING
// The reordering on its own, in 8 x 8 tiles up to 2^11 and 16 x 16 ones from 2^12 up (half
// as many pages per element).
constexpr int kMinTiledLog2 = 6;
constexpr int kMinLargeTileLog2 = 12;

template <int kBits>
void ReverseCopyTiled(const double *source, double *destination, int log2n)
{
    const Tiling<kBits> tl(log2n);
    constexpr Index S = Tiling<kBits>::S;
    for (Index aLow = 0; aLow < tl.U; ++aLow) {
        for (Index mid = 0; mid < (Index{1} << tl.m); ++mid) {
            for (Index bHigh = 0; bHigh < tl.U; ++bHigh) {
                double tile[S][S];
                for (Index r = 0; r < S; ++r) {
                    const double *run = source + tl.At(aLow, mid, bHigh, r, 0);
                    for (Index c = 0; c < S; ++c) tile[r][c] = run[c];
                }
                // The element at (r, c) goes to row rev(c), column rev(r) of the mirror tile.
                for (Index c = 0; c < S; ++c) {
                    double *run =
                        destination + tl.At(tl.rev[bHigh], mid, tl.rev[aLow], tl.kRevTile[c], 0);
                    for (Index r = 0; r < S; ++r) run[tl.kRevTile[r]] = tile[r][c];
                }
            }
        }
    }
}
#endif

}  // namespace

namespace analysis::fft {

const Twiddles *SmallTwiddles() { return Small().Views(); }

// Heap tables are built once and never freed; a thread that loses the race to publish
// its table drops it and uses the winner's, which holds the same values.
bool StageTwiddles(int log2L, Twiddles *tw)
{
    if (log2L <= kStaticLog2) {
        *tw = SmallTwiddles()[log2L];
        return true;
    }
    if (log2L > kMaxTableLog2) return false;
    const Index L = Index{1} << log2L;
    const double *table = g_tables[log2L].load(std::memory_order_acquire);
    if (!table) {
        double *built = new (std::nothrow) double[static_cast<std::size_t>(TableSize(L))];
        if (!built) return false;
        FillTable(built, L);
        const double *expected = nullptr;
        if (g_tables[log2L].compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
            table = built;
        } else {
            delete[] built;
            table = expected;
        }
    }
    *tw = TableView(table, L);
    return true;
}

constinit const Kernel kBaselineKernel = ThisKernel("baseline");

}  // namespace analysis::fft

// ---------------------------------------------------------------------------------------
// The copy of the fast path that the transforms run: the widest this processor runs,
// chosen at the first transform.

namespace {

using analysis::internal::kFftKernels;

constexpr const analysis::fft::Kernel *kKernels[kFftKernels] = {
    &analysis::fft::kBaselineKernel,
#if defined(__x86_64__)
    &analysis::fft::kAvx2Kernel,
    &analysis::fft::kAvx512Kernel,
#endif
};

// Whether the processor (and the system, which must save the wider registers) runs it.
bool Runs(int kernel)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    switch (kernel) {
    case analysis::internal::kFftBaseline: return true;
#if defined(__x86_64__)
    case analysis::internal::kFftAvx2: return __builtin_cpu_supports("avx2");
    case analysis::internal::kFftAvx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    default: return false;
    }
}

int Widest()
{
    for (int kernel = kFftKernels - 1; kernel > 0; --kernel)
        if (kKernels[kernel] && Runs(kernel)) return kernel;
    return analysis::internal::kFftBaseline;
}

#ifdef ANALYSIS_TESTING
// In the test library, RECORD_FFT_KERNEL=baseline, avx2 or avx512 chooses the first copy
// instead, so that a whole test run can go through one; a name it does not know or a copy
// the processor does not run is said on stderr, and the widest runs.
int FirstKernel()
{
    const int widest = Widest();
    const char *wanted = std::getenv("RECORD_FFT_KERNEL");
    if (!wanted || !*wanted) return widest;
    for (int kernel = 0; kernel < kFftKernels; ++kernel) {
        if (!kKernels[kernel] || std::strcmp(wanted, kKernels[kernel]->name) != 0) continue;
        if (Runs(kernel)) return kernel;
        std::fprintf(stderr, "RECORD_FFT_KERNEL=%s: this processor does not run it; using %s\n",
                     wanted, kKernels[widest]->name);
        return widest;
    }
    std::fprintf(stderr, "RECORD_FFT_KERNEL=%s: no such kernel; using %s\n", wanted,
                 kKernels[widest]->name);
    return widest;
}
#else
int FirstKernel() { return Widest(); }
#endif

std::atomic<int> g_kernel{-1};

const analysis::fft::Kernel &Active()
{
    int kernel = g_kernel.load(std::memory_order_relaxed);
    if (kernel < 0) {
        int unset = -1;
        const int first = FirstKernel();
        kernel = g_kernel.compare_exchange_strong(unset, first, std::memory_order_relaxed)
                     ? first
                     : unset;
    }
    return *kKernels[kernel];
}

}  // namespace

namespace analysis::internal {

#ifdef ANALYSIS_TESTING
void ReverseCopy(const double *source, double *destination, int log2n)
{
    if (log2n < kMinTiledLog2 || log2n > kMaxTiledLog2) {
        const Index n = Index{1} << log2n;
        for (Index i = 0; i < n; ++i)
            destination[ReverseBits(static_cast<std::uint32_t>(i), log2n)] = source[i];
        return;
    }
    if (log2n < kMinLargeTileLog2)
        ReverseCopyTiled<3>(source, destination, log2n);
    else
        ReverseCopyTiled<4>(source, destination, log2n);
}

void TransformReordered(double *x, int log2n) { Active().transformReordered(x, log2n); }
#endif

void TransformFrom(const double *source, double *destination, int log2n)
{
    Active().transformFrom(source, destination, log2n);
}

const char *FftKernelName(int kernel)
{
    return kernel >= 0 && kernel < kFftKernels && kKernels[kernel] ? kKernels[kernel]->name
                                                                   : "none";
}

bool FftKernelRuns(int kernel) { return Runs(kernel); }

int ActiveFftKernel()
{
    (void)Active();
    return g_kernel.load(std::memory_order_relaxed);
}

#ifdef ANALYSIS_TESTING
int SetFftKernel(int kernel)
{
    const int previous = ActiveFftKernel();
    if (Runs(kernel)) g_kernel.store(kernel, std::memory_order_relaxed);
    return previous;
}
#endif

}  // namespace analysis::internal

extern "C" int SpReFFT(double *x, int n, int log2n)
{
    // A count that is not 2^log2n has no transform; leave the array as it is rather than
    // index outside it.
    if (!MatchingSize(n, log2n)) return 0;
    Active().transform(x, log2n);
    return 0;
}

#ifdef ANALYSIS_TESTING
namespace analysis::reference {

int SpReFFT(double *x, int n, int log2n)
{
    if (!MatchingSize(n, log2n)) return 0;
    ReverseOrderPlain(x, n, log2n);
    PairButterflies(x, n);
    for (Index L = 4; L <= n; L *= 2) StagePlain(x, n, L);
    return 0;
}

}  // namespace analysis::reference
#endif

// In-place real split-radix FFT (packed layout: re X[0], re X[1..n/2-1], X[n/2],
// im X[n/2-1..1]).
//
// Every butterfly of the transform reads and writes its own set of elements, so the
// order in which butterflies of a stage run, and whether a whole sub-transform is
// finished before the next one starts, does not change a single bit of the result as
// long as each butterfly does its operations in the fixed order on the same operands.
// The fast path uses that freedom:
//   - the bit reversal moves square tiles of whole cache lines, and the leaves run on each
//     tile before it is written back; on short blocks the leaves gather their inputs
//     themselves instead (into a copy, for the in-place SpReFFT);
//   - sub-transforms of up to 32 points (the leaves) run as unrolled code on local values,
//     two leaves at once in the two lanes of a vector;
//   - longer sub-transforms are walked depth first (cache friendly for long blocks), and
//     the general butterflies of a group run four at a time in vector lanes, with twiddle
//     factors from tables computed once, exactly as the plain loop computes them.
// Each butterfly is written once, for a double or for a vector whose lanes hold separate
// butterflies, and vector lanes only ever do one butterfly's scalar operations. No operation
// is fused (the build forbids contraction), so every path gives the same doubles; the tests
// compare them bit for bit. The vectors are the GCC/clang vector extension, with only the
// operations both compilers share.

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

using Index = std::ptrdiff_t;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrtHalf = 0.7071067811865476;  // 1/sqrt(2)

// ---------------------------------------------------------------------------------------
// The butterflies, written once for every path. T is a double, or a vector whose lanes are
// independent butterflies (two sibling leaves side by side, or four neighbouring j of one
// group); W, the twiddle factors' type, is a double or a vector with one factor per lane.
// Operands come by reference and every operation has its fixed place in the order.

// The length-2 butterfly.
template <class T>
[[gnu::always_inline]] inline void PairButterfly(T &x0, T &x1)
{
    const T a = x0;
    x0 = a + x1;
    x1 = a - x1;
}

// The butterfly at j = 0 of a group: x[0], x[2q], x[3q] (x[q] stays as it is).
template <class T>
[[gnu::always_inline]] inline void CornerZero(T &x0, T &x2, T &x3)
{
    const T t1 = x2 + x3;
    x3 = x3 - x2;
    x2 = x0 - t1;
    x0 = x0 + t1;
}

// The butterfly at j = L/8 of a group: y[0], y[q], y[2q], y[3q] with y = x + L/8.
template <class T>
[[gnu::always_inline]] inline void CornerEighth(T &y0, T &y1, T &y2, T &y3)
{
    const T t1 = (y2 + y3) * kSqrtHalf;
    const T t2 = (y2 - y3) * kSqrtHalf;
    y3 = y1 - t1;
    y2 = -(y1 + t1);
    y1 = y0 - t2;
    y0 = y0 + t2;
}

// A general butterfly 0 < j < L/8 on its elements j + k q (x1 .. x4) and (k + 1) q - j
// (x5 .. x8), k = 0 .. 3.
template <class T, class W>
[[gnu::always_inline]] inline void ButterflyOn(T &x1, T &x2, T &x3, T &x4, T &x5, T &x6, T &x7,
                                               T &x8, const W &c1, const W &s1, const W &c3,
                                               const W &s3)
{
    const T t1 = x3 * c1 + x7 * s1;
    const T t2 = x7 * c1 - x3 * s1;
    T t3 = x4 * c3 + x8 * s3;
    T t4 = x8 * c3 - x4 * s3;
    const T t5 = t1 + t3;
    const T t6 = t2 + t4;
    t3 = t1 - t3;
    t4 = t2 - t4;
    x8 = x6 + t6;
    x3 = t6 - x6;
    x4 = x2 - t3;
    x7 = -(x2 + t3);
    x6 = x1 - t5;
    x1 = x1 + t5;
    x2 = x5 + t4;
    x5 = x5 - t4;
}

// The butterflies at j = 0 and j = L/8 of the group of length L at x (q = L/4).
template <class T>
[[gnu::always_inline]] inline void Corners(T *x, Index q, Index L)
{
    CornerZero(x[0], x[2 * q], x[3 * q]);
    if (L < 8) return;
    T *y = x + L / 8;
    CornerEighth(y[0], y[q], y[2 * q], y[3 * q]);
}

// General butterfly j of the group at x.
template <class T, class W>
[[gnu::always_inline]] inline void Butterfly(T *x, Index q, Index j, const W &c1, const W &s1,
                                             const W &c3, const W &s3)
{
    ButterflyOn(x[j], x[j + q], x[j + 2 * q], x[j + 3 * q], x[q - j], x[2 * q - j],
                x[3 * q - j], x[4 * q - j], c1, s1, c3, s3);
}

// Calls f(j, cos a, sin a, cos 3a, sin 3a) for the general butterflies j = 1 .. L/8 - 1 of
// a stage of length L, the angle a a running sum of 2 pi / L: the one evaluation of the
// twiddle factors, whether they go into a table or straight into the butterflies.
template <class F>
void ForEachTwiddle(Index L, F f)
{
    const double theta = kTwoPi / static_cast<double>(L);
    double a = theta;
    for (Index j = 1; j < L / 8; ++j) {
        const double c1 = std::cos(a);
        const double s1 = std::sin(a);
        const double a3 = 3.0 * a;
        f(j, c1, s1, std::cos(a3), std::sin(a3));
        a = a + theta;
    }
}

// ---------------------------------------------------------------------------------------
// Plain evaluation: twiddle factors computed in each stage, stage after stage.

std::uint32_t ReverseBits(std::uint32_t i, int bits)
{
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (i & 1u);
        i >>= 1;
    }
    return r;
}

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
// Fast path.

// cos(j theta), sin(j theta), cos(3 j theta), sin(3 j theta) for j = 1 .. L/8 - 1 of a
// stage of length L, each array indexed by j (entry 0 unused).
struct Twiddles {
    const double *c1, *s1, *c3, *s3;
};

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
constexpr int kStaticLog2 = 12;

class StaticTables {
public:
    StaticTables()
    {
        double *next = data_;
        for (int k = 4; k <= kStaticLog2; ++k) {
            const Index L = Index{1} << k;
            FillTable(next, L);
            views_[k] = TableView(next, L);
            next += TableSize(L);
        }
    }
    const Twiddles &operator[](int log2L) const { return views_[log2L]; }

private:
    double data_[(1 << kStaticLog2) + 4 * kStaticLog2];  // TableSize(L) per stage
    Twiddles views_[kStaticLog2 + 1] = {};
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

// Heap tables are built once and never freed; a thread that loses the race to publish
// its table drops it and uses the winner's, which holds the same values.
bool StageTwiddles(int log2L, Twiddles *tw)
{
    if (log2L <= kStaticLog2) {
        *tw = Small()[log2L];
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

// Sub-transforms of up to this length run as unrolled code on local values.
constexpr Index kLeaf = 32;

// Two lanes: two sub-transforms of the same length (siblings, or two leaves of a tile)
// computed side by side, each lane doing exactly the scalar operations of its own.
using V2 = double __attribute__((vector_size(16)));

// The leaves work on a local array whose indices are all known at compile time, so that
// the compiler can keep the whole sub-transform in registers; T is double or V2.
template <class T, Index O, Index L, Index... J>
[[gnu::always_inline]] inline void GeneralAt(T *v, const Twiddles &tw,
                                             std::integer_sequence<Index, J...>)
{
    (Butterfly(v + O, L / 4, J + 1, tw.c1[J + 1], tw.s1[J + 1], tw.c3[J + 1], tw.s3[J + 1]), ...);
}

// All butterflies of the sub-transform of length L at v[O]: its first half, its two
// quarters, then its own stage.
template <class T, Index O, Index L>
[[gnu::always_inline]] inline void NodeAt(T *v, const StaticTables &tables)
{
    if constexpr (L == 2) {
        PairButterfly(v[O], v[O + 1]);
    } else if constexpr (L >= 4) {
        NodeAt<T, O, L / 2>(v, tables);
        NodeAt<T, O + L / 2, L / 4>(v, tables);
        NodeAt<T, O + 3 * L / 4, L / 4>(v, tables);
        Corners(v + O, L / 4, L);
        if constexpr (L >= 16)
            GeneralAt<T, O, L>(v, tables[std::bit_width(static_cast<std::size_t>(L)) - 1],
                               std::make_integer_sequence<Index, L / 8 - 1>{});
    }
}

// rev(i) over the low bits of a leaf's index, for i = 0 .. L-1, at compile time.
template <Index L>
struct LeafOrder {
    static constexpr int kBits = std::bit_width(static_cast<std::size_t>(L)) - 1;
    static constexpr std::array<Index, L> kRev = [] {
        std::array<Index, L> r{};
        for (Index i = 0; i < L; ++i)
            for (int b = 0; b < kBits; ++b) r[i] = (r[i] << 1) | ((i >> b) & 1);
        return r;
    }();
};

// Where a leaf takes its inputs: in place, or from the natural-order source of the whole
// 2^log2n transform, where element g + i of the reordered block is
// source[rev(g + i)] = source[rev(i) * 2^(log2n - k) + rev(g >> k)].
struct InPlace {
    static constexpr bool kContiguous = true;
    static constexpr bool kLeavesDone = false;
    double *x;
    template <Index L>
    struct At {
        const double *p;
        double Get(Index i) const { return p[i]; }
    };
    template <Index L>
    At<L> Leaf(Index g) const { return {x + g}; }
};

struct Gather {
    static constexpr bool kContiguous = false;
    static constexpr bool kLeavesDone = false;
    const double *source;
    int log2n;
    template <Index L>
    struct At {
        const double *p;
        int shift;
        double Get(Index i) const { return p[LeafOrder<L>::kRev[i] << shift]; }
    };
    template <Index L>
    At<L> Leaf(Index g) const
    {
        constexpr int k = LeafOrder<L>::kBits;
        const Index base = ReverseBits(static_cast<std::uint32_t>(g >> k), log2n - k);
        return {source + base, log2n - k};
    }
};

// The leaves were run as the block was reordered.
struct LeavesDone {
    static constexpr bool kLeavesDone = true;
};

template <Index L, class From, Index... I>
[[gnu::always_inline]] inline void LeafSeq(const From &from, double *x, Index g,
                                           const StaticTables &tables,
                                           std::integer_sequence<Index, I...>)
{
    const auto in = from.template Leaf<L>(g);
    double v[L];
    ((v[I] = in.Get(I)), ...);
    NodeAt<double, 0, L>(v, tables);
    ((x[g + I] = v[I]), ...);
}

[[gnu::always_inline]] inline V2 Load2(const double *p)
{
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void Store2(double *p, V2 v) { std::memcpy(p, &v, sizeof v); }

// Elements 2P and 2P + 1 of two leaves, as (a, b) lane pairs, from runs of two neighbours.
template <Index P>
[[gnu::always_inline]] inline void LoadTwoPairs(V2 *v, const double *a, const double *b)
{
    const V2 ra = Load2(a + 2 * P), rb = Load2(b + 2 * P);
    v[2 * P] = __builtin_shufflevector(ra, rb, 0, 2);
    v[2 * P + 1] = __builtin_shufflevector(ra, rb, 1, 3);
}

// The reverse: lane pairs back to runs of two neighbours in each leaf.
template <Index P>
[[gnu::always_inline]] inline void StoreTwoPairs(const V2 *v, double *a, double *b)
{
    Store2(a + 2 * P, __builtin_shufflevector(v[2 * P], v[2 * P + 1], 0, 2));
    Store2(b + 2 * P, __builtin_shufflevector(v[2 * P], v[2 * P + 1], 1, 3));
}

template <Index L, class From, Index... P>
[[gnu::always_inline]] inline void LeafPairSeq(const From &from, double *x, Index a, Index b,
                                               const StaticTables &tables,
                                               std::integer_sequence<Index, P...>)
{
    V2 v[L];
    if constexpr (From::kContiguous) {
        (LoadTwoPairs<P>(v, from.x + a, from.x + b), ...);
    } else {
        const auto inA = from.template Leaf<L>(a);
        const auto inB = from.template Leaf<L>(b);
        ((v[2 * P] = V2{inA.Get(2 * P), inB.Get(2 * P)}), ...);
        ((v[2 * P + 1] = V2{inA.Get(2 * P + 1), inB.Get(2 * P + 1)}), ...);
    }
    NodeAt<V2, 0, L>(v, tables);
    (StoreTwoPairs<P>(v, x + a, x + b), ...);
}

template <class From>
void Leaf(const From &from, double *x, Index g, Index L, const StaticTables &tables)
{
    switch (L) {
    case 32: LeafSeq<32>(from, x, g, tables, std::make_integer_sequence<Index, 32>{}); break;
    case 16: LeafSeq<16>(from, x, g, tables, std::make_integer_sequence<Index, 16>{}); break;
    case 8: LeafSeq<8>(from, x, g, tables, std::make_integer_sequence<Index, 8>{}); break;
    case 4: LeafSeq<4>(from, x, g, tables, std::make_integer_sequence<Index, 4>{}); break;
    case 2: LeafSeq<2>(from, x, g, tables, std::make_integer_sequence<Index, 2>{}); break;
    default: break;
    }
}

template <class From>
void LeafPair(const From &from, double *x, Index a, Index b, Index L, const StaticTables &tables)
{
    switch (L) {
    case 32: LeafPairSeq<32>(from, x, a, b, tables, std::make_integer_sequence<Index, 16>{}); break;
    case 16: LeafPairSeq<16>(from, x, a, b, tables, std::make_integer_sequence<Index, 8>{}); break;
    case 8: LeafPairSeq<8>(from, x, a, b, tables, std::make_integer_sequence<Index, 4>{}); break;
    case 4: LeafPairSeq<4>(from, x, a, b, tables, std::make_integer_sequence<Index, 2>{}); break;
    case 2: LeafPairSeq<2>(from, x, a, b, tables, std::make_integer_sequence<Index, 1>{}); break;
    default: break;
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define ANALYSIS_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ANALYSIS_VECTOR_CLONES
#endif

// 32-byte vectors only ever pass by reference: the function that holds them may be the
// clone built without AVX, where passing them by value would change the calling convention.
using V4 = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void Load4(V4 &v, const double *p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void Store4(double *p, const V4 &v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline void LoadReversed4(V4 &v, const double *p)
{
    Load4(v, p);
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

[[gnu::always_inline]] inline void StoreReversed4(double *p, const V4 &v)
{
    const V4 r = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    Store4(p, r);
}

// Lanes 0 .. 2 of o, lane 3 of loaded.
[[gnu::always_inline]] inline void KeepLast(V4 &o, const V4 &loaded)
{
    o = __builtin_shufflevector(o, loaded, 0, 1, 2, 7);
}

// Butterflies j .. j+3 of the group at x: the lanes of a vector are four butterflies, each
// doing exactly its scalar operations. i1 .. i4 run up from j and i5 .. i8 down from q - j,
// so the latter are loaded and stored reversed. With kCornerLane the last lane is j = h,
// the corner butterfly, which has its own operations: that lane's elements are written
// back as they were loaded.
template <bool kCornerLane>
[[gnu::always_inline]] inline void Block4(double *x, Index q, Index j, const double *tc1,
                                          const double *ts1, const double *tc3, const double *ts3)
{
    double *p1 = x + j, *p2 = p1 + q, *p3 = p2 + q, *p4 = p3 + q;
    double *p5 = x + q - j - 3, *p6 = p5 + q, *p7 = p6 + q, *p8 = p7 + q;
    V4 x1, x2, x3, x4, x5, x6, x7, x8, c1, s1, c3, s3;
    Load4(x1, p1), Load4(x2, p2), Load4(x3, p3), Load4(x4, p4);
    LoadReversed4(x5, p5), LoadReversed4(x6, p6), LoadReversed4(x7, p7), LoadReversed4(x8, p8);
    Load4(c1, tc1 + j), Load4(s1, ts1 + j), Load4(c3, tc3 + j), Load4(s3, ts3 + j);
    V4 o1 = x1, o2 = x2, o3 = x3, o4 = x4, o5 = x5, o6 = x6, o7 = x7, o8 = x8;
    ButterflyOn(o1, o2, o3, o4, o5, o6, o7, o8, c1, s1, c3, s3);
    if constexpr (kCornerLane) {
        KeepLast(o1, x1), KeepLast(o2, x2), KeepLast(o3, x3), KeepLast(o4, x4);
        KeepLast(o5, x5), KeepLast(o6, x6), KeepLast(o7, x7), KeepLast(o8, x8);
    }
    StoreReversed4(p8, o8);
    Store4(p3, o3);
    Store4(p4, o4);
    StoreReversed4(p7, o7);
    StoreReversed4(p6, o6);
    Store4(p1, o1);
    Store4(p2, o2);
    StoreReversed4(p5, o5);
}

// The general butterflies j = 1 .. h-1 of one group from a table (whose arrays have an
// unused entry at h as well), four at a time.
ANALYSIS_VECTOR_CLONES
void GroupKernel(double *x, Index q, Index h, const double *c1, const double *s1,
                 const double *c3, const double *s3)
{
    if (h < 8) {
        for (Index j = 1; j < h; ++j) Butterfly(x, q, j, c1[j], s1[j], c3[j], s3[j]);
        return;
    }
    for (Index j = 1; j + 3 < h; j += 4) Block4<false>(x, q, j, c1, s1, c3, s3);
    Block4<true>(x, q, h - 3, c1, s1, c3, s3);  // h - 3 .. h - 1, and the corner lane
}

// The general butterflies of one group, factors computed in the loop (no table).
void GroupDirect(double *x, Index q, Index L)
{
    ForEachTwiddle(L, [&](Index j, double c1, double s1, double c3, double s3) {
        Butterfly(x, q, j, c1, s1, c3, s3);
    });
}

// The stage of the group of length L > kLeaf at x.
void GroupStage(double *x, Index L, int log2L)
{
    const Index q = L / 4;
    const Index h = L / 8;
    Corners(x, q, L);
    Twiddles tw;
    if (StageTwiddles(log2L, &tw))
        GroupKernel(x, q, h, tw.c1, tw.s1, tw.c3, tw.s3);
    else
        GroupDirect(x, q, L);
}

template <class From>
void DepthFirst(const From &from, double *x, Index g, Index L, int log2L,
                const StaticTables &tables);

// The sub-transforms of length L at a and at b, depth first: the halves of both, the
// quarters of each (siblings, so again a pair), then the stage of each. With the leaves
// done there is nothing to pair, and one sub-transform after the other finds its elements
// still in the cache for its stage.
template <class From>
void DepthFirstPair(const From &from, double *x, Index a, Index b, Index L, int log2L,
                    const StaticTables &tables)
{
    if (L <= kLeaf) {
        if constexpr (!From::kLeavesDone) LeafPair(from, x, a, b, L, tables);
        return;
    }
    if constexpr (From::kLeavesDone) {
        DepthFirst(from, x, a, L, log2L, tables);
        DepthFirst(from, x, b, L, log2L, tables);
    } else {
        DepthFirstPair(from, x, a, b, L / 2, log2L - 1, tables);
        DepthFirstPair(from, x, a + L / 2, a + 3 * L / 4, L / 4, log2L - 2, tables);
        DepthFirstPair(from, x, b + L / 2, b + 3 * L / 4, L / 4, log2L - 2, tables);
        GroupStage(x + a, L, log2L);
        GroupStage(x + b, L, log2L);
    }
}

// The sub-transform of length L at g, depth first: its half, its two quarters as a pair,
// then its own stage.
template <class From>
void DepthFirst(const From &from, double *x, Index g, Index L, int log2L,
                const StaticTables &tables)
{
    if (L <= kLeaf) {
        if constexpr (!From::kLeavesDone) Leaf(from, x, g, L, tables);
        return;
    }
    DepthFirst(from, x, g, L / 2, log2L - 1, tables);
    DepthFirstPair(from, x, g + L / 2, g + 3 * L / 4, L / 4, log2L - 2, tables);
    GroupStage(x + g, L, log2L);
}

// Bit-reversal permutation in S x S tiles (S = 2^kBits), so that every cache line read or
// written is used whole. An index is split into a top part A and a bottom part B of t bits
// each and, for odd log2n, a middle bit M; reversing it gives (rev B, M, rev A). With A's
// top kBits bits and B's bottom kBits bits as the tile's rows and columns, a tile's
// elements come from S runs of S neighbours and go to S runs of S neighbours, the tile
// transposed.
constexpr int kMaxTiledLog2 = 30;

template <int kBits>
struct Tiling {
    static constexpr Index S = Index{1} << kBits;
    int t;    // bits of A and of B
    int m;    // 0 or 1 middle bit
    int u;    // t - kBits: bits of a tile's row offset (A's low bits) and column (B's top bits)
    Index U;  // 2^u
    static constexpr std::array<Index, S> kRevTile = [] {  // kBits-bit reversal
        std::array<Index, S> r{};
        for (Index i = 1; i < S; ++i) r[i] = (r[i >> 1] >> 1) | ((i & 1) << (kBits - 1));
        return r;
    }();
    std::uint32_t rev[1 << (kMaxTiledLog2 / 2 - kBits)];  // u-bit reversal

    explicit Tiling(int log2n) : t(log2n / 2), m(log2n % 2), u(t - kBits), U(Index{1} << u)
    {
        rev[0] = 0;
        for (Index i = 1; i < U; ++i)
            rev[i] = (rev[i >> 1] >> 1) | (static_cast<std::uint32_t>(i & 1) << (u - 1));
    }

    // Element (row, column) of tile (aLow, M, bHigh), in natural order.
    Index At(Index aLow, Index mid, Index bHigh, Index row, Index column) const
    {
        return ((((row << u) | aLow) << (t + m)) | (mid << t)) + (bHigh << kBits) + column;
    }
};

// The reordering runs the leaves as well. A tile of 32 x 32 writes rows of 32 neighbours,
// each the leaf (or the two quarter leaves of a 64-point group) that reads them next, so
// their butterflies run on the tile while it is in the cache rather than on a pass of
// their own over the block. Every leaf gets the inputs and operations it gets on the other
// paths.
constexpr int kLeafBits = 5;
static_assert(Index{1} << kLeafBits == kLeaf);
using LeafTiling = Tiling<kLeafBits>;
constexpr Index kTile = LeafTiling::S;
constexpr int kMinLeafTilingLog2 = 2 * kLeafBits;  // one tile

// The leaf kind of a 32-element block follows from the path to it from the top of the
// transform: a 0 bit enters a group's half, a 1 bit and the bit after it one of its
// quarters. The block is a 32-point leaf when its index's bits end on a whole step, and
// the two 16-point quarters of a 64-point group when they end inside one. Parse returns
// whether the bits [bits - 1 .. 0] of value, read from the top, end inside a step.
constexpr bool Parse(bool inside, Index value, int bits)
{
    for (int b = bits - 1; b >= 0; --b) inside = !inside && ((value >> b) & 1);
    return inside;
}

// Parse over a tile row's own kLeafBits bits, the top ones of its block's index.
constexpr std::array<bool, kTile> kRowParse = [] {
    std::array<bool, kTile> r{};
    for (Index row = 0; row < kTile; ++row) r[row] = Parse(false, row, kLeafBits);
    return r;
}();

// Leaf inputs from a tile read into the cache: element e of destination row rho of the
// tile written at base is tile[rev(e)][rev(rho)], as the reordering puts it there.
struct FromTile {
    static constexpr bool kContiguous = false;
    const double (*tile)[kTile];
    Index base;    // offset of the tile's row 0 in the transform
    int rowShift;  // log2 of the distance between its rows
    template <Index L>
    struct At {
        const double *column;
        Index e;
        double Get(Index i) const { return column[LeafTiling::kRevTile[e + i] * kTile]; }
    };
    template <Index L>
    At<L> Leaf(Index g) const
    {
        const Index d = g - base;
        return {&tile[0][LeafTiling::kRevTile[d >> rowShift]], d & (kTile - 1)};
    }
};

// The leaves of the 32 rows of tile (aLow, mid, bHigh), their inputs in buffer: whole leaves
// two at a time in vector lanes, quarter leaves as the pair of their row.
void LeavesOfTile(const LeafTiling &tl, double *x, const double (*buffer)[kTile], Index aLow,
                  Index mid, Index bHigh, const StaticTables &tables)
{
    const Index base = tl.At(aLow, mid, bHigh, 0, 0);
    const int rowShift = tl.u + tl.t + tl.m;
    const FromTile from{buffer, base, rowShift};
    const int restBits = 2 * tl.u + tl.m;
    const Index rest = (((aLow << tl.m) | mid) << tl.u) | bHigh;
    const bool endInside[2] = {Parse(false, rest, restBits), Parse(true, rest, restBits)};
    Index pending = -1;  // a whole leaf waiting for a partner
    for (Index row = 0; row < kTile; ++row) {
        const Index g = base + (row << rowShift);
        if (endInside[kRowParse[row]]) {
            LeafPair(from, x, g, g + kTile / 2, kTile / 2, tables);
        } else if (pending < 0) {
            pending = g;
        } else {
            LeafPair(from, x, pending, g, kTile, tables);
            pending = -1;
        }
    }
    if (pending >= 0) Leaf(from, x, pending, kTile, tables);
}

// The tile (aLow, mid, bHigh) and its mirror trade their elements, the leaves run on the
// way; a tile that is its own mirror is reordered within itself.
void SwapTileWithLeaves(const LeafTiling &tl, double *x, Index aLow, Index mid, Index bHigh,
                        const StaticTables &tables)
{
    const Index mirrorALow = tl.rev[bHigh];
    const Index mirrorBHigh = tl.rev[aLow];
    alignas(64) double tile[kTile][kTile], mirror[kTile][kTile];
    for (Index r = 0; r < kTile; ++r)
        std::memcpy(tile[r], x + tl.At(aLow, mid, bHigh, r, 0), sizeof tile[r]);
    const bool self = mirrorALow == aLow && mirrorBHigh == bHigh;
    if (!self) {
        for (Index r = 0; r < kTile; ++r)
            std::memcpy(mirror[r], x + tl.At(mirrorALow, mid, mirrorBHigh, r, 0),
                        sizeof mirror[r]);
    }
    LeavesOfTile(tl, x, tile, mirrorALow, mid, mirrorBHigh, tables);
    if (!self) LeavesOfTile(tl, x, mirror, aLow, mid, bHigh, tables);
}

// Tiles are taken in blocks of B x B, aLow = aFix + i U/B and bHigh = bBlock B + k for i, k
// < B, whose mirrors form the block (rev bBlock, rev aFix). A block and its mirror touch
// 2 B runs of B tiles' rows, a few hundred pages each used whole while it is mapped; tile
// after tile in plain order, every mirror row is on a page of its own.
constexpr int kBlockBits = 4;

struct TileBlocks {
    int bits;    // log2 B
    Index B;     // tiles a side
    Index step;  // U / B
    explicit TileBlocks(const LeafTiling &tl)
        : bits(kBlockBits < tl.u ? kBlockBits : tl.u), B(Index{1} << bits), step(tl.U / B)
    {
    }
};

// In place, with each block and its mirror once.
void ReverseOrderWithLeaves(double *x, int log2n, const StaticTables &tables)
{
    const LeafTiling tl(log2n);
    const TileBlocks bl(tl);
    for (Index mid = 0; mid < (Index{1} << tl.m); ++mid) {
        for (Index aFix = 0; aFix < bl.step; ++aFix) {
            for (Index bBlock = 0; bBlock < bl.step; ++bBlock) {
                const Index key = aFix * bl.step + bBlock;
                const Index mirrorKey = tl.rev[bBlock * bl.B] * bl.step + (tl.rev[aFix] >> bl.bits);
                if (key > mirrorKey) continue;  // done with its mirror
                for (Index i = 0; i < bl.B; ++i) {
                    const Index aLow = aFix + i * bl.step;
                    for (Index bHigh = bBlock * bl.B; bHigh < (bBlock + 1) * bl.B; ++bHigh) {
                        // In a block that is its own mirror, each pair of tiles once.
                        if (key == mirrorKey &&
                            aLow * tl.U + bHigh > tl.rev[bHigh] * tl.U + tl.rev[aLow])
                            continue;
                        SwapTileWithLeaves(tl, x, aLow, mid, bHigh, tables);
                    }
                }
            }
        }
    }
}

// From a source array to another.
void ReverseCopyWithLeaves(const double *source, double *destination, int log2n,
                           const StaticTables &tables)
{
    const LeafTiling tl(log2n);
    const TileBlocks bl(tl);
    for (Index mid = 0; mid < (Index{1} << tl.m); ++mid) {
        for (Index aFix = 0; aFix < bl.step; ++aFix) {
            for (Index bBlock = 0; bBlock < bl.step; ++bBlock) {
                for (Index i = 0; i < bl.B; ++i) {
                    const Index aLow = aFix + i * bl.step;
                    for (Index bHigh = bBlock * bl.B; bHigh < (bBlock + 1) * bl.B; ++bHigh) {
                        alignas(64) double tile[kTile][kTile];
                        for (Index r = 0; r < kTile; ++r)
                            std::memcpy(tile[r], source + tl.At(aLow, mid, bHigh, r, 0),
                                        sizeof tile[r]);
                        LeavesOfTile(tl, destination, tile, tl.rev[bHigh], mid, tl.rev[aLow],
                                     tables);
                    }
                }
            }
        }
    }
}

// Blocks up to this length are transformed into a copy on the stack (4 KiB), their leaves
// gathering the inputs from the array in bit-reversed order, and copied back: cheaper than
// reordering them in place first.
constexpr int kMaxCopiedLog2 = 9;
static_assert(kMaxCopiedLog2 + 1 == kMinLeafTilingLog2);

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

void TransformReordered(double *x, int log2n)
{
    DepthFirst(InPlace{x}, x, 0, Index{1} << log2n, log2n, Small());
}
#endif

// Up to 2^11, the block stays in the cache while leaves gather their inputs straight from
// the source; from there on, tiles that run the leaves read whole cache lines.
constexpr int kMaxGatherLog2 = 11;
static_assert(kMaxGatherLog2 >= kMinLeafTilingLog2 - 1);

void TransformFrom(const double *source, double *destination, int log2n)
{
    if (log2n <= kMaxGatherLog2) {
        DepthFirst(Gather{source, log2n}, destination, 0, Index{1} << log2n, log2n, Small());
        return;
    }
    ReverseCopyWithLeaves(source, destination, log2n, Small());
    DepthFirst(LeavesDone{}, destination, 0, Index{1} << log2n, log2n, Small());
}

}  // namespace analysis::internal

extern "C" int SpReFFT(double *x, int n, int log2n)
{
    // A count that is not 2^log2n has no transform; leave the array as it is rather than
    // index outside it.
    if (!MatchingSize(n, log2n)) return 0;
    if (log2n <= kMaxCopiedLog2) {
        alignas(64) double copy[Index{1} << kMaxCopiedLog2];
        DepthFirst(Gather{x, log2n}, copy, 0, Index{1} << log2n, log2n, Small());
        std::memcpy(x, copy, sizeof(double) * static_cast<std::size_t>(n));
        return 0;
    }
    ReverseOrderWithLeaves(x, log2n, Small());
    DepthFirst(LeavesDone{}, x, 0, Index{1} << log2n, log2n, Small());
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

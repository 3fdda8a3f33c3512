// The fast transform, compiled once per instruction set: included by fft.cpp (the
// baseline, with the plain evaluation that shares its butterflies) and by fft_avx2.cpp
// and fft_avx512.cpp, built with those instruction sets enabled. Everything here is in an
// unnamed namespace, so that each file has its own copy and no function compiled for a
// wider instruction set can stand in for the baseline's at link time; for the same reason
// the code uses no out-of-line function of the standard library other than memcpy and
// the cosine and sine, which are the same library calls in every copy.
//
// A copy's vector widths follow from what its flags enable (the compiler's predefined
// macros); what each lane computes does not: a lane only ever does one butterfly's scalar
// operations in their fixed order, and no operation is fused (the build forbids
// contraction and the copies are built without FMA), so every copy gives the same doubles.
#ifndef ANALYSIS_FFT_KERNEL_IMPL_H
#define ANALYSIS_FFT_KERNEL_IMPL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "analysis/fft_kernel.h"

namespace {

using analysis::fft::Index;
using analysis::fft::Twiddles;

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
// Fast path.

inline std::uint32_t ReverseBits(std::uint32_t i, int bits)
{
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (i & 1u);
        i >>= 1;
    }
    return r;
}

constexpr int Log2Of(Index L)
{
    int k = 0;
    while ((Index{1} << k) < L) ++k;
    return k;
}

// Sub-transforms of up to this length run as unrolled code on local values.
constexpr Index kLeaf = 32;

// Vectors whose lanes are separate sub-transforms of the same length (leaves of a tile,
// or siblings) or separate butterflies of one group. Vectors wider than 16 bytes only
// ever pass by reference, so that no function has a calling convention that depends on
// the instruction set it was built for.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

// Leaves run this many side by side in the lanes of a vector, the general butterflies of
// a group this many at a time.
#if defined(__AVX512F__)
constexpr int kLeafLanes = 8;
using GroupVector = V8;
#elif defined(__AVX2__)
constexpr int kLeafLanes = 4;
using GroupVector = V4;
#else
constexpr int kLeafLanes = 2;
using GroupVector = V2;  // four lanes, lowered to pairs, went through memory to be reversed
#endif

template <int W>
struct LaneVector;
template <>
struct LaneVector<2> {
    using T = V2;
};
template <>
struct LaneVector<4> {
    using T = V4;
};
template <>
struct LaneVector<8> {
    using T = V8;
};
using LeafVector = LaneVector<kLeafLanes>::T;

// The leaves work on a local array whose indices are all known at compile time, so that
// the compiler can keep the whole sub-transform in registers; T is double or a vector.
template <class T, Index O, Index L, Index... J>
[[gnu::always_inline]] inline void GeneralAt(T *v, const Twiddles &tw,
                                             std::integer_sequence<Index, J...>)
{
    (Butterfly(v + O, L / 4, J + 1, tw.c1[J + 1], tw.s1[J + 1], tw.c3[J + 1], tw.s3[J + 1]), ...);
}

// All butterflies of the sub-transform of length L at v[O]: its first half, its two
// quarters, then its own stage. small is indexed by log2 of the stage's length.
template <class T, Index O, Index L>
[[gnu::always_inline]] inline void NodeAt(T *v, const Twiddles *small)
{
    if constexpr (L == 2) {
        PairButterfly(v[O], v[O + 1]);
    } else if constexpr (L >= 4) {
        NodeAt<T, O, L / 2>(v, small);
        NodeAt<T, O + L / 2, L / 4>(v, small);
        NodeAt<T, O + 3 * L / 4, L / 4>(v, small);
        Corners(v + O, L / 4, L);
        if constexpr (L >= 16)
            GeneralAt<T, O, L>(v, small[Log2Of(L)], std::make_integer_sequence<Index, L / 8 - 1>{});
    }
}

// A table of N entries computed at compile time; a plain array, not a library type.
template <class E, Index N>
struct Table {
    E at[N];
    constexpr E operator[](Index i) const { return at[i]; }
};

// rev(i) over the low bits of a leaf's index, for i = 0 .. L-1, at compile time.
template <Index L>
struct LeafOrder {
    static constexpr int kBits = Log2Of(L);
    static constexpr Table<Index, L> kRev = [] {
        Table<Index, L> r{};
        for (Index i = 0; i < L; ++i)
            for (int b = 0; b < kBits; ++b) r.at[i] = (r.at[i] << 1) | ((i >> b) & 1);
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
                                           const Twiddles *small,
                                           std::integer_sequence<Index, I...>)
{
    const auto in = from.template Leaf<L>(g);
    double v[L];
    ((v[I] = in.Get(I)), ...);
    NodeAt<double, 0, L>(v, small);
    ((x[g + I] = v[I]), ...);
}

template <class T>
[[gnu::always_inline]] inline void LoadV(T &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}

template <class T>
[[gnu::always_inline]] inline void StoreV(double *p, const T &v)
{
    std::memcpy(p, &v, sizeof v);
}

// Elements 2P and 2P + 1 of two leaves, as (a, b) lane pairs, from runs of two neighbours.
template <Index P>
[[gnu::always_inline]] inline void LoadTwoPairs(V2 *v, const double *a, const double *b)
{
    V2 ra, rb;
    LoadV(ra, a + 2 * P), LoadV(rb, b + 2 * P);
    v[2 * P] = __builtin_shufflevector(ra, rb, 0, 2);
    v[2 * P + 1] = __builtin_shufflevector(ra, rb, 1, 3);
}

// Elements i .. i + W - 1 of W leaves side by side (lane k of v[m] is element i + m of
// leaf k) back to runs of W neighbours, at out[k] + i for leaf k: a W x W transposition.
[[gnu::always_inline]] inline void StoreTransposed(const V2 *v, double *const *out, Index i)
{
    StoreV(out[0] + i, V2(__builtin_shufflevector(v[0], v[1], 0, 2)));
    StoreV(out[1] + i, V2(__builtin_shufflevector(v[0], v[1], 1, 3)));
}

[[gnu::always_inline]] inline void StoreTransposed(const V4 *v, double *const *out, Index i)
{
    const V4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);  // a0 b0 a2 b2
    const V4 t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);  // a1 b1 a3 b3
    const V4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);  // c0 d0 c2 d2
    const V4 t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);  // c1 d1 c3 d3
    const V4 r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    const V4 r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    const V4 r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    const V4 r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    StoreV(out[0] + i, r0);
    StoreV(out[1] + i, r1);
    StoreV(out[2] + i, r2);
    StoreV(out[3] + i, r3);
}

[[gnu::always_inline]] inline void StoreTransposed(const V8 *v, double *const *out, Index i)
{
    V8 t[8], u[8];
    for (int m = 0; m < 8; m += 2) {
        t[m] = __builtin_shufflevector(v[m], v[m + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[m + 1] = __builtin_shufflevector(v[m], v[m + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int m = 0; m < 8; m += 4) {
        u[m] = __builtin_shufflevector(t[m], t[m + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[m + 1] = __builtin_shufflevector(t[m + 1], t[m + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[m + 2] = __builtin_shufflevector(t[m], t[m + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[m + 3] = __builtin_shufflevector(t[m + 1], t[m + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        const V8 low = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const V8 high = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        StoreV(out[k] + i, low);
        StoreV(out[k + 4] + i, high);
    }
}

template <Index L, class From, Index... P>
[[gnu::always_inline]] inline void LeafPairSeq(const From &from, double *x, Index a, Index b,
                                               const Twiddles *small,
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
    NodeAt<V2, 0, L>(v, small);
    double *const out[2] = {x + a, x + b};
    (StoreTransposed(v + 2 * P, out, 2 * P), ...);
}

template <class From>
void Leaf(const From &from, double *x, Index g, Index L, const Twiddles *small)
{
    switch (L) {
    case 32: LeafSeq<32>(from, x, g, small, std::make_integer_sequence<Index, 32>{}); break;
    case 16: LeafSeq<16>(from, x, g, small, std::make_integer_sequence<Index, 16>{}); break;
    case 8: LeafSeq<8>(from, x, g, small, std::make_integer_sequence<Index, 8>{}); break;
    case 4: LeafSeq<4>(from, x, g, small, std::make_integer_sequence<Index, 4>{}); break;
    case 2: LeafSeq<2>(from, x, g, small, std::make_integer_sequence<Index, 2>{}); break;
    default: break;
    }
}

template <class From>
void LeafPair(const From &from, double *x, Index a, Index b, Index L, const Twiddles *small)
{
    switch (L) {
    case 32: LeafPairSeq<32>(from, x, a, b, small, std::make_integer_sequence<Index, 16>{}); break;
    case 16: LeafPairSeq<16>(from, x, a, b, small, std::make_integer_sequence<Index, 8>{}); break;
    case 8: LeafPairSeq<8>(from, x, a, b, small, std::make_integer_sequence<Index, 4>{}); break;
    case 4: LeafPairSeq<4>(from, x, a, b, small, std::make_integer_sequence<Index, 2>{}); break;
    case 2: LeafPairSeq<2>(from, x, a, b, small, std::make_integer_sequence<Index, 1>{}); break;
    default: break;
    }
}

[[gnu::always_inline]] inline void Reverse(V2 &v) { v = __builtin_shufflevector(v, v, 1, 0); }
[[gnu::always_inline]] inline void Reverse(V4 &v) { v = __builtin_shufflevector(v, v, 3, 2, 1, 0); }
[[gnu::always_inline]] inline void Reverse(V8 &v)
{
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// All lanes but the last of o, the last of loaded.
[[gnu::always_inline]] inline void KeepLast(V2 &o, const V2 &loaded)
{
    o = __builtin_shufflevector(o, loaded, 0, 3);
}
[[gnu::always_inline]] inline void KeepLast(V4 &o, const V4 &loaded)
{
    o = __builtin_shufflevector(o, loaded, 0, 1, 2, 7);
}
[[gnu::always_inline]] inline void KeepLast(V8 &o, const V8 &loaded)
{
    o = __builtin_shufflevector(o, loaded, 0, 1, 2, 3, 4, 5, 6, 15);
}

template <class T>
[[gnu::always_inline]] inline void LoadReversed(T &v, const double *p)
{
    LoadV(v, p);
    Reverse(v);
}

template <class T>
[[gnu::always_inline]] inline void StoreReversed(double *p, const T &v)
{
    T r = v;
    Reverse(r);
    StoreV(p, r);
}

// Butterflies j .. j + W - 1 of the group at x: the lanes of a vector are W butterflies,
// each doing exactly its scalar operations. i1 .. i4 run up from j and i5 .. i8 down from
// q - j, so the latter are loaded and stored reversed. With kCornerLane the last lane is
// j = h, the corner butterfly, which has its own operations: that lane's elements are
// written back as they were loaded.
template <class T, bool kCornerLane>
[[gnu::always_inline]] inline void Block(double *x, Index q, Index j, const double *tc1,
                                         const double *ts1, const double *tc3, const double *ts3)
{
    constexpr Index W = sizeof(T) / sizeof(double);
    double *p1 = x + j, *p2 = p1 + q, *p3 = p2 + q, *p4 = p3 + q;
    double *p5 = x + q - j - (W - 1), *p6 = p5 + q, *p7 = p6 + q, *p8 = p7 + q;
    T x1, x2, x3, x4, x5, x6, x7, x8, c1, s1, c3, s3;
    LoadV(x1, p1), LoadV(x2, p2), LoadV(x3, p3), LoadV(x4, p4);
    LoadReversed(x5, p5), LoadReversed(x6, p6), LoadReversed(x7, p7), LoadReversed(x8, p8);
    LoadV(c1, tc1 + j), LoadV(s1, ts1 + j), LoadV(c3, tc3 + j), LoadV(s3, ts3 + j);
    T o1 = x1, o2 = x2, o3 = x3, o4 = x4, o5 = x5, o6 = x6, o7 = x7, o8 = x8;
    ButterflyOn(o1, o2, o3, o4, o5, o6, o7, o8, c1, s1, c3, s3);
    if constexpr (kCornerLane) {
        KeepLast(o1, x1), KeepLast(o2, x2), KeepLast(o3, x3), KeepLast(o4, x4);
        KeepLast(o5, x5), KeepLast(o6, x6), KeepLast(o7, x7), KeepLast(o8, x8);
    }
    StoreReversed(p8, o8);
    StoreV(p3, o3);
    StoreV(p4, o4);
    StoreReversed(p7, o7);
    StoreReversed(p6, o6);
    StoreV(p1, o1);
    StoreV(p2, o2);
    StoreReversed(p5, o5);
}

// The general butterflies j = 1 .. h-1 of one group from a table (whose arrays have an
// unused entry at h as well), W at a time; h is a power of two.
[[gnu::always_inline]] inline void GroupKernel(double *x, Index q, Index h, const double *c1,
                                               const double *s1, const double *c3,
                                               const double *s3)
{
    constexpr Index W = sizeof(GroupVector) / sizeof(double);
    if (h < W) {
        for (Index j = 1; j < h; ++j) Butterfly(x, q, j, c1[j], s1[j], c3[j], s3[j]);
        return;
    }
    for (Index j = 1; j + W - 1 < h; j += W) Block<GroupVector, false>(x, q, j, c1, s1, c3, s3);
    // h - W + 1 .. h - 1, and the corner lane
    Block<GroupVector, true>(x, q, h - W + 1, c1, s1, c3, s3);
}

// The general butterflies of one group, factors computed in the loop (no table).
void GroupDirect(double *x, Index q, Index L)
{
    ForEachTwiddle(L, [&](Index j, double c1, double s1, double c3, double s3) {
        Butterfly(x, q, j, c1, s1, c3, s3);
    });
}

// The stage of the group of length L > kLeaf at x.
void GroupStage(double *x, Index L, int log2L, const Twiddles *small)
{
    const Index q = L / 4;
    const Index h = L / 8;
    Corners(x, q, L);
    Twiddles tw;
    if (log2L <= analysis::fft::kStaticLog2)
        GroupKernel(x, q, h, small[log2L].c1, small[log2L].s1, small[log2L].c3, small[log2L].s3);
    else if (analysis::fft::StageTwiddles(log2L, &tw))
        GroupKernel(x, q, h, tw.c1, tw.s1, tw.c3, tw.s3);
    else
        GroupDirect(x, q, L);
}

template <class From>
void DepthFirst(const From &from, double *x, Index g, Index L, int log2L, const Twiddles *small);

// The sub-transforms of length L at a and at b, depth first: the halves of both, the
// quarters of each (siblings, so again a pair), then the stage of each. With the leaves
// done there is nothing to pair, and one sub-transform after the other finds its elements
// still in the cache for its stage.
template <class From>
void DepthFirstPair(const From &from, double *x, Index a, Index b, Index L, int log2L,
                    const Twiddles *small)
{
    if (L <= kLeaf) {
        if constexpr (!From::kLeavesDone) LeafPair(from, x, a, b, L, small);
        return;
    }
    if constexpr (From::kLeavesDone) {
        DepthFirst(from, x, a, L, log2L, small);
        DepthFirst(from, x, b, L, log2L, small);
    } else {
        DepthFirstPair(from, x, a, b, L / 2, log2L - 1, small);
        DepthFirstPair(from, x, a + L / 2, a + 3 * L / 4, L / 4, log2L - 2, small);
        DepthFirstPair(from, x, b + L / 2, b + 3 * L / 4, L / 4, log2L - 2, small);
        GroupStage(x + a, L, log2L, small);
        GroupStage(x + b, L, log2L, small);
    }
}

// The sub-transform of length L at g, depth first: its half, its two quarters as a pair,
// then its own stage.
template <class From>
void DepthFirst(const From &from, double *x, Index g, Index L, int log2L, const Twiddles *small)
{
    if (L <= kLeaf) {
        if constexpr (!From::kLeavesDone) Leaf(from, x, g, L, small);
        return;
    }
    DepthFirst(from, x, g, L / 2, log2L - 1, small);
    DepthFirstPair(from, x, g + L / 2, g + 3 * L / 4, L / 4, log2L - 2, small);
    GroupStage(x + g, L, log2L, small);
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
    static constexpr Table<Index, S> kRevTile = [] {  // kBits-bit reversal
        Table<Index, S> r{};
        for (Index i = 1; i < S; ++i) r.at[i] = (r.at[i >> 1] >> 1) | ((i & 1) << (kBits - 1));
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
    // log2 of the distance between a tile's rows.
    int RowShift() const { return u + t + m; }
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
constexpr Table<bool, kTile> kRowParse = [] {
    Table<bool, kTile> r{};
    for (Index row = 0; row < kTile; ++row) r.at[row] = Parse(false, row, kLeafBits);
    return r;
}();

// A tile's elements where the leaves read them: (row, column) at p[row * stride + column],
// in a copy (stride kTile) or where the reordering would take them from.
struct TileView {
    const double *p;
    Index stride;
};

// Leaf inputs from a tile: element e of destination row rho of the tile written at base
// is tile(rev(e), rev(rho)), as the reordering puts it there.
struct FromTile {
    static constexpr bool kContiguous = false;
    TileView tile;
    Index base;    // offset of the tile's row 0 in the transform
    int rowShift;  // log2 of the distance between its rows
    template <Index L>
    struct At {
        const double *column;
        Index stride, e;
        double Get(Index i) const { return column[LeafTiling::kRevTile[e + i] * stride]; }
    };
    template <Index L>
    At<L> Leaf(Index g) const
    {
        const Index d = g - base;
        return {tile.p + LeafTiling::kRevTile[d >> rowShift], tile.stride, d & (kTile - 1)};
    }
};

// The leaves of the rows rev(c0) .. rev(c0 + W - 1) of a tile, all of length L and
// starting at element e of their rows, side by side in the lanes of T: element i of every
// lane is one load of the tile's row rev(e + i), columns c0 .. c0 + W - 1. Lane k's
// outputs go to out[k].
template <class T, Index L, Index... I>
[[gnu::always_inline]] inline void ColumnLeavesSeq(const double *column, Index stride, Index e,
                                                   double *const *out, const Twiddles *small,
                                                   std::integer_sequence<Index, I...>)
{
    constexpr Index W = sizeof(T) / sizeof(double);
    T v[L];
    (LoadV(v[I], column + LeafTiling::kRevTile[e + I] * stride), ...);
    NodeAt<T, 0, L>(v, small);
    for (Index i = 0; i < L; i += W) StoreTransposed(v + i, out, i);
}

// The leaves of the 32 rows of tile (aLow, mid, bHigh), their inputs in tile. Rows whose
// columns neighbour one another run kLeafLanes at a time, whole leaves or quarter leaves;
// a run of columns whose rows differ in kind goes row by row, whole leaves in pairs.
void LeavesOfTile(const LeafTiling &tl, double *x, TileView tile, Index aLow, Index mid,
                  Index bHigh, const Twiddles *small)
{
    constexpr Index W = kLeafLanes;
    using T = LeafVector;
    const Index base = tl.At(aLow, mid, bHigh, 0, 0);
    const int rowShift = tl.RowShift();
    const FromTile from{tile, base, rowShift};
    const int restBits = 2 * tl.u + tl.m;
    const Index rest = (((aLow << tl.m) | mid) << tl.u) | bHigh;
    const bool endInside[2] = {Parse(false, rest, restBits), Parse(true, rest, restBits)};
    for (Index c0 = 0; c0 < kTile; c0 += W) {
        bool quarters[W];
        double *out[W];
        bool same = true;
        for (Index k = 0; k < W; ++k) {
            const Index row = LeafTiling::kRevTile[c0 + k];
            quarters[k] = endInside[kRowParse[row]];
            out[k] = x + base + (row << rowShift);
            same = same && quarters[k] == quarters[0];
        }
        const double *column = tile.p + c0;
        if (same && quarters[0]) {
            ColumnLeavesSeq<T, 16>(column, tile.stride, 0, out, small,
                                   std::make_integer_sequence<Index, 16>{});
            for (Index k = 0; k < W; ++k) out[k] += kTile / 2;
            ColumnLeavesSeq<T, 16>(column, tile.stride, kTile / 2, out, small,
                                   std::make_integer_sequence<Index, 16>{});
        } else if (same) {
            ColumnLeavesSeq<T, 32>(column, tile.stride, 0, out, small,
                                   std::make_integer_sequence<Index, 32>{});
        } else {
            Index pending = -1;  // a whole leaf waiting for a partner
            for (Index k = 0; k < W; ++k) {
                const Index g = out[k] - x;
                if (quarters[k]) {
                    LeafPair(from, x, g, g + kTile / 2, kTile / 2, small);
                } else if (pending < 0) {
                    pending = g;
                } else {
                    LeafPair(from, x, pending, g, kTile, small);
                    pending = -1;
                }
            }
            if (pending >= 0) Leaf(from, x, pending, kTile, small);
        }
    }
}

// The tile (aLow, mid, bHigh) and its mirror trade their elements, the leaves run on the
// way; a tile that is its own mirror is reordered within itself.
void SwapTileWithLeaves(const LeafTiling &tl, double *x, Index aLow, Index mid, Index bHigh,
                        const Twiddles *small)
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
    LeavesOfTile(tl, x, {tile[0], kTile}, mirrorALow, mid, mirrorBHigh, small);
    if (!self) LeavesOfTile(tl, x, {mirror[0], kTile}, aLow, mid, bHigh, small);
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
void ReverseOrderWithLeaves(double *x, int log2n, const Twiddles *small)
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
                        SwapTileWithLeaves(tl, x, aLow, mid, bHigh, small);
                    }
                }
            }
        }
    }
}

// From a source array to another. The leaves read a tile where it lies in the source, its
// rows a power of two apart, rather than from a copy.
void ReverseCopyWithLeaves(const double *source, double *destination, int log2n,
                           const Twiddles *small)
{
    const LeafTiling tl(log2n);
    const TileBlocks bl(tl);
    const Index stride = Index{1} << tl.RowShift();
    for (Index mid = 0; mid < (Index{1} << tl.m); ++mid) {
        for (Index aFix = 0; aFix < bl.step; ++aFix) {
            for (Index bBlock = 0; bBlock < bl.step; ++bBlock) {
                for (Index i = 0; i < bl.B; ++i) {
                    const Index aLow = aFix + i * bl.step;
                    for (Index bHigh = bBlock * bl.B; bHigh < (bBlock + 1) * bl.B; ++bHigh) {
                        const TileView tile{source + tl.At(aLow, mid, bHigh, 0, 0), stride};
                        LeavesOfTile(tl, destination, tile, tl.rev[bHigh], mid, tl.rev[aLow],
                                     small);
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

// ---------------------------------------------------------------------------------------
// The entry points of this copy; log2n is 1 .. 30.

void Transform(double *x, int log2n)
{
    const Twiddles *small = analysis::fft::SmallTwiddles();
    if (log2n <= kMaxCopiedLog2) {
        alignas(64) double copy[Index{1} << kMaxCopiedLog2];
        DepthFirst(Gather{x, log2n}, copy, 0, Index{1} << log2n, log2n, small);
        std::memcpy(x, copy, sizeof(double) * static_cast<std::size_t>(Index{1} << log2n));
        return;
    }
    ReverseOrderWithLeaves(x, log2n, small);
    DepthFirst(LeavesDone{}, x, 0, Index{1} << log2n, log2n, small);
}

void TransformFrom(const double *source, double *destination, int log2n)
{
    const Twiddles *small = analysis::fft::SmallTwiddles();
    if (log2n < kMinLeafTilingLog2) {
        DepthFirst(Gather{source, log2n}, destination, 0, Index{1} << log2n, log2n, small);
        return;
    }
    ReverseCopyWithLeaves(source, destination, log2n, small);
    DepthFirst(LeavesDone{}, destination, 0, Index{1} << log2n, log2n, small);
}

#ifdef ANALYSIS_TESTING
void TransformReordered(double *x, int log2n)
{
    DepthFirst(InPlace{x}, x, 0, Index{1} << log2n, log2n, analysis::fft::SmallTwiddles());
}
#endif

// The table of this copy's entry points.
constexpr analysis::fft::Kernel ThisKernel(const char *name)
{
#ifdef ANALYSIS_TESTING
    return {name, Transform, TransformFrom, TransformReordered};
#else
    return {name, Transform, TransformFrom, nullptr};
#endif
}

}  // namespace

#endif

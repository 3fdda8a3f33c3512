// Periodic data windows applied in place, and ScaledWindow.
//
// Every weight is evaluated exactly as the plain loop does it (running angle by repeated
// addition, fixed operation order, a stored factor for element 0), so the weights of a
// block size can be kept and reused: a cached call gives the very same doubles as the
// plain one, only without one cosine per pair of elements.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

enum class Shape { Hann, Hamming, Blackman, ExactBlackman, BlackmanHarris3, FlatTop, CosineSum };

// c0 - c1 cos(theta) + c2 cos^2(theta), the three-term windows a0 - a1 cos + a2 cos 2phi
// rewritten with c0 = a0 - a2, c1 = a1, c2 = 2 a2; e0 is the window's value at phi = 0.
struct ThreeTerm {
    double c0, c1, c2, e0;
};
constexpr ThreeTerm kBlackman{0.33999999999999997, 0.5, 0.16, -1.3877787807814457e-17};
constexpr ThreeTerm kExactBlackman{0.3497420464316423, 0.4965606190885641,
                                   0.15369733447979364, 0.006878761822871883};
constexpr ThreeTerm kBlackmanHarris3{0.34401, 0.49755, 0.15844, 0.004900000000000002};
constexpr ThreeTerm kFlatTop{0.08302489390000001, 0.5208971735, 0.3960779326,
                             -0.041794346999999954};

constexpr double kHammingElementZero = 0.08;

constexpr double kBlackmanHarris4[] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr double kBlackmanHarris7[] = {
    0.27105140069342415,  0.43329793923448606,    0.21812299954311062,  0.0659254463880309,
    0.010811742098372268, 0.0007765848252250934, 1.3887217350903198e-05};

double ThreeTermWeight(const ThreeTerm &t, double theta)
{
    const double c = std::cos(theta);
    return (t.c0 - t.c1 * c) + (t.c2 * c) * c;
}

// a[0] - a[1] cos(theta) + a[2] cos(2 theta) - ...; the k-th angle is theta added k times.
double CosineSumWeight(const double *a, int m, double theta)
{
    double w = a[0];
    double psi = theta;
    for (int k = 1; k < m; ++k) {
        const double t = std::cos(psi) * a[k];
        w = (k & 1) ? w - t : w + t;
        psi = psi + theta;
    }
    return w;
}

double Weight(Shape shape, const double *a, int m, double theta)
{
    switch (shape) {
    case Shape::Hann: {
        const double s = std::sin(theta);
        return s * s;
    }
    case Shape::Hamming: return 0.54 - std::cos(theta) * 0.46;
    case Shape::Blackman: return ThreeTermWeight(kBlackman, theta);
    case Shape::ExactBlackman: return ThreeTermWeight(kExactBlackman, theta);
    case Shape::BlackmanHarris3: return ThreeTermWeight(kBlackmanHarris3, theta);
    case Shape::FlatTop: return ThreeTermWeight(kFlatTop, theta);
    case Shape::CosineSum: return CosineSumWeight(a, m, theta);
    }
    return 1.0;
}

double ElementZeroFactor(Shape shape, const double *a, int m)
{
    switch (shape) {
    case Shape::Hann: return 0.0;
    case Shape::Hamming: return kHammingElementZero;
    case Shape::Blackman: return kBlackman.e0;
    case Shape::ExactBlackman: return kExactBlackman.e0;
    case Shape::BlackmanHarris3: return kBlackmanHarris3.e0;
    case Shape::FlatTop: return kFlatTop.e0;
    case Shape::CosineSum: {
        double e0 = a[0];
        for (int k = 1; k < m; ++k) e0 = (k & 1) ? e0 - a[k] : e0 + a[k];
        return e0;
    }
    }
    return 1.0;
}

// Weight at phi = pi of a cosine sum; the fixed windows leave the middle element alone.
double CosineSumMiddle(const double *a, int m)
{
    double sum = a[0];
    for (int k = 1; k < m; ++k) sum = sum + a[k];
    return sum;
}

double PeriodAngle(Shape shape) { return shape == Shape::Hann ? kPi : kTwoPi; }

// The plain evaluation: one weight per symmetric pair, computed in the loop.
void ApplyDirect(Shape shape, double *x, int n, const double *a, int m)
{
    x[0] = x[0] * ElementZeroFactor(shape, a, m);
    const double step = PeriodAngle(shape) / n;
    double theta = step;
    const int h = (n - 1) / 2;
    for (int i = 1; i <= h; ++i) {
        const double w = Weight(shape, a, m, theta);
        x[i] = x[i] * w;
        x[n - i] = x[n - i] * w;
        theta = theta + step;
    }
    if (shape == Shape::CosineSum && n % 2 == 0) x[n / 2] = x[n / 2] * CosineSumMiddle(a, m);
}

// Weights of elements 1 .. h of an n-element block, by the loop of ApplyDirect.
struct WeightTable {
    Shape shape;
    int n;
    std::vector<double> coefficients;  // of a cosine sum, compared bit for bit
    std::vector<double> w;             // w[i - 1] weights elements i and n - i
};

bool SameKey(const WeightTable &t, Shape shape, int n, const double *a, int m)
{
    if (t.shape != shape || t.n != n) return false;
    if (shape != Shape::CosineSum) return true;
    return t.coefficients.size() == static_cast<std::size_t>(m) &&
           std::memcmp(t.coefficients.data(), a, sizeof(double) * static_cast<std::size_t>(m)) == 0;
}

// Recently used weight tables, the most recent last, within a memory budget. Tables are
// shared and immutable, so a table evicted while another thread applies it stays valid.
class WeightCache {
public:
    static constexpr std::size_t kBudgetBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxTables = 32;

    // May throw std::bad_alloc; the caller then takes the plain path.
    std::shared_ptr<const WeightTable> Get(Shape shape, int n, const double *a, int m)
    {
        {
            std::lock_guard lock(mutex_);
            for (auto it = tables_.begin(); it != tables_.end(); ++it) {
                if (!SameKey(**it, shape, n, a, m)) continue;
                auto found = *it;
                tables_.erase(it);
                tables_.push_back(found);
                return found;
            }
        }
        const int h = (n - 1) / 2;
        const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(h);
        if (bytes > kBudgetBytes / 2) return nullptr;

        auto table = std::make_shared<WeightTable>();
        table->shape = shape;
        table->n = n;
        if (shape == Shape::CosineSum) table->coefficients.assign(a, a + m);
        table->w.resize(static_cast<std::size_t>(h));
        const double step = PeriodAngle(shape) / n;
        double theta = step;
        for (int i = 1; i <= h; ++i) {
            table->w[static_cast<std::size_t>(i - 1)] = Weight(shape, a, m, theta);
            theta = theta + step;
        }

        std::lock_guard lock(mutex_);
        // Another thread may have built the same table meanwhile; keep one of them.
        for (const auto &other : tables_)
            if (SameKey(*other, shape, n, a, m)) return other;
        tables_.push_back(table);
        bytes_ += bytes;
        while (bytes_ > kBudgetBytes || tables_.size() > kMaxTables) {
            bytes_ -= sizeof(double) * tables_.front()->w.size();
            tables_.erase(tables_.begin());
        }
        return table;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<const WeightTable>> tables_;
    std::size_t bytes_ = 0;
};

WeightCache &Cache()
{
    static WeightCache cache;
    return cache;
}

// Multiplies x by the window and then, when scale is given, by *scale: the same two
// roundings per element as windowing followed by a separate scaling pass.
void Apply(Shape shape, double *x, int n, const double *a, int m, const double *scale)
{
    const int h = (n - 1) / 2;
    std::shared_ptr<const WeightTable> table;
    if (h > 0) {
        try {
            table = Cache().Get(shape, n, a, m);
        } catch (...) {
            table.reset();  // no memory for a table: evaluate the weights in the loop
        }
    }
    if (h > 0 && !table) {
        ApplyDirect(shape, x, n, a, m);
        if (scale)
            for (int i = 0; i < n; ++i) x[i] = x[i] * *scale;
        return;
    }

    const double e0 = ElementZeroFactor(shape, a, m);
    const bool middle = n % 2 == 0 && n >= 2;
    const double middleWeight = shape == Shape::CosineSum ? CosineSumMiddle(a, m) : 1.0;
    const double *w = h > 0 ? table->w.data() : nullptr;
    if (scale) {
        const double s = *scale;
        x[0] = (x[0] * e0) * s;
        for (int i = 1; i <= h; ++i) x[i] = (x[i] * w[i - 1]) * s;
        for (int i = 1; i <= h; ++i) x[n - i] = (x[n - i] * w[i - 1]) * s;
        if (middle) {
            if (shape == Shape::CosineSum) x[n / 2] = x[n / 2] * middleWeight;
            x[n / 2] = x[n / 2] * s;
        }
    } else {
        x[0] = x[0] * e0;
        for (int i = 1; i <= h; ++i) x[i] = x[i] * w[i - 1];
        for (int i = 1; i <= h; ++i) x[n - i] = x[n - i] * w[i - 1];
        if (middle && shape == Shape::CosineSum) x[n / 2] = x[n / 2] * middleWeight;
    }
}

struct WindowRow {
    bool windowed;
    Shape shape;
    const double *a;
    int m;
    WindowConstants constants;
};

// enbw and coherentGain are stored values of each window, never derived from its
// coefficients; unknown codes apply no window.
WindowRow Row(int windowType)
{
    switch (windowType) {
    case WINDOW_HANN: return {true, Shape::Hann, nullptr, 0, {1.5, 0.5}};
    case WINDOW_HAMMING: return {true, Shape::Hamming, nullptr, 0, {1.36, 0.54}};
    case WINDOW_BLACKMAN_HARRIS_3:
        return {true, Shape::BlackmanHarris3, nullptr, 0, {1.708538, 0.42323}};
    case WINDOW_EXACT_BLACKMAN:
        return {true, Shape::ExactBlackman, nullptr, 0, {1.693699, 0.42659071367}};
    case WINDOW_BLACKMAN: return {true, Shape::Blackman, nullptr, 0, {1.726757, 0.42}};
    case WINDOW_FLAT_TOP: return {true, Shape::FlatTop, nullptr, 0, {2.965606, 0.28106388}};
    case WINDOW_BLACKMAN_HARRIS_4:
        return {true, Shape::CosineSum, kBlackmanHarris4, 4, {2.004353, 0.35875}};
    case WINDOW_BLACKMAN_HARRIS_7:
        return {true, Shape::CosineSum, kBlackmanHarris7, 7,
                {2.631905, 0.27105140069342415}};
    default: return {false, Shape::Hann, nullptr, 0, {1.0, 1.0}};
    }
}

}  // namespace

extern "C" {

int HanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::Hann, x, n, nullptr, 0, nullptr);
    return 0;
}

int HamWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::Hamming, x, n, nullptr, 0, nullptr);
    return 0;
}

int BkmanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::Blackman, x, n, nullptr, 0, nullptr);
    return 0;
}

int ExBkmanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::ExactBlackman, x, n, nullptr, 0, nullptr);
    return 0;
}

int BlkHarrisWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::BlackmanHarris3, x, n, nullptr, 0, nullptr);
    return 0;
}

int FlatTopWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::FlatTop, x, n, nullptr, 0, nullptr);
    return 0;
}

int GenCosWin(double *x, int n, const double *a, int m)
{
    if (n < 1 || m < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    Apply(Shape::CosineSum, x, n, a, m, nullptr);
    return 0;
}

int ScaledWindow(double *x, int n, int windowType, WindowConstants *windowConstants)
{
    if (n < 0) return ANALYSIS_ERR_COUNT_NEGATIVE;
    const WindowRow row = Row(windowType);
    *windowConstants = row.constants;
    // Without a window the scale is exactly 1.0 and the block keeps its values as they are.
    if (row.windowed && n >= 1) {
        const double scale = 1.0 / row.constants.coherentGain;
        Apply(row.shape, x, n, row.a, row.m, &scale);
    }
    return 0;
}

}  // extern "C"

#ifdef ANALYSIS_TESTING
namespace analysis::reference {

int HanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::Hann, x, n, nullptr, 0);
    return 0;
}

int HamWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::Hamming, x, n, nullptr, 0);
    return 0;
}

int BkmanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::Blackman, x, n, nullptr, 0);
    return 0;
}

int ExBkmanWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::ExactBlackman, x, n, nullptr, 0);
    return 0;
}

int BlkHarrisWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::BlackmanHarris3, x, n, nullptr, 0);
    return 0;
}

int FlatTopWin(double *x, int n)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::FlatTop, x, n, nullptr, 0);
    return 0;
}

int GenCosWin(double *x, int n, const double *a, int m)
{
    if (n < 1 || m < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    ApplyDirect(Shape::CosineSum, x, n, a, m);
    return 0;
}

int ScaledWindow(double *x, int n, int windowType, WindowConstants *windowConstants)
{
    if (n < 0) return ANALYSIS_ERR_COUNT_NEGATIVE;
    // The coefficient sets are built afresh for each call.
    const double set7[] = {0.35875, 0.48829, 0.14128, 0.01168};
    const double set8[] = {0.27105140069342415,  0.43329793923448606,   0.21812299954311062,
                           0.0659254463880309,   0.010811742098372268,  0.0007765848252250934,
                           1.3887217350903198e-05};
    switch (windowType) {
    case WINDOW_HANN: (void)HanWin(x, n); break;
    case WINDOW_HAMMING: (void)HamWin(x, n); break;
    case WINDOW_BLACKMAN_HARRIS_3: (void)BlkHarrisWin(x, n); break;
    case WINDOW_EXACT_BLACKMAN: (void)ExBkmanWin(x, n); break;
    case WINDOW_BLACKMAN: (void)BkmanWin(x, n); break;
    case WINDOW_FLAT_TOP: (void)FlatTopWin(x, n); break;
    case WINDOW_BLACKMAN_HARRIS_4: (void)GenCosWin(x, n, set7, 4); break;
    case WINDOW_BLACKMAN_HARRIS_7: (void)GenCosWin(x, n, set8, 7); break;
    default: break;
    }
    *windowConstants = Row(windowType).constants;
    const double scale = 1.0 / windowConstants->coherentGain;
    for (int i = 0; i < n; ++i) x[i] = x[i] * scale;
    return 0;
}

}  // namespace analysis::reference
#endif

// The measurement chain (flat-top window, auto power spectrum, peak estimate over 7 bins)
// and the bare real transform, ours against FFTW's ESTIMATE and MEASURE plans, then the
// growth of our transform's time per n log2 n up to 2^24 points.
//
//   analysis_bench [--rounds N] [--max-log2 K] [--growth-max-log2 K] [--wisdom FILE]
//
// Our transform runs the widest kernel this processor runs (named in the first lines);
// RECORD_FFT_KERNEL=baseline, avx2 or avx512 in the environment times another.
//
// Each round times every contestant of a size once, in a fresh random order, and the ratio
// ours / FFTW is taken within the round; the table gives the median and the range of those
// ratios over the rounds. FFTW's plans are made before any timing (MEASURE planning shares
// its wisdom between the chain's and the transform's plan, and with --wisdom across runs).
// Inputs that a step overwrites are restored outside the timed region.

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace
{

constexpr int kToneBinAt2048 = 46;                 // the loopback tone's bin in a 2048-point block
constexpr double kSampleInterval = 1.0 / 44100.0;  // s
constexpr int kSpan = 7;                           // bins
// Short transforms are timed in batches of blocks so that a clock read stays small
// against the time measured; 4096 doubles keep a batch in the first-level cache.
constexpr int kBatchDoubles = 4096;
// A sample times calls until at least this much has been measured.
constexpr double kSampleSeconds = 2e-3;

using Clock = std::chrono::steady_clock;

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};
using RealArray = std::unique_ptr<double, FftwFree>;
using ComplexArray = std::unique_ptr<fftw_complex, FftwFree>;

RealArray AllocReal(int n)
{
    return RealArray(static_cast<double *>(fftw_malloc(sizeof(double) * n)));
}
ComplexArray AllocComplex(int n)
{
    return ComplexArray(static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * n)));
}

// A bin-centred sine with a little deterministic noise, so that no bin is exactly zero.
std::vector<double> Tone(int n)
{
    const double bin = kToneBinAt2048 * (n / 2048.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    unsigned state = 12345u;
    for (int t = 0; t < n; ++t) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 1e-4;
        x[static_cast<std::size_t>(t)] = 0.5 * std::sin(6.283185307179586 * bin * t / n) + noise;
    }
    return x;
}

double SearchBin(int n) { return kToneBinAt2048 * (n / 2048.0); }

struct Estimate {
    double freq;   // Hz
    double power;  // full-scale units squared
};

Estimate ChainOurs(double *x, int n, double *spectrum)
{
    WindowConstants wc;
    double df = 0.0;
    Estimate e{};
    (void)ScaledWindow(x, n, WINDOW_FLAT_TOP, &wc);
    (void)AutoPowerSpectrum(x, n, kSampleInterval, spectrum, &df);
    (void)PowerFrequencyEstimate(spectrum, n / 2, SearchBin(n) * df, wc, df, kSpan, &e.freq,
                                 &e.power);
    return e;
}

// The same chain with FFTW's transform in place of ours; FFTW's out-of-place r2c leaves
// its input unchanged, as AutoPowerSpectrum does.
Estimate ChainFftw(double *x, int n, fftw_plan plan, fftw_complex *X, double *spectrum)
{
    WindowConstants wc;
    Estimate e{};
    (void)ScaledWindow(x, n, WINDOW_FLAT_TOP, &wc);
    fftw_execute_dft_r2c(plan, x, X);
    const double f = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
    spectrum[0] = X[0][0] * X[0][0] * f;
    for (int k = 1; k < n / 2; ++k)
        spectrum[k] = 2.0 * ((X[k][0] * X[k][0] + X[k][1] * X[k][1]) * f);
    const double df = 1.0 / (static_cast<double>(n) * kSampleInterval);
    (void)PowerFrequencyEstimate(spectrum, n / 2, SearchBin(n) * df, wc, df, kSpan, &e.freq,
                                 &e.power);
    return e;
}

int Log2(int n) { return static_cast<int>(std::lround(std::log2(n))); }
int Batch(int n) { return std::max(1, kBatchDoubles / n); }

// Seconds per call: batches of calls, each batch's inputs restored untimed, until
// kSampleSeconds have been timed.
double Sample(int batch, const std::function<void(int)> &restore,
              const std::function<void(int)> &call)
{
    double timed = 0.0;
    long calls = 0;
    while (timed < kSampleSeconds) {
        for (int b = 0; b < batch; ++b)
            restore(b);
        const auto t0 = Clock::now();
        for (int b = 0; b < batch; ++b)
            call(b);
        const auto t1 = Clock::now();
        timed += std::chrono::duration<double>(t1 - t0).count();
        calls += batch;
    }
    return timed / static_cast<double>(calls);
}

// What one size needs: inputs, ours' arrays, FFTW's arrays and its two plans of each kind.
class Contest
{
public:
    explicit Contest(int n) : n_(n), batch_(Batch(n)), input_(Tone(n))
    {
        for (int b = 0; b < batch_; ++b) {
            ours_.emplace_back(static_cast<std::size_t>(n));
            in_.push_back(AllocReal(n));
            out_.push_back(AllocComplex(n / 2 + 1));
        }
        spectrum_.resize(static_cast<std::size_t>(n / 2));
        fftwSpectrum_ = AllocReal(n / 2);
        // Planning may scribble on the arrays; the inputs are written afterwards.
        estimate_ = fftw_plan_dft_r2c_1d(n, in_[0].get(), out_[0].get(), FFTW_ESTIMATE);
        measure_ = fftw_plan_dft_r2c_1d(n, in_[0].get(), out_[0].get(), FFTW_MEASURE);
    }
    ~Contest()
    {
        fftw_destroy_plan(estimate_);
        fftw_destroy_plan(measure_);
    }
    Contest(const Contest &) = delete;
    Contest &operator=(const Contest &) = delete;

    enum Which {
        kChainOurs,
        kChainEstimate,
        kChainMeasure,
        kFftOurs,
        kFftEstimate,
        kFftMeasure,
        kCount
    };

    double Time(Which which)
    {
        const auto restoreOurs = [&](int b) {
            std::copy(input_.begin(), input_.end(), ours_[std::size_t(b)].begin());
        };
        const auto restoreFftw = [&](int b) {
            std::copy(input_.begin(), input_.end(), in_[std::size_t(b)].get());
        };
        const auto chainFftw = [&](fftw_plan plan) {
            return Sample(1, restoreFftw, [&, plan](int) {
                sink_ +=
                    ChainFftw(in_[0].get(), n_, plan, out_[0].get(), fftwSpectrum_.get()).power;
            });
        };
        const auto fftFftw = [&](fftw_plan plan) {
            return Sample(batch_, restoreFftw, [&, plan](int b) {
                fftw_execute_dft_r2c(plan, in_[std::size_t(b)].get(), out_[std::size_t(b)].get());
            });
        };
        switch (which) {
        case kChainOurs:
            return Sample(1, restoreOurs, [&](int) {
                sink_ += ChainOurs(ours_[0].data(), n_, spectrum_.data()).power;
            });
        case kChainEstimate: return chainFftw(estimate_);
        case kChainMeasure: return chainFftw(measure_);
        case kFftOurs:
            return Sample(batch_, restoreOurs, [&](int b) {
                (void)SpReFFT(ours_[std::size_t(b)].data(), n_, Log2(n_));
            });
        case kFftEstimate: return fftFftw(estimate_);
        case kFftMeasure: return fftFftw(measure_);
        default: return NAN;
        }
    }

    double sink_ = 0.0;

private:
    int n_, batch_;
    std::vector<double> input_;
    std::vector<std::vector<double>> ours_;
    std::vector<RealArray> in_;
    std::vector<ComplexArray> out_;
    std::vector<double> spectrum_;
    RealArray fftwSpectrum_;
    fftw_plan estimate_ = nullptr, measure_ = nullptr;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Ratios {
    std::vector<double> r;
    std::string Text() const
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%5.2f [%4.2f-%4.2f]", Median(r),
                      *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
        return buf;
    }
};

void RatioTable(int maxLog2, int rounds, std::mt19937 &rng)
{
    std::printf(
        "\nours / FFTW per round: median [min-max] over %d rounds; times are medians (us)\n",
        rounds);
    std::printf("%8s | %8s %22s %22s | %8s %22s %22s\n", "n", "chain", "vs ESTIMATE", "vs MEASURE",
                "fft", "vs ESTIMATE", "vs MEASURE");
    for (int k = 8; k <= maxLog2; ++k) {
        const int n = 1 << k;
        Contest contest(n);
        for (int w = 0; w < Contest::kCount; ++w)
            (void)contest.Time(Contest::Which(w));  // warm up
        std::vector<double> times[Contest::kCount];
        Ratios chainE, chainM, fftE, fftM;
        std::vector<int> order(Contest::kCount);
        for (int w = 0; w < Contest::kCount; ++w)
            order[std::size_t(w)] = w;
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), rng);
            double t[Contest::kCount];
            for (int w : order)
                t[w] = contest.Time(Contest::Which(w));
            for (int w = 0; w < Contest::kCount; ++w)
                times[w].push_back(t[w]);
            chainE.r.push_back(t[Contest::kChainOurs] / t[Contest::kChainEstimate]);
            chainM.r.push_back(t[Contest::kChainOurs] / t[Contest::kChainMeasure]);
            fftE.r.push_back(t[Contest::kFftOurs] / t[Contest::kFftEstimate]);
            fftM.r.push_back(t[Contest::kFftOurs] / t[Contest::kFftMeasure]);
        }
        std::printf("%8d | %8.2f %22s %22s | %8.2f %22s %22s\n", n,
                    Median(times[Contest::kChainOurs]) * 1e6, chainE.Text().c_str(),
                    chainM.Text().c_str(), Median(times[Contest::kFftOurs]) * 1e6,
                    fftE.Text().c_str(), fftM.Text().c_str());
        std::fflush(stdout);
    }
}

// Our transform's time per n log2 n for every size, against the 2^16 figure, with FFTW's
// ESTIMATE plan beside it. Sizes are interleaved in each round.
void Growth(int maxLog2, int rounds, std::mt19937 &rng)
{
    constexpr int kMin = 8;
    struct Size {
        int log2n;
        std::vector<double> x, input;
        RealArray in;
        ComplexArray out;
        fftw_plan plan;
        std::vector<double> ours, fftw;
    };
    std::vector<Size> sizes;
    for (int k = kMin; k <= maxLog2; ++k) {
        const int n = 1 << k;
        Size s{k,
               std::vector<double>(std::size_t(n) * Batch(n)),
               Tone(n),
               AllocReal(n),
               AllocComplex(n / 2 + 1),
               nullptr,
               {},
               {}};
        s.plan = fftw_plan_dft_r2c_1d(n, s.in.get(), s.out.get(), FFTW_ESTIMATE);
        std::copy(s.input.begin(), s.input.end(), s.in.get());
        std::copy(s.input.begin(), s.input.end(), s.x.begin());
        (void)SpReFFT(s.x.data(), n, k);  // builds the tables
        sizes.push_back(std::move(s));
    }
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i : order) {
            Size &s = sizes[i];
            const int n = 1 << s.log2n;
            const double nlogn = static_cast<double>(n) * s.log2n;
            double *blocks = s.x.data();
            s.ours.push_back(
                Sample(
                    Batch(n),
                    [&](int b) {
                        std::copy(s.input.begin(), s.input.end(), blocks + std::size_t(b) * n);
                    },
                    [&](int b) { (void)SpReFFT(blocks + std::size_t(b) * n, n, s.log2n); }) /
                nlogn);
            s.fftw.push_back(
                Sample(
                    Batch(n), [](int) {},
                    [&](int) { fftw_execute_dft_r2c(s.plan, s.in.get(), s.out.get()); }) /
                nlogn);
        }
    }
    // Within each round, against that round's 2^16 figure, so that the machine's drift
    // between rounds cancels as in the ratio table.
    const Size &at16 = sizes[std::size_t(16 - kMin)];
    std::printf("\ntransform time / (n log2 n), ns, medians over %d rounds; ratio to the 2^16 "
                "figure of the same round: median [min-max]\n",
                rounds);
    std::printf("%10s %10s %22s %14s\n", "n", "ours", "ours / 2^16", "FFTW ESTIMATE");
    double worst = 0.0;
    for (Size &s : sizes) {
        Ratios r;
        for (std::size_t i = 0; i < s.ours.size(); ++i) r.r.push_back(s.ours[i] / at16.ours[i]);
        worst = std::max(worst, Median(r.r));
        std::printf("%10d %10.3f %22s %14.3f\n", 1 << s.log2n, Median(s.ours) * 1e9,
                    r.Text().c_str(), Median(s.fftw) * 1e9);
        fftw_destroy_plan(s.plan);
    }
    std::printf("largest median ratio to the 2^16 figure: %.2f\n", worst);
}

// Both chains must find the tone, and ours must give the table-free evaluation's doubles,
// or the times compare nothing.
bool CheckChains()
{
    const int n = 2048;
    const std::vector<double> input = Tone(n);
    std::vector<double> x = input, spectrum(n / 2);
    const Estimate ours = ChainOurs(x.data(), n, spectrum.data());

    std::vector<double> xr = input, spectrumRef(n / 2);
    WindowConstants wc;
    double df = 0.0;
    Estimate ref{};
    (void)analysis::reference::ScaledWindow(xr.data(), n, WINDOW_FLAT_TOP, &wc);
    (void)analysis::reference::AutoPowerSpectrum(xr.data(), n, kSampleInterval, spectrumRef.data(),
                                                 &df);
    (void)PowerFrequencyEstimate(spectrumRef.data(), n / 2, SearchBin(n) * df, wc, df, kSpan,
                                 &ref.freq, &ref.power);

    RealArray xf = AllocReal(n), spectrumF = AllocReal(n / 2);
    ComplexArray X = AllocComplex(n / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, xf.get(), X.get(), FFTW_ESTIMATE);
    std::copy(input.begin(), input.end(), xf.get());
    const Estimate fftw = ChainFftw(xf.get(), n, plan, X.get(), spectrumF.get());
    fftw_destroy_plan(plan);

    const bool exact =
        std::memcmp(spectrum.data(), spectrumRef.data(), sizeof(double) * n / 2) == 0 &&
        std::memcmp(&ours, &ref, sizeof ours) == 0;
    const bool agree = std::fabs(ours.freq - fftw.freq) <= 1e-9 * fftw.freq &&
                       std::fabs(ours.power - fftw.power) <= 1e-9 * fftw.power;
    std::printf("chain at 2048: ours %.9f Hz %.12f, FFTW %.9f Hz %.12f; bit-exact to the "
                "table-free evaluation: %s\n",
                ours.freq, ours.power, fftw.freq, fftw.power, exact ? "yes" : "NO");
    return exact && agree;
}

int IntFlag(int argc, char **argv, const char *flag, int fallback, int lo, int hi)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            const int v = std::atoi(argv[i + 1]);
            if (v < lo || v > hi) {
                std::fprintf(stderr, "analysis_bench: %s takes %d to %d\n", flag, lo, hi);
                std::exit(2);
            }
            return v;
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = IntFlag(argc, argv, "--rounds", 15, 1, 1000);
    const int maxLog2 = IntFlag(argc, argv, "--max-log2", 20, 8, 24);
    const int growthMax = IntFlag(argc, argv, "--growth-max-log2", 24, 16, 26);
    const char *wisdom = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--wisdom") == 0)
            wisdom = argv[i + 1];
    if (wisdom)
        (void)fftw_import_wisdom_from_filename(wisdom);  // a missing file is no error

    if (!CheckChains()) {
        std::fprintf(stderr, "analysis_bench: the chains disagree; not timing them\n");
        return 1;
    }
    std::printf("transform kernel: %s\n",
                analysis::internal::FftKernelName(analysis::internal::ActiveFftKernel()));
    std::mt19937 rng(std::random_device{}());
    RatioTable(maxLog2, rounds, rng);
    if (wisdom && !fftw_export_wisdom_to_filename(wisdom))
        std::fprintf(stderr, "analysis_bench: could not write the wisdom to %s\n", wisdom);
    Growth(growthMax, std::max(5, rounds / 2), rng);
    return 0;
}

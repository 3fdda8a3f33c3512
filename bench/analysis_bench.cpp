// The measurement chain (flat-top window, auto power spectrum, peak estimate over 7 bins)
// and the bare real transform, ours and FFTW's side by side in one process, from 2^8 to
// 2^20 points. Ends with the ratio ours / FFTW of the median times for every size.
//
//   analysis_bench [--benchmark_filter=...] [google-benchmark flags]
//
// Random interleaving and 5 repetitions are on unless given otherwise. Inputs that a step
// overwrites are restored outside the timed region (manual timing).

#include <fftw3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

constexpr int kMinLog2 = 8;
constexpr int kMaxLog2 = 20;
constexpr int kToneBinAt2048 = 46;  // the loopback tone's bin in a 2048-point block
constexpr double kSampleInterval = 1.0 / 44100.0;  // s
constexpr int kSpan = 7;                            // bins
// Short transforms are timed in batches of blocks so that a clock read stays small
// against the time measured; 4096 doubles keep a batch in the first-level cache.
constexpr int kBatchDoubles = 4096;

using Clock = std::chrono::steady_clock;

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};

double *AllocReal(int n) { return static_cast<double *>(fftw_malloc(sizeof(double) * n)); }
fftw_complex *AllocComplex(int n)
{
    return static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * n));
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

void Restore(const std::vector<double> &from, double *to)
{
    std::copy(from.begin(), from.end(), to);
}

void BM_ChainOurs(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> input = Tone(n);
    std::vector<double> x(input.size()), spectrum(static_cast<std::size_t>(n / 2));
    for (auto _ : state) {
        Restore(input, x.data());
        const auto t0 = Clock::now();
        const Estimate e = ChainOurs(x.data(), n, spectrum.data());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(e);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_ChainFftw(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> input = Tone(n);
    std::unique_ptr<double, FftwFree> x(AllocReal(n)), spectrum(AllocReal(n / 2));
    std::unique_ptr<fftw_complex, FftwFree> X(AllocComplex(n / 2 + 1));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, x.get(), X.get(), FFTW_ESTIMATE);
    for (auto _ : state) {
        Restore(input, x.get());
        const auto t0 = Clock::now();
        const Estimate e = ChainFftw(x.get(), n, plan, X.get(), spectrum.get());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(e);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    fftw_destroy_plan(plan);
}

int Batch(int n) { return std::max(1, kBatchDoubles / n); }

void BM_TransformOurs(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const int log2n = static_cast<int>(std::lround(std::log2(n)));
    const int batch = Batch(n);
    const std::vector<double> input = Tone(n);
    std::vector<double> blocks(static_cast<std::size_t>(n) * batch);
    for (auto _ : state) {
        for (int b = 0; b < batch; ++b) Restore(input, blocks.data() + std::size_t(b) * n);
        const auto t0 = Clock::now();
        for (int b = 0; b < batch; ++b) (void)SpReFFT(blocks.data() + std::size_t(b) * n, n, log2n);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(blocks.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / batch);
    }
}

void BM_TransformFftw(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const int batch = Batch(n);
    const std::vector<double> input = Tone(n);
    std::vector<std::unique_ptr<double, FftwFree>> in;
    std::vector<std::unique_ptr<fftw_complex, FftwFree>> out;
    for (int b = 0; b < batch; ++b) {
        in.emplace_back(AllocReal(n));
        out.emplace_back(AllocComplex(n / 2 + 1));
    }
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, in[0].get(), out[0].get(), FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int b = 0; b < batch; ++b) Restore(input, in[std::size_t(b)].get());
        const auto t0 = Clock::now();
        for (int b = 0; b < batch; ++b)
            fftw_execute_dft_r2c(plan, in[std::size_t(b)].get(), out[std::size_t(b)].get());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(out[0].get());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / batch);
    }
    fftw_destroy_plan(plan);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int k = kMinLog2; k <= kMaxLog2; ++k) b->Arg(1 << k);
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ChainOurs)->Apply(Sizes);
BENCHMARK(BM_ChainFftw)->Apply(Sizes);
BENCHMARK(BM_TransformOurs)->Apply(Sizes);
BENCHMARK(BM_TransformFftw)->Apply(Sizes);

// The console output, then the ratios of the median times of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            const int n = std::stoi(run.run_name.args);
            times_[{name, n}].push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nmedian time ours / FFTW (us), per size\n");
        std::printf("%9s  %10s %10s %6s   %10s %10s %6s\n", "n", "chain", "FFTW", "ratio",
                    "transform", "FFTW", "ratio");
        for (int k = kMinLog2; k <= kMaxLog2; ++k) {
            const int n = 1 << k;
            const double co = Median("BM_ChainOurs", n), cf = Median("BM_ChainFftw", n);
            const double to = Median("BM_TransformOurs", n), tf = Median("BM_TransformFftw", n);
            if (std::isnan(co) && std::isnan(to)) continue;
            std::printf("%9d  %10.2f %10.2f %6.2f   %10.2f %10.2f %6.2f\n", n, co, cf, co / cf,
                        to, tf, to / tf);
        }
    }

private:
    double Median(const std::string &name, int n)
    {
        auto it = times_.find({name, n});
        if (it == times_.end() || it->second.empty()) return NAN;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    }

    std::map<std::pair<std::string, int>, std::vector<double>> times_;
};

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
    (void)analysis::reference::AutoPowerSpectrum(xr.data(), n, kSampleInterval,
                                                 spectrumRef.data(), &df);
    (void)PowerFrequencyEstimate(spectrumRef.data(), n / 2, SearchBin(n) * df, wc, df, kSpan,
                                 &ref.freq, &ref.power);

    std::unique_ptr<double, FftwFree> xf(AllocReal(n)), spectrumF(AllocReal(n / 2));
    std::unique_ptr<fftw_complex, FftwFree> X(AllocComplex(n / 2 + 1));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, xf.get(), X.get(), FFTW_ESTIMATE);
    Restore(input, xf.get());
    const Estimate fftw = ChainFftw(xf.get(), n, plan, X.get(), spectrumF.get());
    fftw_destroy_plan(plan);

    const bool exact = std::memcmp(spectrum.data(), spectrumRef.data(), sizeof(double) * n / 2) == 0 &&
                       std::memcmp(&ours, &ref, sizeof ours) == 0;
    const bool agree = std::fabs(ours.freq - fftw.freq) <= 1e-9 * fftw.freq &&
                       std::fabs(ours.power - fftw.power) <= 1e-9 * fftw.power;
    std::printf("chain at 2048: ours %.9f Hz %.12f, FFTW %.9f Hz %.12f; bit-exact to the "
                "table-free evaluation: %s\n",
                ours.freq, ours.power, fftw.freq, fftw.power, exact ? "yes" : "NO");
    return exact && agree;
}

}  // namespace

int main(int argc, char **argv)
{
    // Defaults that make the ratios trustworthy; flags given on the command line win.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=5";
    std::string minTime = "--benchmark_min_time=0.2";
    const auto given = [&](const char *flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    if (!given("--benchmark_enable_random_interleaving")) args.insert(args.begin() + 1, interleave.data());
    if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_min_time")) args.insert(args.begin() + 1, minTime.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    if (!CheckChains()) {
        std::fprintf(stderr, "analysis_bench: the chains disagree; not timing them\n");
        return 1;
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Tick jitter of TMultimediaTimer: how far each tick lands from its ideal
// time (activation + n × interval), at 1, 10 and 100 ms, with the machine
// idle and with every core kept busy by spinning threads. Prints the mean,
// the 99th percentile and the worst deviation in microseconds.
//
// Usage: bench_timer_jitter [seconds per run, default 3]
#include "MultimediaTimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TJitter {
    double MeanUs, P99Us, WorstUs;
    std::size_t Ticks;
};

TJitter Measure(int IntervalMs, double Seconds) {
    std::vector<TClock::time_point> Times;
    Times.reserve(static_cast<std::size_t>(Seconds * 1000 / IntervalMs) + 16);
    std::mutex Mutex;
    TMultimediaTimer Timer(nullptr);
    Timer.SetResolution(1);
    Timer.SetInterval(IntervalMs);
    Timer.SetOnTimer([&](TObject*) {
        const auto Now = TClock::now();
        std::lock_guard Lock(Mutex);
        if (Times.size() < Times.capacity())
            Times.push_back(Now);
    });
    const auto Start = TClock::now();
    Timer.SetActive(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    Timer.SetActive(false);
    std::lock_guard Lock(Mutex);
    std::vector<double> Deviations;
    // Skipped deadlines show as ticks late by whole intervals; each tick is
    // measured against the deadline nearest before it.
    for (const auto& T : Times) {
        const double SinceUs = std::chrono::duration<double, std::micro>(T - Start).count();
        const double IntervalUs = IntervalMs * 1000.0;
        const double N = std::max(1.0, std::floor(SinceUs / IntervalUs));
        Deviations.push_back(SinceUs - N * IntervalUs);
    }
    TJitter Result{0, 0, 0, Deviations.size()};
    if (Deviations.empty())
        return Result;
    for (double D : Deviations)
        Result.MeanUs += D;
    Result.MeanUs /= static_cast<double>(Deviations.size());
    std::sort(Deviations.begin(), Deviations.end());
    Result.P99Us = Deviations[std::min(Deviations.size() - 1, Deviations.size() * 99 / 100)];
    Result.WorstUs = Deviations.back();
    return Result;
}

} // namespace

int main(int argc, char** argv) {
    const double Seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::printf("%-6s %-9s %7s %10s %10s %10s\n", "load", "interval", "ticks", "mean us", "p99 us",
                "worst us");
    for (bool Busy : {false, true}) {
        std::atomic<bool> Stop{false};
        std::vector<std::thread> Spinners;
        if (Busy)
            for (unsigned I = 0; I < std::max(1u, std::thread::hardware_concurrency()); ++I)
                Spinners.emplace_back([&] {
                    volatile unsigned long Sink = 0;
                    while (!Stop.load(std::memory_order_relaxed))
                        Sink = Sink + 1;
                });
        for (int Interval : {1, 10, 100}) {
            const TJitter J = Measure(Interval, Seconds);
            std::printf("%-6s %6d ms %7zu %10.1f %10.1f %10.1f\n", Busy ? "busy" : "idle", Interval,
                        J.Ticks, J.MeanUs, J.P99Us, J.WorstUs);
        }
        Stop = true;
        for (auto& T : Spinners)
            T.join();
    }
    return 0;
}

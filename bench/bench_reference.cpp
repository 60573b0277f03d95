// The reference runs against their targets: time per waveform on one thread
// (medians), and the parallel efficiency of batches of independent runs on N
// threads, compute-bound (G2) and memory-bound (G3), against 0.85 N.
// Ends with the table of medians, targets and whether each is met.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "reference_runs.h"

namespace {

std::string output_dir() {
  return std::filesystem::temp_directory_path() / ("qv_bench_reference_" + std::to_string(getpid()));
}

void BM_reference(benchmark::State &state, const reference::Run *r) {
  const std::string dir = output_dir();
  for (auto _ : state) {
    const RunResult res = reference::run(*r, dir);
    if (res.status != OK) state.SkipWithError("run failed");
    state.counters["samples"] = res.hpc ? res.hpc->size : 0;
  }
  std::filesystem::remove_all(dir);
}

// runs_per_thread runs on each of `threads` threads, the same binaries.
void BM_batch(benchmark::State &state, const reference::Run *r, int runs_per_thread) {
  const int threads = (int)state.range(0), runs = threads * runs_per_thread;
  for (auto _ : state) {
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
      pool.emplace_back([&] {
        for (int i; (i = next++) < runs;)
          if (reference::run(*r).status != OK) failed++;
      });
    for (auto &t : pool) t.join();
    if (failed) state.SkipWithError("run failed");
  }
  state.counters["waveforms_per_s"] = benchmark::Counter(runs, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps the medians for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        median_ms[run.run_name.str()] = run.GetAdjustedRealTime();  // in the benchmark's unit (ms)
    ConsoleReporter::ReportRuns(runs);
  }
};

const int kThreads[] = {1, 2, 4, 8};

}  // namespace

int main(int argc, char **argv) {
  for (const auto &r : reference::runs()) {
    if (r.guard_only) continue;
    benchmark::RegisterBenchmark((std::string("ref/") + r.name).c_str(), BM_reference, &r)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  auto *b2 = benchmark::RegisterBenchmark("batch/G2", BM_batch, reference::find("G2"), 4);
  auto *b3 = benchmark::RegisterBenchmark("batch/G3", BM_batch, reference::find("G3"), 3);
  for (auto *b : {b2, b3}) {
    for (int t : kThreads) b->Arg(t);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
  }

  benchmark::Initialize(&argc, argv);
  TableReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  std::printf("\n%-72s %12s %12s  %s\n", "reference run (one thread, median)", "measured", "target", "met");
  for (const auto &r : reference::runs()) {
    if (r.guard_only) continue;
    auto it = rep.median_ms.find(std::string("ref/") + r.name + "/repeats:5/real_time");
    if (it == rep.median_ms.end()) it = rep.median_ms.find(std::string("ref/") + r.name + "/real_time");
    if (it == rep.median_ms.end()) continue;
    std::printf("%-8s %-63s %9.1f ms %9.1f ms  %s\n", r.name, r.what, it->second, r.target_ms,
                it->second <= r.target_ms ? "yes" : "no");
  }
  std::printf("\n%-72s %12s %12s  %s\n", "batch of independent runs", "efficiency", "target", "met");
  for (const char *g : {"G2", "G3"}) {
    auto key = [&](int t) { return std::string("batch/") + g + "/" + std::to_string(t) + "/iterations:1/repeats:5/real_time"; };
    auto one = rep.median_ms.find(key(1));
    if (one == rep.median_ms.end()) continue;
    for (int t : kThreads) {
      if (t == 1) continue;
      auto it = rep.median_ms.find(key(t));
      if (it == rep.median_ms.end()) continue;
      // Each thread does the same work as the one-thread batch: ideal time is equal.
      const double eff = one->second / it->second;
      std::printf("%-8s %-63s %10.2f N %10.2f N  %s\n", g,
                  (std::to_string(t) + (std::string(g) == "G2" ? " threads, compute-bound" : " threads, memory-bound"))
                      .c_str(),
                  eff, 0.85, eff >= 0.85 ? "yes" : "no");
    }
  }
  return 0;
}

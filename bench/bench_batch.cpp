// Parallel speed-up of a batch of independent waveforms: the same 32 runs of
// the default model, serially and on 2, 4 and 8 threads (wall time).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QuorvelinS.h"

namespace {

void one_run(int i) {
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  EOBParameters_defaults(DEFAULT_PARS_BBH, p);
  // The run state is thread-local, so this pointer must be set on the thread that does the run,
  // before eob_set_params and EOBRun.
  EOBPars = p;
  p->M = 50.;
  // The mass ratio repeats after 16 indices and the spin after 7, so all 32 pairs differ: i = 1
  // and i = 17 share q = 1.1, with chi1 = -0.1 and 0.
  p->q = 1. + 0.1 * (i % 16);
  p->chi1 = 0.05 * (i % 7) - 0.15;
  p->use_geometric_units = 0;
  p->initial_frequency = 20.;
  p->interp_uniform_grid = 1;
  p->output_hpc = 0;
  for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
  eob_set_params(DEFAULT_PARS_BBH, 1);
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hlm = nullptr;
  WaveformFD_lm *hflm = nullptr;
  Dynamics *dyn = nullptr;
  EOBRun(&hpc, &hfpc, &hlm, &hflm, &dyn, 0, 1);
  Waveform_free(hpc);
  Waveform_lm_free(hlm);
  Dynamics_free(dyn);
  EOBParameters_free(p);
  EOBPars = nullptr;
}

void BM_batch(benchmark::State &state) {
  const int threads = (int)state.range(0), runs = 32;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
      pool.emplace_back([&] {
        // The atomic increment gives each index to one thread, and a thread that finishes early
        // takes the next; any value from 32 up ends its loop.
        for (int i; (i = next++) < runs;) one_run(i);
      });
    for (auto &t : pool) t.join();
  }
  // The rate multiplies the 32 runs by the iteration count before dividing by time.
  state.counters["waveforms_per_s"] = benchmark::Counter(runs, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_batch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// The reference runs outside the benchmark framework:
//   qv_reference list                  names and descriptions
//   qv_reference run NAME [N]          N runs (default 1), for instruction counts
//   qv_reference dump DIR [NAME...]    every output series of the runs into DIR/NAME.bin, their
//                                      files into DIR/files/NAME/
//   qv_reference compare DIRA DIRB     bitwise comparison of two dumps
// The comparison allows at most 4 units in the last place per sample where
// resampling or the polarization sum may be reordered for speed (h+, hx and,
// on the uniform grid, the multipoles); everything else must be bitwise equal.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "reference_runs.h"

namespace {

// Tested against the largest distance found in a whole series, so a single sample 5 units away
// rejects that series.
constexpr uint64_t kMaxUlp = 4;

struct Series {
  std::string name;
  std::vector<double> v;
};

// Copies the first n values, or the whole vector when it holds fewer: 1000 stored values with n =
// 800 give 800, with n = 1200 give 1000.
void put(std::vector<Series> &out, const std::string &name, const std::vector<double> &v, int n) {
  out.push_back({name, std::vector<double>(v.begin(), v.begin() + std::min<size_t>(v.size(), (size_t)n))});
}

// Needs a run that ended with OK, since hpc, hlm and dyn are dereferenced unchecked; main tests
// the status first. The names given here are the keys compare_run matches on and the prefixes
// ulp_allowed tests, so a rename must reach both.
std::vector<Series> collect(const RunResult &r) {
  std::vector<Series> s;
  put(s, "hpc.time", r.hpc->time, r.hpc->size);
  put(s, "hpc.real", r.hpc->real, r.hpc->size);
  put(s, "hpc.imag", r.hpc->imag, r.hpc->size);
  put(s, "hlm.time", r.hlm->time, r.hlm->size);
  for (int k = 0; k < KMAX; k++) {
    // Unselected modes add no series, so the number of series in a dump depends on the run's mode
    // list.
    if (!r.hlm->kmask[k]) continue;
    put(s, "hlm.ampli." + std::to_string(k), r.hlm->ampli[k], r.hlm->size);
    put(s, "hlm.phase." + std::to_string(k), r.hlm->phase[k], r.hlm->size);
  }
  put(s, "dyn.time", r.dyn->time, r.dyn->size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) put(s, std::string("dyn.") + eob_var[v], r.dyn->data[v], r.dyn->size);
  return s;
}

// Each record is the name length, the name bytes, the sample count and the raw doubles, with both
// lengths as uint64_t in the machine's byte order. read_dump must follow the same layout.
void write_dump(const std::string &path, const std::vector<Series> &all) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  for (const Series &s : all) {
    const uint64_t ln = s.name.size(), n = s.v.size();
    std::fwrite(&ln, sizeof ln, 1, f);
    std::fwrite(s.name.data(), 1, ln, f);
    std::fwrite(&n, sizeof n, 1, f);
    std::fwrite(s.v.data(), sizeof(double), n, f);
  }
  std::fclose(f);
}

// A file that cannot be opened gives an empty vector, which main reports as a missing run. A
// record cut short ends the reading and is dropped, while the complete ones before it are kept.
std::vector<Series> read_dump(const std::string &path) {
  std::vector<Series> all;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return all;
  uint64_t ln;
  while (std::fread(&ln, sizeof ln, 1, f) == 1) {
    Series s;
    s.name.resize(ln);
    uint64_t n = 0;
    if (std::fread(s.name.data(), 1, ln, f) != ln || std::fread(&n, sizeof n, 1, f) != 1) break;
    s.v.resize(n);
    if (std::fread(s.v.data(), sizeof(double), n, f) != n) break;
    all.push_back(std::move(s));
  }
  std::fclose(f);
  return all;
}

uint64_t ordered(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u >> 63) ? ~u : (u | (1ull << 63));
}

uint64_t ulp_distance(double a, double b) {
  const uint64_t x = ordered(a), y = ordered(b);
  // Subtracts the smaller from the larger, as an unsigned difference would otherwise wrap round.
  return x > y ? x - y : y - x;
}

bool ulp_allowed(const std::string &run, const std::string &series) {
  if (series == "hpc.real" || series == "hpc.imag") return true;
  const reference::Run *r = reference::find(run.c_str());
  // Rejecting the time series here keeps hlm.time and dyn.time out of the prefix tests below. A
  // run name that find does not know gets no allowance beyond hpc.real and hpc.imag.
  if (!r || !r->uniform || series.ends_with(".time")) return false;
  // The dynamics are resampled only for their file.
  return series.rfind("hlm.", 0) == 0 || (r->file && r->guard_only && series.rfind("dyn.", 0) == 0);
}

// 0 when equal (within the allowance), 1 otherwise.
int compare_run(const std::string &run, const std::vector<Series> &a, const std::vector<Series> &b) {
  int bad = 0;
  std::map<std::string, const Series *> mb;
  for (const Series &s : b) mb[s.name] = &s;
  // Catches series present only in b, which the loop over a would not visit.
  if (a.size() != b.size()) {
    std::printf("%s: %zu series against %zu\n", run.c_str(), a.size(), b.size());
    bad = 1;
  }
  for (const Series &sa : a) {
    auto it = mb.find(sa.name);
    if (it == mb.end()) {
      std::printf("%s %s: missing in the second dump\n", run.c_str(), sa.name.c_str());
      bad = 1;
      continue;
    }
    const Series &sb = *it->second;
    if (sa.v.size() != sb.v.size()) {
      std::printf("%s %s: %zu samples against %zu\n", run.c_str(), sa.name.c_str(), sa.v.size(), sb.v.size());
      bad = 1;
      continue;
    }
    size_t ndiff = 0;
    uint64_t maxulp = 0;
    for (size_t i = 0; i < sa.v.size(); i++) {
      // Comparing bytes rather than values makes identical NaNs equal and counts +0.0 against -0.0
      // as a difference.
      if (std::memcmp(&sa.v[i], &sb.v[i], sizeof(double)) == 0) continue;
      ndiff++;
      maxulp = std::max(maxulp, ulp_distance(sa.v[i], sb.v[i]));
    }
    if (ndiff == 0) continue;
    const bool allowed = ulp_allowed(run, sa.name) && maxulp <= kMaxUlp;
    std::printf("%s %s: %zu of %zu samples differ, max %" PRIu64 " ulp%s\n", run.c_str(), sa.name.c_str(), ndiff,
                sa.v.size(), maxulp, allowed ? " (allowed)" : "  <-- NOT ALLOWED");
    if (!allowed) bad = 1;
  }
  return bad;
}

int usage() {
  std::fprintf(stderr,
               "usage: qv_reference list | run NAME [N] | dump DIR [NAME...] | compare DIRA DIRB\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "list") {
    for (const auto &r : reference::runs()) std::printf("%-10s %s\n", r.name, r.what);
    return 0;
  }
  if (cmd == "run" && argc >= 3) {
    const reference::Run *r = reference::find(argv[2]);
    if (!r) return usage();
    const int n = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string dir = std::filesystem::temp_directory_path() / ("qv_reference_" + std::to_string(getpid()));
    for (int i = 0; i < n; i++)
      if (reference::run(*r, dir).status != OK) return 1;
    std::filesystem::remove_all(dir);
    return 0;
  }
  if (cmd == "dump" && argc >= 3) {
    const std::string dir = argv[2];
    std::filesystem::create_directories(dir);
    std::vector<const reference::Run *> sel;
    // All names are resolved before the first run starts, so a misspelt one costs no computation.
    for (int i = 3; i < argc; i++) {
      const reference::Run *r = reference::find(argv[i]);
      if (!r) return usage();
      sel.push_back(r);
    }
    if (sel.empty())
      for (const auto &r : reference::runs()) sel.push_back(&r);
    for (const reference::Run *r : sel) {
      // A directory per run keeps the files of one run from overwriting those of another.
      const RunResult res = reference::run(*r, dir + "/files/" + r->name);
      if (res.status != OK) {
        std::fprintf(stderr, "%s failed with status %d\n", r->name, res.status);
        return 1;
      }
      write_dump(dir + "/" + r->name + ".bin", collect(res));
      std::printf("%s dumped\n", r->name);
    }
    return 0;
  }
  if (cmd == "compare" && argc == 4) {
    int bad = 0, n = 0;
    // The first directory decides which runs are compared; the extension test also passes over the
    // files/ subdirectory that dump creates.
    for (const auto &e : std::filesystem::directory_iterator(argv[2])) {
      if (e.path().extension() != ".bin") continue;
      const std::string run = e.path().stem();
      const auto a = read_dump(e.path());
      const auto b = read_dump(std::string(argv[3]) + "/" + run + ".bin");
      if (b.empty()) {
        std::printf("%s: missing in %s\n", run.c_str(), argv[3]);
        bad = 1;
        continue;
      }
      bad |= compare_run(run, a, b);
      n++;
    }
    std::printf(bad ? "DIFFERENT (%d runs compared)\n" : "EQUAL (%d runs compared)\n", n);
    // The exit code is 1 for any difference or missing run and 0 otherwise, so scripts can test
    // it.
    return bad;
  }
  return usage();
}

// Multipole mask, the series containers and their operations, and the text
// files written from them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "QuorvelinS.h"

// ---------------------------------------------------------------------------
// Multipole mask
// ---------------------------------------------------------------------------

void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on) {
  for (int k = 0; k < n; k++) kmask[k] = 0;
  if (m <= 0 || (m == 1 && idx[0] == -1)) {
    for (int k = 0; k < n; k++) kmask[k] = on;
    return;
  }
  for (int i = 0; i < m; i++)
    if (idx[i] >= 0 && idx[i] < n) kmask[idx[i]] = 1;
}

void set_multipolar_idx_mask_old(int *kmask, int n) {
  int m = 0;
  int *idx = par_get_arrayi("use_mode_lm", &m);
  std::unique_ptr<int, decltype(&std::free)> owned(idx, &std::free);
  set_multipolar_idx_mask(kmask, n, idx, idx ? m : 0, 0);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

// Names become file names: a longer one would be cut to a different path.
std::string container_name(const char *name) {
  if (name == nullptr) return std::string();
  if (std::strlen(name) > STRLEN - 1) errorexit(__FILE__, __LINE__, "container name longer than 1023 characters");
  return std::string(name);
}

// The run's inputs are bounded when they are validated; this is the last
// guard before memory is taken.
size_t container_size(int size) {
  if (size < 0) errorexit(__FILE__, __LINE__, "negative container size");
  if (size > MAX_GRID_SAMPLES)
    errorexitf(__FILE__, __LINE__, "a container of %d samples exceeds the limit of %d samples", size, MAX_GRID_SAMPLES);
  return static_cast<size_t>(size);
}

void mask_from_run_parameters(int *kmask) {
  if (EOBPars == nullptr)
    errorexit(__FILE__, __LINE__, "multipole containers need the run parameters (EOBPars is not set)");
  set_multipolar_idx_mask(kmask, KMAX, EOBPars->use_mode_lm.data(), static_cast<int>(EOBPars->use_mode_lm.size()), 0);
}

// Growth keeps the leading values; exhausted memory is fatal.
template <class F>
void grow_or_die(F &&resize_all) {
  try {
    resize_all();
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "Out of memory.");
  }
}

// Index of the last sample with t <= x (-1 when there is none).
int last_at_or_before(const std::vector<double> &t, int size, double x) {
  return static_cast<int>(std::upper_bound(t.begin(), t.begin() + size, x) - t.begin()) - 1;
}

// Window [io, in) of samples for an extraction between to and tn.
void extraction_window(const std::vector<double> &t, int size, double to, double tn, int *io, int *in) {
  if (to > tn) errorexit(__FILE__, __LINE__, "Bad choice of times: tn < to");
  if (size < 1) errorexit(__FILE__, __LINE__, "Nothing to extract, to > time[size-1]");
  if (to > t[size - 1]) errorexit(__FILE__, __LINE__, "Nothing to extract, to > time[size-1]");
  if (tn < t[0]) errorexit(__FILE__, __LINE__, "Nothing to extract, tn < time[0]");
  *io = (to <= t[0]) ? 0 : last_at_or_before(t, size, to);
  // A window that reaches the end leaves out the last sample of the source.
  *in = (tn < t[size - 1]) ? last_at_or_before(t, size, tn) + 1 : size - 1;
}

// Splice indices for joining b into a at to; false when nothing changes.
bool join_indices(const std::vector<double> &ta, int sa, const std::vector<double> &tb, int sb, double to, int *ia,
                  int *ib) {
  if (sa < 1 || sb < 1) return false;
  if (to > tb[sb - 1] || to <= ta[0]) return false;
  *ia = last_at_or_before(ta, sa, to);
  // b may start after to: then it is spliced in from its first sample.
  *ib = std::max(0, last_at_or_before(tb, sb, to));
  if (std::fabs(ta[*ia] - tb[*ib]) < 1e-10) (*ib)++;
  return true;
}

// A fresh series is faulted in page by page as it is first written; for the
// long series of a uniform grid that costs a third of the run, and threads of
// one process queue for the page tables. Series of 4 MB and more therefore
// ask for transparent huge pages (a hint: where the system declines it,
// nothing changes).
void advise_huge_pages(const double *p, size_t n) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const size_t bytes = n * sizeof(double);
  if (bytes < (size_t(4) << 20)) return;
#ifdef MADV_HUGEPAGE
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
#endif
}

// The long series a thread's runs have released, for its next runs: taking
// memory from the system and giving it back costs a long run a sixth of its
// time (the kernel clears every new page) and makes threads of one process
// wait for each other. At most kPoolBytes are kept per thread.
constexpr size_t kLongSeries = size_t(4) << 17;  // doubles: 4 MB
constexpr size_t kPoolBytes = size_t(256) << 20;
struct SeriesPool {
  std::vector<std::vector<double>> free;
  size_t bytes = 0;
};
QV_TLS thread_local SeriesPool series_pool;

void release_series(std::vector<double> &v) {
  const size_t b = v.capacity() * sizeof(double);
  if (v.capacity() < kLongSeries || series_pool.bytes + b > kPoolBytes) return;
  series_pool.bytes += b;
  series_pool.free.push_back(std::move(v));
}

// The smallest pooled series that holds n doubles, if any.
bool take_series(std::vector<double> &v, size_t n) {
  auto &f = series_pool.free;
  size_t best = f.size();
  for (size_t i = 0; i < f.size(); i++)
    if (f[i].capacity() >= n && (best == f.size() || f[i].capacity() < f[best].capacity())) best = i;
  if (best == f.size()) return false;
  std::vector<double> got = std::move(f[best]);
  if (best + 1 != f.size()) f[best] = std::move(f.back());
  f.pop_back();
  series_pool.bytes -= got.capacity() * sizeof(double);
  release_series(v);  // what v held goes back, if long
  v = std::move(got);
  return true;
}

// n entries in memory hinted for huge pages before it is first touched (or
// reused), holding zeros where fresh and old values where reused: for a
// caller that writes every entry.
void series_to_overwrite(std::vector<double> &v, size_t n) {
  // Faulting in the pages of a long series takes a while.
  if (n >= kLongSeries) eob_interrupt_point();
  if (v.capacity() < n && !(n >= kLongSeries && take_series(v, n))) {
    std::vector<double>().swap(v);
    v.reserve(n);
    advise_huge_pages(v.data(), n);
  }
  v.resize(n);
}

// n zeros.
void zero_series(std::vector<double> &v, size_t n) {
  series_to_overwrite(v, n);
  std::fill(v.begin(), v.end(), 0.);
}

std::vector<double> uniform_grid(int size, double t0, double dt) {
  std::vector<double> t;
  series_to_overwrite(t, container_size(size));
  for (int i = 0; i < size; i++) t[i] = t0 + i * dt;
  return t;
}

}  // namespace

// Truncated toward zero; a count that no int holds (or NaN) is refused rather
// than converted with undefined result.
int get_uniform_size(double tN, double t0, double dt) {
  const double n = (tN - t0) / dt + 1.;
  if (!(n > -2147483649.0 && n < 2147483648.0))
    errorexitf(__FILE__, __LINE__,
               "a uniform grid from %g to %g in steps of %g has %g points, more than any container holds", t0, tN, dt,
               n);
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Waveform
// ---------------------------------------------------------------------------

void Waveform_alloc(Waveform **wav, int size, const char *name) {
  const size_t n = container_size(size);
  auto *w = new Waveform{};
  w->name = container_name(name);
  w->size = size;
  for (auto *v : {&w->time, &w->real, &w->imag, &w->ampli, &w->phase}) zero_series(*v, n);
  *wav = w;
}

void Waveform_ampli_phase_alloc(Waveform *wav) {
  for (auto *v : {&wav->ampli, &wav->phase}) series_to_overwrite(*v, container_size(wav->size));
}

void Waveform_alloc_reim(Waveform **wav, int size, const char *name) {
  const size_t n = container_size(size);
  auto *w = new Waveform{};
  w->name = container_name(name);
  w->size = size;
  for (auto *v : {&w->time, &w->real, &w->imag}) series_to_overwrite(*v, n);
  *wav = w;
}

void release_long_series(std::vector<double> &v) { release_series(v); }

void Waveform_free(Waveform *wav) {
  if (wav == nullptr) return;
  for (auto *v : {&wav->time, &wav->real, &wav->imag, &wav->ampli, &wav->phase}) release_series(*v);
  delete wav;
}

void Waveform_push(Waveform **wav, int size) {
  Waveform *w = *wav;
  const size_t n = container_size(size);
  grow_or_die([&] {
    for (auto *v : {&w->time, &w->real, &w->imag, &w->ampli, &w->phase}) v->resize(n);
  });
  w->size = size;
}

void Waveform_rmap(Waveform *h, int mode, int unw) {
  const int n = h->size;
  if (mode == 1) {
    for (int i = 0; i < n; i++) {
      h->ampli[i] = std::sqrt(h->real[i] * h->real[i] + h->imag[i] * h->imag[i]);
      h->phase[i] = Pi - std::atan2(h->imag[i], h->real[i]);
    }
    if (unw) unwrap(h->phase.data(), n);
  } else if (mode == 0) {
    for (int i = 0; i < n; i++) {
      h->real[i] = h->ampli[i] * std::cos(h->phase[i]);
      h->imag[i] = -h->ampli[i] * std::sin(h->phase[i]);
    }
  }
}

// Resamples two of the series of h on t0 + i dt; the others are resized.
static void waveform_resample(Waveform *h, int size, double t0, double dt, const char *name, bool by_reim) {
  const std::string newname = container_name(name);
  const int nold = h->size;
  std::vector<double> told = std::move(h->time);
  std::vector<double> aold = std::move(by_reim ? h->real : h->ampli);
  std::vector<double> bold = std::move(by_reim ? h->imag : h->phase);
  h->size = size;
  if (!newname.empty()) h->name = newname;
  h->time = uniform_grid(size, t0, dt);
  const size_t n = container_size(size);
  for (auto *v : {&h->real, &h->imag, &h->ampli, &h->phase}) series_to_overwrite(*v, n);
  std::vector<double> &a = by_reim ? h->real : h->ampli;
  std::vector<double> &b = by_reim ? h->imag : h->phase;
  interp_spline_omp(told.data(), aold.data(), nold, h->time.data(), size, a.data());
  interp_spline_omp(told.data(), bold.data(), nold, h->time.data(), size, b.data());
}

void Waveform_interp(Waveform *h, int size, double t0, double dt, const char *name) {
  waveform_resample(h, size, t0, dt, name, true);
  Waveform_rmap(h, 1, 0);
}

void Waveform_interp_ap(Waveform *h, int size, double t0, double dt, const char *name) {
  waveform_resample(h, size, t0, dt, name, false);
  Waveform_rmap(h, 0, 0);
}

// ---------------------------------------------------------------------------
// WaveformFD
// ---------------------------------------------------------------------------

void WaveformFD_alloc(WaveformFD **wav, int size, const char *name) {
  const size_t n = container_size(size);
  auto *w = new WaveformFD{};
  w->name = container_name(name);
  w->size = size;
  for (auto *v : {&w->freq, &w->preal, &w->pimag, &w->creal, &w->cimag, &w->ampli, &w->phase}) zero_series(*v, n);
  *wav = w;
}

void WaveformFD_free(WaveformFD *wav) {
  if (wav == nullptr) return;
  for (auto *v : {&wav->freq, &wav->preal, &wav->pimag, &wav->creal, &wav->cimag, &wav->ampli, &wav->phase})
    release_series(*v);
  delete wav;
}

void WaveformFD_push(WaveformFD **wav, int size) {
  WaveformFD *w = *wav;
  const size_t n = container_size(size);
  grow_or_die([&] {
    for (auto *v : {&w->freq, &w->preal, &w->pimag, &w->creal, &w->cimag, &w->ampli, &w->phase}) v->resize(n);
  });
  w->size = size;
}

void WaveformFD_rmap(WaveformFD *h, int mode, int unw) {
  if (mode == 0) errorexit(__FILE__, __LINE__, "cannot fill real/imag of cross/plus polarization.");
  if (mode != 1) return;
  const int n = h->size;
  for (int i = 0; i < n; i++) {
    const double sr = h->preal[i] + h->creal[i];
    const double si = h->pimag[i] + h->cimag[i];
    h->ampli[i] = std::sqrt(sr * sr + si * si);
    h->phase[i] = Pi - std::atan2(si, sr);
  }
  if (unw) unwrap(h->phase.data(), n);
}

// ---------------------------------------------------------------------------
// Waveform_lm, WaveformFD_lm, Waveform_lm_t
// ---------------------------------------------------------------------------

void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name) {
  const size_t n = container_size(size);
  auto w = std::make_unique<Waveform_lm>();
  w->name = container_name(name);
  w->size = size;
  mask_from_run_parameters(w->kmask);
  zero_series(w->time, n);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    zero_series(w->ampli[k], n);
    zero_series(w->phase[k], n);
  }
  *wav = w.release();
}

void Waveform_lm_free(Waveform_lm *wav) {
  if (wav == nullptr) return;
  release_series(wav->time);
  for (int k = 0; k < KMAX; k++) {
    release_series(wav->ampli[k]);
    release_series(wav->phase[k]);
  }
  delete wav;
}

void Waveform_lm_push(Waveform_lm **wav, int size) {
  Waveform_lm *w = *wav;
  const size_t n = container_size(size);
  grow_or_die([&] {
    w->time.resize(n);
    for (int k = 0; k < KMAX; k++) {
      if (!w->kmask[k]) continue;
      w->ampli[k].resize(n);
      w->phase[k].resize(n);
    }
  });
  w->size = size;
}

// Slots active in the target but not in the source stay zero.
void Waveform_lm_extract(Waveform_lm *hlma, double to, double tn, Waveform_lm **hlmb, const char *name) {
  int io, in;
  extraction_window(hlma->time, hlma->size, to, tn, &io, &in);
  Waveform_lm_alloc(hlmb, in - io, name);
  Waveform_lm *b = *hlmb;
  std::copy(hlma->time.begin() + io, hlma->time.begin() + in, b->time.begin());
  for (int k = 0; k < KMAX; k++) {
    if (!b->kmask[k] || !hlma->kmask[k]) continue;
    std::copy(hlma->ampli[k].begin() + io, hlma->ampli[k].begin() + in, b->ampli[k].begin());
    std::copy(hlma->phase[k].begin() + io, hlma->phase[k].begin() + in, b->phase[k].begin());
  }
}

// The container that starts first receives the tail of the other; slots it
// has that the other lacks keep zeros on the spliced part.
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to) {
  Waveform_lm *a = hlma, *b = hlmb;
  if (hlma->size > 0 && hlmb->size > 0 && hlmb->time[0] < hlma->time[0]) std::swap(a, b);
  int ia, ib;
  if (!join_indices(a->time, a->size, b->time, b->size, to, &ia, &ib)) return;
  const int sb = b->size;
  Waveform_lm_push(&a, ia + (sb - ib));
  for (int i = ib; i < sb; i++) {
    const int j = ia + (i - ib);
    a->time[j] = b->time[i];
    for (int k = 0; k < KMAX; k++) {
      if (!a->kmask[k]) continue;
      a->ampli[k][j] = b->kmask[k] ? b->ampli[k][i] : 0.;
      a->phase[k][j] = b->kmask[k] ? b->phase[k][i] : 0.;
    }
  }
}

void Waveform_lm_interp(Waveform_lm *hlm, int size, double t0, double dt, const char *name) {
  const std::string newname = container_name(name);
  const int nold = hlm->size;
  std::vector<double> told = std::move(hlm->time);
  std::vector<double> aold[KMAX], pold[KMAX];
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    aold[k] = std::move(hlm->ampli[k]);
    pold[k] = std::move(hlm->phase[k]);
  }
  hlm->size = size;
  if (!newname.empty()) hlm->name = newname;
  hlm->time = uniform_grid(size, t0, dt);
  const size_t n = container_size(size);
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    series_to_overwrite(hlm->ampli[k], n);
    series_to_overwrite(hlm->phase[k], n);
  }
  double *ti = hlm->time.data();
  for (int k = 0; k < KMAX; k++)
    if (hlm->kmask[k]) interp_spline_omp(told.data(), aold[k].data(), nold, ti, size, hlm->ampli[k].data());
  for (int k = 0; k < KMAX; k++)
    if (hlm->kmask[k]) interp_spline_omp(told.data(), pold[k].data(), nold, ti, size, hlm->phase[k].data());
}

void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name) {
  const size_t n = container_size(size);
  auto w = std::make_unique<WaveformFD_lm>();
  w->name = container_name(name);
  w->size = size;
  mask_from_run_parameters(w->kmask);
  zero_series(w->freq, n);
  for (int k = 0; k < KMAX; k++) {
    if (!w->kmask[k]) continue;
    for (auto *v : {&w->ampli[k], &w->phase[k], &w->F[k], &w->Fdot[k]}) zero_series(*v, n);
  }
  *wav = w.release();
}

void WaveformFD_lm_free(WaveformFD_lm *wav) {
  if (wav == nullptr) return;
  release_series(wav->freq);
  for (int k = 0; k < KMAX; k++)
    for (auto *v : {&wav->ampli[k], &wav->phase[k], &wav->F[k], &wav->Fdot[k]}) release_series(*v);
  delete wav;
}

void WaveformFD_lm_push(WaveformFD_lm **wav, int size) {
  WaveformFD_lm *w = *wav;
  const size_t n = container_size(size);
  grow_or_die([&] {
    w->freq.resize(n);
    for (int k = 0; k < KMAX; k++) {
      if (!w->kmask[k]) continue;
      for (auto *v : {&w->ampli[k], &w->phase[k], &w->F[k], &w->Fdot[k]}) v->resize(n);
    }
  });
  w->size = size;
}

void Waveform_lm_t_alloc(Waveform_lm_t **wav) {
  auto w = std::make_unique<Waveform_lm_t>();
  mask_from_run_parameters(w->kmask);
  *wav = w.release();
}

void Waveform_lm_t_free(Waveform_lm_t *wav) { delete wav; }

void Waveform_lm_t_keep_mask_only(Waveform_lm_t *h) {
  h->kmask_only = true;
  h->partial_factors = false;
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}) h->partial_factors = h->partial_factors || !h->kmask[k];
}

// ---------------------------------------------------------------------------
// Dynamics
// ---------------------------------------------------------------------------

void Dynamics_alloc(Dynamics **dyn, int size, const char *name) {
  const size_t n = container_size(size);
  auto *d = new Dynamics{};
  d->name = container_name(name);
  d->size = size;
  zero_series(d->time, n);
  for (auto &v : d->data) zero_series(v, n);
  *dyn = d;
}

void Dynamics_free(Dynamics *dyn) {
  if (dyn == nullptr) return;
  release_series(dyn->time);
  for (auto &v : dyn->data) release_series(v);
  delete dyn;
}

void Dynamics_push(Dynamics **dyn, int size) {
  Dynamics *d = *dyn;
  const size_t n = container_size(size);
  grow_or_die([&] {
    d->time.resize(n);
    for (auto &v : d->data) v.resize(n);
  });
  d->size = size;
}

void Dynamics_extract(Dynamics *dyna, double to, double tn, Dynamics **dynb, const char *name) {
  int io, in;
  extraction_window(dyna->time, dyna->size, to, tn, &io, &in);
  Dynamics_alloc(dynb, in - io, name);
  Dynamics *b = *dynb;
  std::copy(dyna->time.begin() + io, dyna->time.begin() + in, b->time.begin());
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++)
    std::copy(dyna->data[v].begin() + io, dyna->data[v].begin() + in, b->data[v].begin());
}

void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to) {
  Dynamics *a = dyna, *b = dynb;
  if (dyna->size > 0 && dynb->size > 0 && dynb->time[0] < dyna->time[0]) std::swap(a, b);
  int ia, ib;
  if (!join_indices(a->time, a->size, b->time, b->size, to, &ia, &ib)) return;
  const int sb = b->size;
  Dynamics_push(&a, ia + (sb - ib));
  for (int i = ib; i < sb; i++) {
    const int j = ia + (i - ib);
    a->time[j] = b->time[i];
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) a->data[v][j] = b->data[v][i];
  }
}

void Dynamics_interp(Dynamics *dyn, int size, double t0, double dt, const char *name) {
  const std::string newname = container_name(name);
  const int nold = dyn->size;
  std::vector<double> told = std::move(dyn->time);
  std::vector<double> old[EOB_DYNAMICS_NVARS];
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) old[v] = std::move(dyn->data[v]);
  dyn->size = size;
  if (!newname.empty()) dyn->name = newname;
  dyn->time = uniform_grid(size, t0, dt);
  const size_t n = container_size(size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) {
    series_to_overwrite(dyn->data[v], n);
    interp_spline_omp(told.data(), old[v].data(), nold, dyn->time.data(), size, dyn->data[v].data());
  }
  dyn->dt = dt;
}

void Dynamics_set_params(Dynamics *dyn) {
  const EOBParameters *p = EOBPars;
  if (p == nullptr) errorexit(__FILE__, __LINE__, "Dynamics_set_params: the run parameters (EOBPars) are not set");
  dyn->store = 0;
  dyn->size = p->size;  // the series are pushed to this size by the caller
  dyn->M = p->M;
  dyn->nu = p->nu;
  dyn->q = p->q;
  dyn->X1 = p->X1;
  dyn->X2 = p->X2;
  dyn->chi1 = p->chi1;
  dyn->chi2 = p->chi2;
  dyn->S1 = p->S1;
  dyn->S2 = p->S2;
  dyn->S = p->S;
  dyn->Sstar = p->Sstar;
  dyn->a1 = p->a1;
  dyn->a2 = p->a2;
  dyn->aK2 = p->aK2;
  dyn->ecc = p->ecc;
  dyn->r_hyp = p->r_hyp;
  dyn->H_hyp = p->H_hyp;
  dyn->j_hyp = p->j_hyp;
  dyn->C_Q1 = p->C_Q1;
  dyn->C_Q2 = p->C_Q2;
  dyn->C_Oct1 = p->C_Oct1;
  dyn->C_Oct2 = p->C_Oct2;
  dyn->C_Hex1 = p->C_Hex1;
  dyn->C_Hex2 = p->C_Hex2;
  dyn->a6c = p->a6c;
  dyn->cN3LO = p->cN3LO;
  dyn->rLR = p->rLR;
  dyn->rLSO = p->rLSO;
  dyn->kapA2 = p->kapA2;
  dyn->kapA3 = p->kapA3;
  dyn->kapA4 = p->kapA4;
  dyn->kapB2 = p->kapB2;
  dyn->kapB3 = p->kapB3;
  dyn->kapB4 = p->kapB4;
  dyn->kapT2 = p->kapT2;
  dyn->kapT3 = p->kapT3;
  dyn->kapT4 = p->kapT4;
  dyn->khatA2 = p->khatA2;
  dyn->khatB2 = p->khatB2;
  dyn->bar_alph2_1 = p->bar_alph2_1;
  dyn->bar_alph2_2 = p->bar_alph2_2;
  dyn->bar_alph3_1 = p->bar_alph3_1;
  dyn->bar_alph3_2 = p->bar_alph3_2;
  dyn->bar_alph2j_1 = p->bar_alph2j_1;
  dyn->kapA2j = p->japA2;
  dyn->kapB2j = p->japB2;
  dyn->kapT2j = p->japT2;
  dyn->rLR_tidal = p->rLR_tidal;
  dyn->pGSF_tidal = p->pGSF_tidal;
  dyn->Mbhf = p->Mbhf;
  dyn->abhf = p->abhf;
  dyn->use_tidal = p->use_tidal;
  dyn->use_tidal_gravitomagnetic = p->use_tidal_gravitomagnetic;
  dyn->use_spins = p->use_spins;
  dyn->dt = p->dt;
  dyn->t_stop = p->ode_tmax;
}

// ---------------------------------------------------------------------------
// NQC records
// ---------------------------------------------------------------------------

void NQCdata_alloc(NQCdata **nqc) {
  try {
    auto d = std::make_unique<NQCdata>();
    std::unique_ptr<NQCcoefs> flx(new NQCcoefs{}), hlm(new NQCcoefs{});
    d->flx = flx.release();
    d->hlm = hlm.release();
    *nqc = d.release();
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "Out of memory");
  }
}

void NQCdata_free(NQCdata *nqc) {
  if (nqc == nullptr) return;
  delete nqc->flx;
  delete nqc->hlm;
  delete nqc;
}

// ---------------------------------------------------------------------------
// Number formatting
// ---------------------------------------------------------------------------

namespace {

// 10^k as p * 2^q, p a 128-bit integer with its top bit set, rounded down
// (exact for 0 <= k <= 38), for the decimal exponents of the fast path.
constexpr int kPow10Min = -64, kPow10Max = 96;
struct Pow10 {
  uint64_t hi, lo;
  int q;
};

// Unsigned integers of any size (little-endian 32-bit limbs), for the table.
using Big = std::vector<uint32_t>;

void big_mul10(Big &b) {
  uint64_t carry = 0;
  for (uint32_t &limb : b) {
    const uint64_t v = uint64_t(limb) * 10 + carry;
    limb = static_cast<uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) b.push_back(static_cast<uint32_t>(carry));
}

void big_div10(Big &b) {
  uint64_t rem = 0;
  for (size_t i = b.size(); i-- > 0;) {
    const uint64_t v = (rem << 32) | b[i];
    b[i] = static_cast<uint32_t>(v / 10);
    rem = v % 10;
  }
}

// The leading 128 bits of b, rounded down, and the power of two they carry.
Pow10 big_top128(const Big &b) {
  int bits = 0;
  for (size_t i = b.size(); i-- > 0;)
    if (b[i]) {
      bits = 32 * static_cast<int>(i) + 32 - __builtin_clz(b[i]);
      break;
    }
  Pow10 p{0, 0, bits - 128};
  for (int j = 0; j < 128; j++) {
    const int i = bits - 1 - j;
    const uint64_t bit = i >= 0 ? (b[i / 32] >> (i % 32)) & 1u : 0;
    if (j < 64)
      p.hi |= bit << (63 - j);
    else
      p.lo |= bit << (127 - j);
  }
  return p;
}

const Pow10 *pow10_table() {
  static const std::vector<Pow10> table = [] {
    std::vector<Pow10> t(kPow10Max - kPow10Min + 1);
    Big b{1};
    for (int k = 0; k <= kPow10Max; k++) {
      t[k - kPow10Min] = big_top128(b);
      big_mul10(b);
    }
    for (int k = 1; k <= -kPow10Min; k++) {
      // floor(2^T / 10^k), T large enough for 128 significant bits
      const int T = 128 + 4 * k;
      Big n(static_cast<size_t>(T / 32 + 1), 0);
      n[T / 32] = 1u << (T % 32);
      for (int j = 0; j < k; j++) big_div10(n);
      Pow10 p = big_top128(n);
      p.q -= T;
      t[-k - kPow10Min] = p;
    }
    return t;
  }();
  return table.data();
}

// 10^k as the nearest doubles, for a first guess of the decimal exponent.
const double *pow10_doubles() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    for (int k = kPow10Min; k <= kPow10Max; k++) t.push_back(std::stod("1e" + std::to_string(k)));
    return t;
  }();
  return table.data();
}

constexpr uint64_t kPow10u[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// "00" "01" ... "99"
constexpr struct Digits2 {
  char c[200];
  constexpr Digits2() : c() {
    for (int i = 0; i < 100; i++) c[2 * i] = static_cast<char>('0' + i / 10), c[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
} kDigits2;

// Exactly eight digits of v < 10^8, in independent halves.
void write8(char *p, uint32_t v) {
  const uint32_t a = v / 10000, b = v % 10000;
  std::memcpy(p, kDigits2.c + 2 * (a / 100), 2);
  std::memcpy(p + 2, kDigits2.c + 2 * (a % 100), 2);
  std::memcpy(p + 4, kDigits2.c + 2 * (b / 100), 2);
  std::memcpy(p + 6, kDigits2.c + 2 * (b % 100), 2);
}

// The count (<= 18) decimal digits of n < 10^count, into p[0..23].
void write_digits(char *p, uint64_t n, int count) {
  char buf[48];
  const uint64_t hi = n / 100000000;
  if (count > 16) write8(buf, static_cast<uint32_t>(hi / 100000000));
  write8(buf + 8, static_cast<uint32_t>(hi % 100000000));
  write8(buf + 16, static_cast<uint32_t>(n % 100000000));
  std::memcpy(p, buf + 24 - count, 24);
}

// Low 64 bits of the 192-bit w shifted right by s (0 <= s < 192).
uint64_t shr192(const uint64_t w[3], int s) {
  const int q = s >> 6, r = s & 63;
  const uint64_t lo = w[q], hi = q < 2 ? w[q + 1] : 0;
  return r ? (lo >> r) | (hi << (64 - r)) : lo;
}

// x > 0 (normal) rounded to prec + 1 significant decimal digits, to nearest:
// *n in [10^prec, 10^(prec+1)) and the decimal exponent *e. The product
// with the truncated power of ten is within one unit of the 64 fraction
// bits looked at, so only a fraction within two units of one half is left
// undecided (false), as are exponents outside the table.
bool decimal_digits(double x, int prec, uint64_t *n, int *e) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int bexp = static_cast<int>(bits >> 52);
  if (bexp == 0 || bexp >= 0x7ff) return false;
  const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int E = bexp - 1075;  // x = m 2^E, 2^52 <= m < 2^53
  // floor(log10 x), or one less where x is within rounding of a power of ten
  int e10 = ((E + 52) * 78913) >> 18;
  if (e10 + 1 >= kPow10Min && e10 + 1 <= kPow10Max && x >= pow10_doubles()[e10 + 1 - kPow10Min]) e10++;
  for (int attempt = 0; attempt < 4; attempt++) {
    const int k = prec - e10;
    if (k < kPow10Min || k > kPow10Max) return false;
    const Pow10 &p = pow10_table()[k - kPow10Min];
    const unsigned __int128 a = static_cast<unsigned __int128>(m) * p.lo;
    const unsigned __int128 b = static_cast<unsigned __int128>(m) * p.hi;
    const unsigned __int128 mid = (a >> 64) + static_cast<uint64_t>(b);
    const uint64_t w[3] = {static_cast<uint64_t>(a), static_cast<uint64_t>(mid),
                           static_cast<uint64_t>(b >> 64) + static_cast<uint64_t>(mid >> 64)};
    const int sh = -(E + p.q);  // x 10^k = w 2^-sh
    if (sh < 120 || sh >= 192) return false;
    if (sh + 64 < 192 && shr192(w, sh + 64) != 0) return false;
    uint64_t d = shr192(w, sh);
    if (d >= kPow10u[prec + 1]) {
      e10++;
      continue;
    }
    if (d < kPow10u[prec]) return false;
    const uint64_t f = shr192(w, sh - 64), half = uint64_t(1) << 63;
    if (f >= half - 2 && f <= half + 1) return false;
    if (f > half) d++;
    if (d == kPow10u[prec + 1]) {
      d = kPow10u[prec];
      e10++;
    }
    *n = d;
    *e = e10;
    return true;
  }
  return false;
}

}  // namespace

char *format_scientific(char *out, double x, int prec) {
  if (prec >= 0 && prec <= 17) {
    uint64_t n;
    int e;
    char *p = out;
    if (std::signbit(x)) *p++ = '-';
    const double ax = std::fabs(x);
    bool ok = true;
    if (ax == 0.) {
      n = 0;
      e = 0;
    } else {
      ok = decimal_digits(ax, prec, &n, &e);
    }
    if (ok) {
      char digits[24];
      write_digits(digits, n, prec + 1);
      *p++ = digits[0];
      if (prec > 0) {
        *p++ = '.';
        // A fixed-size copy (out has room for 64): the tail is overwritten below.
        std::memcpy(p, digits + 1, 17);
        p += prec;
      }
      *p++ = 'e';
      *p++ = e < 0 ? '-' : '+';
      const int ae = e < 0 ? -e : e;
      if (ae >= 100) *p++ = static_cast<char>('0' + ae / 100);
      *p++ = static_cast<char>('0' + (ae / 10) % 10);
      *p++ = static_cast<char>('0' + ae % 10);
      return p;
    }
  }
  return std::to_chars(out, out + 64, x, std::chars_format::scientific, prec).ptr;
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

namespace {

// Text in the files' formats: numbers independent of the process locale,
// byte for byte as C-locale printf would write them.
class Text {
 public:
  Text &str(const char *s) {
    buf_ += s;
    return *this;
  }
  Text &str(const std::string &s) {
    buf_ += s;
    return *this;
  }
  Text &sp() {
    buf_ += ' ';
    return *this;
  }
  // %.<prec>e
  Text &e(double x, int prec = 6) {
    char tmp[64];
    buf_.append(tmp, static_cast<size_t>(format_scientific(tmp, x, prec) - tmp));
    return *this;
  }
  Text &d(int v) {
    char tmp[16];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, static_cast<size_t>(res.ptr - tmp));
    return *this;
  }
  Text &nl() {
    buf_ += '\n';
    return *this;
  }
  std::string &buffer() { return buf_; }

 private:
  std::string buf_;
};

// A text file written under a temporary name in the same directory and
// renamed into place when complete, so that concurrent writers of one path
// never mix their rows and a reader always sees one whole file.
class TextFile : public Text {
 public:
  TextFile(const std::string &path, const char *subject) : path_(path) {
    tmp_ = path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // Registered before it exists, so that a signal never leaves it behind.
    slot_ = eob_tmpfile_register(tmp_.c_str());
    fp_ = std::fopen(tmp_.c_str(), "w+");
    if (fp_ == nullptr) {
      // The file's name, then where it was to go and why it could not.
      const std::string why = std::strerror(errno);
      eob_tmpfile_unregister(slot_);
      std::string detail = std::string(subject) + " (" + (path == subject ? "" : path + ": ") + why;
      if (EOBPars != nullptr) detail += "; the directory is output_dir = \"" + EOBPars->output_dir + "\"";
      errorexits(__FILE__, __LINE__, "error opening file", (detail + ")").c_str());
    }
    buffer().reserve(kChunk + 512);
  }
  TextFile(const TextFile &) = delete;
  TextFile &operator=(const TextFile &) = delete;
  ~TextFile() {
    if (fp_ != nullptr) {
      std::fclose(fp_);
      std::remove(tmp_.c_str());
    }
    eob_tmpfile_unregister(slot_);
  }

  // Rows 0..n-1, each written by row(Text &, i). Long files are formatted in
  // chunks on several threads while this one writes the finished chunks in
  // order, so the bytes are those of one thread.
  template <class Row>
  void rows(int n, Row &&row) {
    constexpr int kRowsPerChunk = 4096;
    const int nchunks = (n + kRowsPerChunk - 1) / kRowsPerChunk;
    const int threads = std::min({8, usable_cpus(), nchunks / 4});
    if (threads < 2) {
      for (int i = 0; i < n; i++) {
        row(*this, i);
        if (buffer().size() >= kChunk) {
          flush();
          eob_interrupt_point();
        }
      }
      return;
    }
    flush();
    // Chunk c is formatted into slot c % nslots once chunk c - nslots is written.
    const int nslots = 4 * threads;
    std::vector<Text> slot(static_cast<size_t>(nslots));
    std::vector<int> ready(static_cast<size_t>(nslots), -1);
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, written = 0;
    bool failed = false;
    auto work = [&] {
      Text t;  // each thread's own, so that no two threads write one cache line
      for (;;) {
        int c;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return failed || next >= nchunks || next - written < nslots; });
          if (failed || next >= nchunks) return;
          c = next++;
        }
        try {
          t.buffer().clear();
          for (int i = c * kRowsPerChunk, end = std::min(n, i + kRowsPerChunk); i < end; i++) row(t, i);
        } catch (const std::bad_alloc &) {
          std::lock_guard<std::mutex> lock(mutex);
          failed = true;
          changed.notify_all();
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        slot[c % nslots].buffer().swap(t.buffer());
        ready[c % nslots] = c;
        changed.notify_all();
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) pool.emplace_back(work);
    bool write_failed = false;
    std::exception_ptr interrupted;  // raised once the formatting threads are stopped
    for (int c = 0; c < nchunks && !write_failed && !interrupted; c++) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return failed || ready[c % nslots] == c; });
        if (failed) break;
      }
      const std::string &b = slot[c % nslots].buffer();
      write_failed = std::fwrite(b.data(), 1, b.size(), fp_) != b.size();
      try {
        eob_interrupt_point();
      } catch (...) {
        interrupted = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      written = c + 1;
      if (write_failed || interrupted) failed = true;
      changed.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (written < nchunks) failed = true;
      changed.notify_all();
    }
    for (auto &th : pool) th.join();
    if (interrupted) std::rethrow_exception(interrupted);
    if (write_failed) fail("error writing file");
    if (written < nchunks) errorexit(__FILE__, __LINE__, "Out of memory.");
  }

  // End of a row written directly: the buffer goes out in chunks.
  TextFile &nl() {
    Text::nl();
    if (buffer().size() >= kChunk) flush();
    return *this;
  }

  void commit() {
    flush();
    if (std::fflush(fp_) != 0 || std::ferror(fp_)) fail("error writing file");
    FILE *fp = fp_;
    fp_ = nullptr;
    if (std::fclose(fp) != 0) {
      std::remove(tmp_.c_str());
      errorexits(__FILE__, __LINE__, "error closing file", path_.c_str());
    }
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
      std::remove(tmp_.c_str());
      errorexits(__FILE__, __LINE__, "error writing file", path_.c_str());
    }
  }

 private:
  static constexpr size_t kChunk = 1 << 16;

  void write(const std::string &b) {
    if (!b.empty() && std::fwrite(b.data(), 1, b.size(), fp_) != b.size()) fail("error writing file");
  }
  void flush() {
    write(buffer());
    buffer().clear();
  }
  [[noreturn]] void fail(const char *msg) { errorexits(__FILE__, __LINE__, msg, path_.c_str()); }

  std::string path_, tmp_;
  int slot_ = -1;
  FILE *fp_ = nullptr;
};

const EOBParameters &output_parameters() {
  if (EOBPars == nullptr) errorexit(__FILE__, __LINE__, "output files need the run parameters (EOBPars is not set)");
  return *EOBPars;
}

std::string single_file_path(const std::string &name) { return output_parameters().output_dir + "/" + name + ".txt"; }

// "run=<16 hex digits>": the hash of the run's parameters, the same in every
// file of one run, so that files of different runs in one directory can be
// told apart.
std::string run_identity() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "run=%016llx", output_parameters().run_id);
  return buf;
}

// The three lines that describe the binary in a polarization file.
void polarization_header(TextFile &f) {
  const EOBParameters &p = output_parameters();
  f.str("# q=").e(p.q).str(" chizA=").e(p.chi1).str(" chizB=").e(p.chi2).str(" f0=").e(p.initial_frequency).nl();
  f.str("# M=").e(p.M).str(" LambdaA=[").e(p.LambdaAl2).str(",").e(p.LambdaAl3).str(",").e(p.LambdaAl4);
  f.str("] LambdaBl2=[").e(p.LambdaBl2).str(",").e(p.LambdaBl3).str(",").e(p.LambdaBl4).str("]").nl();
  f.str("# D=").e(p.distance).str(" phi=").e(p.coalescence_angle).str(" iota=").e(p.inclination);
  f.str(" ").str(run_identity()).nl();
}

// Row of a three-column multipole file.
void row3(Text &f, double x, double a, double b, int prec) { f.e(x, 9).sp().e(a, prec).sp().e(b, prec).nl(); }

// Per-multipole writer: one file per slot of output_lm, which must be active.
template <class Series, class Row>
void multipole_files(const Series *wav, const char *prefix, const char *suffix, Row &&row) {
  const EOBParameters &p = output_parameters();
  int kmask[KMAX];
  set_multipolar_idx_mask(kmask, KMAX, p.output_lm.data(), static_cast<int>(p.output_lm.size()), 0);
  for (int k = 0; k < KMAX; k++) {
    if (!kmask[k]) continue;
    const char lm[8] = {'l', static_cast<char>('0' + LINDEX[k]), '_', 'm', static_cast<char>('0' + MINDEX[k]), '\0'};
    if (!wav->kmask[k]) errorexits(__FILE__, __LINE__, "output_lm selects a multipole that was not computed:", lm);
    std::string path = p.output_dir;
    path.append("/").append(prefix).append(wav->name).append("_").append(lm).append(suffix).append(".txt");
    // Paths are formed in a buffer of 2048 bytes: a longer one is refused, not cut.
    if (path.size() > 2047) errorexits(__FILE__, __LINE__, "file name too long:", path.c_str());
    TextFile f(path, path.c_str());
    f.rows(wav->size, [&](Text &t, int i) { row(t, i, k); });
    f.commit();
  }
}

}  // namespace

void Waveform_output(Waveform *wav) {
  TextFile f(single_file_path(wav->name), wav->name.c_str());
  polarization_header(f);
  f.str("# t:0 real:1 imag:2 Ampli:3 Phase:4").nl();
  f.rows(wav->size, [wav](Text &t, int i) {
    t.e(wav->time[i], 9).sp().e(wav->real[i], 12).sp().e(wav->imag[i], 12);
    t.sp().e(wav->ampli[i], 12).sp().e(wav->phase[i], 12).nl();
  });
  f.commit();
}

void WaveformFD_output(WaveformFD *wav) {
  TextFile f(single_file_path(wav->name), wav->name.c_str());
  polarization_header(f);
  f.str("# f:0 real:1 imag:2 Ampli:3 Phase:4").nl();
  f.rows(wav->size, [wav](Text &t, int i) {
    t.e(wav->freq[i], 9).sp().e(wav->preal[i], 12).sp().e(wav->pimag[i], 12);
    t.sp().e(wav->creal[i], 12).sp().e(wav->cimag[i], 12).nl();
  });
  f.commit();
}

void Dynamics_output(Dynamics *dyn) {
  TextFile f(single_file_path(dyn->name), dyn->name.c_str());
  f.str("# t:0");
  for (int v = 1; v <= EOB_DYNAMICS_NVARS; v++) f.str(" ").str(eob_var[v - 1]).str(":").d(v);
  f.nl();
  f.str("# ").str(run_identity()).nl();
  f.rows(dyn->size, [dyn](Text &t, int i) {
    t.e(dyn->time[i], 9);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) t.sp().e(dyn->data[v][i], 12);
    t.nl();
  });
  f.commit();
}

void eob_text_output(const char *name, const std::string &text) {
  TextFile f(output_parameters().output_dir + "/" + name, name);
  f.str(text);
  f.commit();
}

void Waveform_lm_output(Waveform_lm *wav) {
  multipole_files(wav, "", "",
                  [wav](Text &f, int i, int k) { row3(f, wav->time[i], wav->ampli[k][i], wav->phase[k][i], 16); });
}

void Waveform_lm_output_reim(Waveform_lm *wav) {
  multipole_files(wav, "", "_reim", [wav](Text &f, int i, int k) {
    const double A = wav->ampli[k][i], p = wav->phase[k][i];
    row3(f, wav->time[i], A * std::cos(p), -A * std::sin(p), 12);
  });
}

void WaveformFD_lm_output(WaveformFD_lm *wav) {
  multipole_files(wav, "FD_", "",
                  [wav](Text &f, int i, int k) { row3(f, wav->freq[i], wav->ampli[k][i], wav->phase[k][i], 16); });
}

void WaveformFD_lm_output_reim(WaveformFD_lm *wav) {
  multipole_files(wav, "FD_", "_reim", [wav](Text &f, int i, int k) {
    const double A = wav->ampli[k][i], p = wav->phase[k][i];
    row3(f, wav->freq[i], A * std::cos(p), -A * std::sin(p), 12);
  });
}

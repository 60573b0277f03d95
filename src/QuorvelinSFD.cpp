// Frequency-domain multipoles by the stationary-phase approximation, their
// resampling on a uniform frequency grid, and the time shift of the
// frequency-domain polarizations.
#include <algorithm>

#include "QuorvelinS.h"

namespace {

// Samples where Fdot vanishes have no stationary-phase amplitude (it would be
// infinite). They take the value interpolated linearly in the sample index
// between the nearest samples that have one (the nearest one at an end, zero
// when no sample has one), so that the spline sees finite data.
void fill_degenerate_amplitudes(const std::vector<double> &Fdot, std::vector<double> &A, int N) {
  int last_good = -1;
  for (int i = 0; i < N; i++) {
    if (Fdot[i] == 0.) continue;
    if (i - last_good > 1) {
      for (int j = last_good + 1; j < i; j++) {
        if (last_good < 0)
          A[j] = A[i];
        else
          A[j] = A[last_good] + (A[i] - A[last_good]) * (j - last_good) / static_cast<double>(i - last_good);
      }
    }
    last_good = i;
  }
  for (int j = last_good + 1; j < N; j++) A[j] = (last_good < 0) ? 0. : A[last_good];
}

// Index of the peak of Fdot: the end of its initial strictly increasing run.
int fdot_peak_index(const std::vector<double> &Fdot, int N) {
  if (N < 2 || Fdot[1] <= Fdot[0]) return 0;
  int ipk = 1;
  while (ipk + 1 < N && Fdot[ipk + 1] > Fdot[ipk]) ipk++;
  return ipk;
}

// Beyond the peak of Fdot the frequency is continued monotonically up to the
// top of the grid, with the amplitude of a Newtonian chirp and the phase of
// a stationary point frozen at the peak.
void extend_beyond_peak(std::vector<double> &F, std::vector<double> &A, std::vector<double> &Psi,
                        const std::vector<double> &t, int N, int ipk, double half) {
  if (ipk + 1 >= N) return;  // Fdot grows up to the last sample: nothing to replace
  const double Fpk = F[ipk], Apk = A[ipk], Psipk = Psi[ipk], tpk = t[ipk];
  if (half <= F[ipk + 1]) {
    for (int j = ipk + 1; j < N; j++) {
      F[j] = Fpk + (j - ipk);
      A[j] = Apk;
    }
    return;
  }
  // With a single sample after the peak that sample is placed at the top of
  // the grid (the general step would divide by zero).
  const int nstep = std::max(1, N - 1 - (ipk + 1));
  const double step = (half - Fpk) / nstep;
  const double ten_thirds = 3.3333333333333335;
  for (int j = ipk + 1; j < N; j++) {
    F[j] = Fpk + (j - ipk) * step;
    A[j] = Apk * std::pow(Fpk / F[j], ten_thirds);
    Psi[j] = Psipk + TwoPi * tpk * (F[j] - Fpk);
  }
}

// Linear extrapolation to the low frequencies a mode that starts above f0
// does not reach. The scan for the leading zeros stays within both grids; a
// mode without two resampled samples above its leading zeros is left as it is.
void extrapolate_low_frequencies(std::vector<double> &ampli, std::vector<double> &phase, int N, int nf) {
  if (nf < 1 || ampli[0] != 0.) return;
  const int bound = std::min(N, nf);
  int j0 = 0;
  while (j0 + 1 < bound && ampli[j0 + 1] == 0.) j0++;
  if (j0 + 2 >= nf) return;
  for (int j = j0; j >= 0; j--) {
    ampli[j] = 2. * ampli[j + 1] - ampli[j + 2];
    phase[j] = 2. * phase[j + 1] - phase[j + 2];
  }
}

// The size and name of a resampled container, refused as the container
// operations refuse them.
void check_resampling(int size, const char *name) {
  if (size < 0) errorexit(__FILE__, __LINE__, "negative container size");
  if (size > MAX_GRID_SAMPLES)
    errorexitf(__FILE__, __LINE__, "a container of %d samples exceeds the limit of %d samples", size, MAX_GRID_SAMPLES);
  if (name != nullptr && std::char_traits<char>::length(name) > STRLEN - 1)
    errorexit(__FILE__, __LINE__, "container name longer than 1023 characters");
}

}  // namespace

void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm) {
  if (EOBPars == nullptr) errorexit(__FILE__, __LINE__, "SPA: the run parameters (EOBPars) are not set");
  double half = EOBPars->srate_interp / 2.;
  double f0 = EOBPars->initial_frequency;
  double df = EOBPars->df;
  const int nf = get_uniform_size(half, f0, df);
  if (!EOBPars->use_geometric_units) {
    const double fac = time_units_factor(EOBPars->M);
    half /= fac;
    f0 /= fac;
    df /= fac;
  }

  // The frequency-domain multipoles follow the time-domain ones mode by mode.
  const int N = TDlm->size;
  FDlm->size = N;
  FDlm->freq.assign(static_cast<size_t>(std::max(N, 0)), 0.);
  int nmin[KMAX] = {0};
  std::vector<double> &t = TDlm->time;
  for (int k = 0; k < KMAX; k++) {
    FDlm->kmask[k] = TDlm->kmask[k];
    for (auto *v : {&FDlm->ampli[k], &FDlm->phase[k], &FDlm->F[k], &FDlm->Fdot[k]}) v->clear();
    if (!TDlm->kmask[k]) continue;
    eob_interrupt_point();
    std::vector<double> &F = FDlm->F[k], &Fdot = FDlm->Fdot[k], &A = FDlm->ampli[k], &Psi = FDlm->phase[k];
    for (auto *v : {&F, &Fdot, &A, &Psi}) v->assign(static_cast<size_t>(N), 0.);
    const std::vector<double> &phase = TDlm->phase[k], &ampli = TDlm->ampli[k];

    D0_x_4(const_cast<double *>(phase.data()), t.data(), N, F.data());
    D0_x_4(F.data(), t.data(), N, Fdot.data());
    for (int i = 0; i < N; i++) {
      F[i] /= TwoPi;
      Fdot[i] /= TwoPi;
    }
    for (int i = 0; i < N; i++) {
      Psi[i] = TwoPi * F[i] * t[i] - phase[i] - Pi / 4.;
      A[i] = (Fdot[i] == 0.) ? 0. : ampli[i] / std::sqrt(std::fabs(Fdot[i]));
    }
    fill_degenerate_amplitudes(Fdot, A, N);

    nmin[k] = (N > 0 && f0 < F[0]) ? 1 : 0;
    const int ipk = fdot_peak_index(Fdot, N);
    extend_beyond_peak(F, A, Psi, t, N, ipk, half);
  }

  WaveformFD_lm_interp_ap(FDlm, nf, f0, df, "");

  for (int k = 0; k < KMAX; k++)
    if (TDlm->kmask[k] && nmin[k]) extrapolate_low_frequencies(FDlm->ampli[k], FDlm->phase[k], N, nf);
}

void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0, const double df, const char *name) {
  check_resampling(size, name);
  const int nold = hlm->size;
  std::vector<double> aold[KMAX], pold[KMAX], Fold[KMAX];
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    aold[k] = std::move(hlm->ampli[k]);
    pold[k] = std::move(hlm->phase[k]);
    Fold[k] = std::move(hlm->F[k]);
  }
  hlm->size = size;
  if (name != nullptr && name[0] != '\0') hlm->name = name;
  hlm->freq.resize(static_cast<size_t>(size));
  for (int i = 0; i < size; i++) hlm->freq[i] = f0 + i * df;
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    eob_interrupt_point();  // a long grid's pages take a while to fault in
    hlm->ampli[k].assign(static_cast<size_t>(size), 0.);
    hlm->phase[k].assign(static_cast<size_t>(size), 0.);
    hlm->F[k] = std::vector<double>();
    hlm->Fdot[k] = std::vector<double>();
  }
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    interp_spline_checklim(Fold[k].data(), aold[k].data(), nold, hlm->freq.data(), size, hlm->ampli[k].data());
    interp_spline_checklim(Fold[k].data(), pold[k].data(), nold, hlm->freq.data(), size, hlm->phase[k].data());
  }
}

void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df, const char *name) {
  check_resampling(size, name);
  const int nold = h->size;
  std::vector<double> fold = std::move(h->freq), aold = std::move(h->ampli), pold = std::move(h->phase);
  h->size = size;
  if (name != nullptr && name[0] != '\0') h->name = name;
  const size_t n = static_cast<size_t>(size);
  for (auto *v : {&h->freq, &h->preal, &h->pimag, &h->creal, &h->cimag, &h->ampli, &h->phase}) v->assign(n, 0.);
  for (int i = 0; i < size; i++) h->freq[i] = f0 + i * df;
  interp_spline_omp(fold.data(), aold.data(), nold, h->freq.data(), size, h->ampli.data());
  interp_spline_omp(fold.data(), pold.data(), nold, h->freq.data(), size, h->phase.data());
}

void time_shift_FD(WaveformFD *hpc, double tc) {
  for (int i = 0; i < hpc->size; i++) {
    if ((i & 0xffff) == 0) eob_interrupt_point();
    const double arg = TwoPi * hpc->freq[i] * tc;
    const double c = std::cos(arg), s = std::sin(arg);
    const double pr = hpc->preal[i], pi = hpc->pimag[i];
    const double cr = hpc->creal[i], ci = hpc->cimag[i];
    hpc->preal[i] = pr * c + pi * s;
    hpc->pimag[i] = pi * c - pr * s;
    hpc->creal[i] = cr * c + ci * s;
    hpc->cimag[i] = ci * c - cr * s;
  }
}

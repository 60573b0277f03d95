// Quasi-normal-mode ringdown glued to the multipoles after merger.
#include <algorithm>
#include <cmath>
#include <vector>

#include "QuorvelinS.h"

void eob_wav_ringdown_template(double x, double a1, double a2, double a3, double a4, double b1, double b2, double b3,
                               double b4, double sigmar, double sigmai, double *psi) {
  const double amp = (a1 * tanh(a2 * x + a3) + a4) * exp(-sigmar * x);
  const double damp = 1. + b3 * exp(-b2 * x) + b4 * exp(-2. * b2 * x);
  const double phi = sigmai * x + b1 * log(damp / (1. + b3 + b4));
  psi[0] = amp;
  psi[1] = phi;
}

namespace {

// Peak of "MOmega_orb", walking back from the last sample; the
// second-to-last sample is not looked at.
int omega_orb_peak(const Dynamics *dyn) {
  const int Nd = dyn->size;
  const double *f = dyn->data[EOB_OMGORB].data();
  int ipk = Nd - 1;
  for (int j = Nd - 3; j >= 0; j--) {
    if (f[ipk] > f[j]) break;
    ipk = j;
  }
  return ipk;
}

// Ringdown times are in units of the remnant mass: it must be usable.
double remnant_mass(const Dynamics *dyn) {
  const double Mbh = dyn->Mbhf;
  if (!std::isfinite(Mbh) || !(Mbh > 0.)) errorexit(__FILE__, __LINE__, "remnant mass Mbhf is not finite and positive");
  return Mbh;
}

// Whether the samples i0 .. i1 are spaced by h (to rounding).
bool uniformly_spaced(const double *t, int i0, int i1, double h) {
  for (int i = i0; i < i1; i++)
    if (std::fabs((t[i + 1] - t[i]) - h) > 1e-6 * h) return false;
  return true;
}

struct QNMCoefs {
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sigmar[KMAX], sigmai[KMAX];
};

// Replace mode k from sample jstart on by the template at x = t_lm - tm,
// offset in phase so that sample jmatch keeps its value.
void attach_mode(Waveform_lm *hlm, int k, const QNMCoefs &c, const double *t_lm, double tm, int jmatch, int jstart,
                 double sign) {
  double psi[2];
  eob_wav_ringdown_template(t_lm[jmatch] - tm, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k], c.b4[k],
                            c.sigmar[k], c.sigmai[k], psi);
  const double Dphi = psi[1] - hlm->phase[k][jmatch];
  for (int j = jstart; j < hlm->size; j++) {
    if (((j - jstart) & 0xfff) == 0) eob_interrupt_point();
    eob_wav_ringdown_template(t_lm[j] - tm, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k], c.b4[k],
                              c.sigmar[k], c.sigmai[k], psi);
    hlm->phase[k][j] = psi[1] - Dphi;
    hlm->ampli[k][j] = sign * psi[0];
  }
}

// Replace mode k from time tstart on by the template at x = (t - tm)/Mbh,
// offset in phase so that the phase is continuous at the matching time trng
// itself (read from the spline of the first nvalid samples there). The times
// are the model's, not samples near them: a sample moving past one would
// otherwise shift the template with the parameters.
void attach_mode_at(Waveform_lm *hlm, int k, const QNMCoefs &c, double Mbh, double tm, double trng, double tstart,
                    int nvalid, double sign) {
  const double *time = hlm->time.data();
  double psi[2];
  eob_wav_ringdown_template((trng - tm) / Mbh, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k], c.b4[k],
                            c.sigmar[k], c.sigmai[k], psi);
  const double Dphi = psi[1] - spline_value_at(time, hlm->phase[k].data(), nvalid, trng);
  const int jstart = first_sample_at_or_after(time, hlm->size, tstart);
  for (int j = jstart; j < hlm->size; j++) {
    if (((j - jstart) & 0xfff) == 0) eob_interrupt_point();
    eob_wav_ringdown_template((time[j] - tm) / Mbh, c.a1[k], c.a2[k], c.a3[k], c.a4[k], c.b1[k], c.b2[k], c.b3[k],
                              c.b4[k], c.sigmar[k], c.sigmai[k], psi);
    hlm->phase[k][j] = psi[1] - Dphi;
    hlm->ampli[k][j] = sign * psi[0];
  }
}

bool active(const Waveform_lm *hlm, int k) {
  return hlm->kmask[k] && (int)hlm->ampli[k].size() >= hlm->size && (int)hlm->phase[k].size() >= hlm->size;
}

}  // namespace

void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm) {
  const double Mbh = remnant_mass(dyn);
  const int Nd = dyn->size;
  const int N = hlm->size;
  const double *time = hlm->time.data();

  const int ipk = omega_orb_peak(dyn);
  // The seven-point peak refinement reaches three samples back.
  if (ipk < 3) errorexit(__FILE__, __LINE__, "orbital-frequency peak too close to the start of the dynamics");

  const double tmax = dyn->time[ipk];
  double f[7];
  const double *omg = dyn->data[EOB_OMGORB].data();
  const int ni = ipk + 3 - (Nd - 1);
  if (ni > 3) errorexit(__FILE__, __LINE__, "Wrong counting (ni)\n");
  // The seven-point formula holds on samples spaced by the current step. With
  // uniform stepping, or uniform steps only after the last stable orbit, the
  // samples before the peak are spaced otherwise: there the peak is taken
  // from the spline through the samples as they are.
  double tOmg_pk;
  if (uniformly_spaced(dyn->time.data(), ipk - 3, std::min(ipk + 3, Nd - 1), dyn->dt)) {
    const int nstored = (ni > 0) ? 7 - ni : 7;
    for (int i = 0; i < nstored; i++) f[i] = omg[ipk - 3 + i];
    for (int i = nstored; i < 7; i++) f[i] = 2. * f[i - 1] - f[i - 2];
    tOmg_pk = find_max(7, dyn->dt, tmax, f, nullptr);
  } else {
    tOmg_pk = find_max_spline(dyn->time.data(), omg, Nd, ipk, nullptr);
  }

  const double DeltaT = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  const double xnu = 1. - 4. * dyn->nu;
  double tmrg[KMAX], tmatch[KMAX];
  for (int k = 0; k < KMAX; k++) tmrg[k] = tOmg_pk / Mbh - (DeltaT + 2.) / Mbh;
  tmrg[0] = tmrg[1] + (5.70364338 + 1.85804796 * xnu + 4.0332262 * xnu * xnu) / Mbh;
  tmrg[4] = tmrg[1] + (4.29550934 - 0.85938 * xnu) / Mbh;
  for (int k = 0; k < KMAX; k++) tmatch[k] = tmrg[k] + 2. / Mbh;

  QNMCoefs c;
  QNMHybridFitCab(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh, dyn->abhf, c.a1, c.a2, c.a3,
                  c.a4, c.b1, c.b2, c.b3, c.b4, c.sigmar, c.sigmai);

  std::vector<double> t_lm(N);
  for (int i = 0; i < N; i++) t_lm[i] = time[i] / Mbh;

  for (int k = 0; k < KMAX; k++) {
    if (!active(hlm, k)) continue;
    const int u = first_sample_at_or_after(t_lm.data(), N, tmatch[k]);
    const int idx = u - 2;
    if (idx < 0) errorexit(__FILE__, __LINE__, "ringdown matching time lies before the third sample of the multipoles");
    attach_mode(hlm, k, c, t_lm.data(), tmrg[k], idx, idx, 1.);
  }
}

void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm) {
  const double Mbh = remnant_mass(dyn);
  const int Nd = dyn->size;
  const int N = hlm->size;
  const double *time = hlm->time.data();

  if (Nd < 1 || N < 1) errorexit(__FILE__, __LINE__, "ringdown needs recorded dynamics and multipoles");
  const int ipk = omega_orb_peak(dyn);
  const double DeltaT = eob_nqc_timeshift(dyn->nu, dyn->chi1);
  // Merger times in M: the (2,2) one DeltaT + 2 before the peak, the others
  // delayed from it.
  const double tmrg22 = eob_nqc_peak_time(dyn, dyn->time.data(), Nd, ipk) - (DeltaT + 2.);

  double Dt_lm[KMAX];
  eob_nqc_deltat_lm(dyn, Dt_lm);

  QNMCoefs c;
  QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh, dyn->abhf, c.a1, c.a2,
                     c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sigmar, c.sigmai);

  // Match dn steps of the merger grid (the spacing of the last dynamics
  // samples) after each mode's merger, but within the dynamics. Both times are
  // the model's own: counted in samples, they would move with where the
  // samples fall, and before the merger grid with the integrator's steps.
  const double dn = floor(4. / Mbh);
  const int ilast = ((Nd < N) ? Nd : N) - 1;
  const double step = ilast > 0 ? time[ilast] - time[ilast - 1] : 0.;

  for (int k = 0; k < KMAX; k++) {
    if (!active(hlm, k)) continue;
    const double tm = std::min(std::max(tmrg22 + Dt_lm[k], time[0]), time[N - 1]);
    const bool at_end = !(tm + dn * step < time[ilast]);
    const double trng = at_end ? time[ilast] : tm + dn * step;
    // The template starts at the matching time, where the phase is matched,
    // so that no sample's phase jumps as the samples move past it. Where that
    // time is a sample in every run, the choice is made half a step away from
    // it: at the last dynamics sample, and for the (2,2), whose matching time
    // is a sample of the merger grid (both count from the peak time) and
    // which keeps the sample before too.
    double tstart = trng;
    if (k == 1) tstart = trng - 1.5 * step;
    else if (at_end) tstart = trng - 0.5 * step;
    attach_mode_at(hlm, k, c, Mbh, tm, trng, tstart, ilast + 1, nNegAmp[k] == 1 ? -1. : 1.);
  }
}

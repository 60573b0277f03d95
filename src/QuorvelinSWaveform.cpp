// Inspiral multipoles: Newtonian factors, tail factors, residual phases,
// tidal multipoles and the quasi-circular assembly of the factorized waveform.
//
// Every routine here runs once per sample of the dynamics (the tail modulus
// also once per flux evaluation), so nothing allocates: work records live on
// the stack and the per-mode constants are compile-time tables.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "QuorvelinS.h"

// ---------------------------------------------------------------------------
// Newtonian factors
// ---------------------------------------------------------------------------

// |n_lm^(eps) Y^{l-eps,-m}(pi/2, 0)|
const double ChlmNewt_ampli[KMAX] = {
    2.1137745587232057,    6.341323676169617,     0.1412325034218127,    1.7864655618418102,    4.9229202032627635,
    0.023872650234580958,  0.2250735048768909,    1.7053495827316825,    4.763908164911493,     0.001122165903318321,
    0.06333806741197714,   0.2945348827200268,    1.755276012972272,     5.0817902739730565,    0.00014954736544380072,
    0.005296595280255638,  0.10342548105284892,   0.3713362832603404,    1.8983258440274462,    5.727111757630886,
    5.184622059790144e-06, 0.0012191691413436815, 0.011783593824950922,  0.14639129995388936,   0.4653654097044924,
    2.125638973894669,     6.685178460621457,     5.544857791513756e-07, 7.634733312508374e-05, 0.0035325099828546302,
    0.020498882180040177,  0.19579402814926014,   0.5845710157781496,    2.442078999663557,     7.9955401278763745};

// Constant phase of the complex Newtonian factor, paired with the signs of
// the mass polynomials below.
const double ChlmNewt_phase[KMAX] = {4.71238898038469,
                                     3.141592653589793,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     1.5707963267948966,
                                     0.,
                                     4.71238898038469,
                                     3.141592653589793,
                                     1.5707963267948966,
                                     3.141592653589793,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     4.71238898038469,
                                     3.141592653589793,
                                     1.5707963267948966,
                                     0.,
                                     4.71238898038469,
                                     3.141592653589793,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     3.141592653589793,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     3.141592653589793,
                                     4.71238898038469,
                                     0.,
                                     1.5707963267948966,
                                     3.141592653589793};

// Newtonian energy-flux coefficients m^2 C_lm^2/(8 pi).
const double CNlm[KMAX] = {0.17777777777777778,    6.4,
                           0.0007936507936507937,  0.5079365079365079,
                           8.678571428571429,      2.2675736961451248e-05,
                           0.008062484252960444,   1.0414285714285714,
                           14.447971781305114,     5.010421677088344e-08,
                           0.0006384836014465644,  0.03106534090909091,
                           1.9614216236438458,     25.688197074915823,
                           8.898517797026696e-10,  4.464920289836115e-06,
                           0.003830520129221428,   0.08778390483440988,
                           3.584607999290539,      46.98226573426573,
                           1.0695333890657086e-12, 2.3656367312710969e-07,
                           4.972309783123969e-05,  0.013643024456211269,
                           0.21542115380351798,    6.472046810332524,
                           87.1329124642076,       1.2233225038333268e-14,
                           9.27700678929842e-10,   4.468579053461083e-06,
                           0.0002675102834551229,  0.03813282951314997,
                           0.4894825318738884,     11.627213264559293,
                           162.79300083906728};

// Mass polynomials P_n(nu), n = 2..9, in the signs the phases above assume.
static void newtonian_mass_polynomials(double nu, double *P) {
  const double sigma = sqrt(1. - 4. * nu);
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  P[2] = 1.;
  P[3] = sigma;
  P[4] = 3. * nu - 1.;
  P[5] = (2. * nu - 1.) * sigma;
  P[6] = 1. - 5. * nu + 5. * nu2;
  P[7] = (1. - 4. * nu + 3. * nu2) * sigma;
  P[8] = 7. * nu3 - 14. * nu2 + 7. * nu - 1.;
  P[9] = (4. * nu3 - 10. * nu2 + 6. * nu - 1.) * sigma;
}

// v^0 .. v^9 as successive products.
static void velocity_powers(double v, double *vp) {
  vp[0] = 1.;
  for (int n = 1; n <= 9; n++) vp[n] = vp[n - 1] * v;
}

// A mask changes nothing here: every mode's product is cheaper than testing it.
QV_KERNEL void eob_wav_hlmNewt_v1(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt,
                                  const int *kmask) {
  (void)kmask;
  double P[10], vphi[10];
  newtonian_mass_polynomials(nu, P);
  velocity_powers(r * Omega, vphi);
  for (int k = 0; k < KMAX; k++) {
    const int n = newtonian_order[k];
    hlmNewt->ampli[k] = ChlmNewt_ampli[k] * (P[n] * vphi[n]);
    hlmNewt->phase[k] = ChlmNewt_phase[k] - MINDEX[k] * phi;
  }
}

// With_vOmg false: no mode of the powers of v_Omega is asked for, and its
// cube root is not taken (those modes' products are made from zeros, cheaper
// than testing every mode).
template <bool With_vOmg>
QV_INLINE static void hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt) {
  double P[10], vphi[10], vOmg[10];
  newtonian_mass_polynomials(nu, P);
  velocity_powers(r * Omega, vphi);
  if (With_vOmg)
    velocity_powers(cbrt(fabs(Omega)), vOmg);
  else
    for (double &v : vOmg) v = 0.;
  const double p4 = 3. * nu - 1.;                 // P_4
  const double p5 = 2. * nu - 1.;                 // P_5 without sigma
  const double p6 = 1. - 5. * nu + 5. * nu * nu;  // P_6

  // Modes up to l = 5: mixed powers of v_phi and v_Omega, no sigma for odd m.
  double A[KMAX];
  A[0] = vphi[3];                    // (2,1)
  A[1] = vphi[2];                    // (2,2)
  A[2] = vOmg[3];                    // (3,1)
  A[3] = p4 * vphi[2] * vOmg[2];     // (3,2)
  A[4] = vphi[1] * vOmg[2];          // (3,3)
  A[5] = p5 * vOmg[5];               // (4,1)
  A[6] = p4 * vphi[1] * vOmg[3];     // (4,2)
  A[7] = p5 * vphi[2] * vOmg[3];     // (4,3)
  A[8] = p4 * vphi[2] * vOmg[2];     // (4,4)
  A[9] = p5 * vphi[5];               // (5,1)
  A[10] = p6 * vphi[6];              // (5,2)
  A[11] = p5 * vphi[5];              // (5,3)
  A[12] = p6 * vphi[6];              // (5,4)
  A[13] = p5 * vphi[1] * vOmg[4];    // (5,5)
  for (int k = 14; k < KMAX; k++) {  // l >= 6 as in the basic variant
    const int n = newtonian_order[k];
    A[k] = P[n] * vphi[n];
  }

  for (int k = 0; k < KMAX; k++) {
    hlmNewt->ampli[k] = ChlmNewt_ampli[k] * A[k];
    hlmNewt->phase[k] = ChlmNewt_phase[k] - MINDEX[k] * phi;
  }

  // For Omega < 0 the powers of v_Omega stand for powers of the complex cube
  // root of Omega, whose argument goes into the phase.
  if (Omega < 0.) {
    hlmNewt->phase[2] += 3.141592653589793;    // (3,1)
    hlmNewt->phase[3] += 2.0943951023931953;   // (3,2)
    hlmNewt->phase[4] += 2.0943951023931953;   // (3,3)
    hlmNewt->phase[5] += 5.235987755982989;    // (4,1)
    hlmNewt->phase[6] += 3.141592653589793;    // (4,2)
    hlmNewt->phase[7] += 3.141592653589793;    // (4,3)
    hlmNewt->phase[8] += 2.0943951023931953;   // (4,4)
    hlmNewt->phase[13] += 4.1887902047863905;  // (5,5)
  }
}

QV_KERNEL void eob_wav_hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt,
                                  const int *kmask) {
  if (!kmask || kmask[2] || kmask[3] || kmask[4] || kmask[5] || kmask[6] || kmask[7] || kmask[8] || kmask[13])
    hlmNewt_HM<true>(r, Omega, phi, nu, hlmNewt);
  else
    hlmNewt_HM<false>(r, Omega, phi, nu, hlmNewt);
}

// ---------------------------------------------------------------------------
// Eccentric Newtonian factors
// ---------------------------------------------------------------------------

namespace {

// Complex functions of time truncated after t^5, as Taylor coefficients.
constexpr int ECC_ORDER = 5;
using TimeSeries = std::array<std::complex<double>, ECC_ORDER + 1>;

TimeSeries series_product(const TimeSeries &a, const TimeSeries &b) {
  TimeSeries c{};
  for (int k = 0; k <= ECC_ORDER; k++)
    for (int j = 0; j <= k; j++) c[k] += a[j] * b[k - j];
  return c;
}

// exp(h(t)) for h(0) = 0.
TimeSeries series_exp(const TimeSeries &h) {
  TimeSeries g{};
  g[0] = 1.;
  for (int k = 1; k <= ECC_ORDER; k++) {
    std::complex<double> sum = 0.;
    for (int j = 1; j <= k; j++) sum += (double)j * h[j] * g[k - j];
    g[k] = sum / (double)k;
  }
  return g;
}

// The ten modes with non-circular velocity factors.
constexpr int ecc_modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

// D_lm = e^{i m phi} (d/dt)^l [r^n Omega^eps e^{-i m phi}] / (-i m)^l for the
// ten modes, from the derivatives of r and Omega in the record, as l! times
// the t^l coefficient of the product of the series.
void noncircular_velocity_factors(const Dynamics *dyn, std::complex<double> *D) {
  const double rder[ECC_ORDER + 1] = {dyn->r, dyn->rdot, dyn->r2dot, dyn->r3dot, dyn->r4dot, dyn->r5dot};
  const double Oder[ECC_ORDER + 1] = {dyn->Omg, dyn->Omegadot, dyn->Omega2dot, dyn->Omega3dot, dyn->Omega4dot, 0.};
  TimeSeries r{}, Omg{}, dphi{};
  double kfact = 1.;
  for (int k = 0; k <= ECC_ORDER; k++) {
    if (k > 0) kfact *= k;
    r[k] = rder[k] / kfact;
    Omg[k] = Oder[k] / kfact;
  }
  for (int k = 1; k <= ECC_ORDER; k++) dphi[k] = Omg[k - 1] / (double)k;  // phi' = Omega, phi(0) taken out

  TimeSeries rpow[6];  // r^n, n = 0..5
  rpow[0] = TimeSeries{};
  rpow[0][0] = 1.;
  for (int n = 1; n <= 5; n++) rpow[n] = series_product(rpow[n - 1], r);

  for (int k : ecc_modes) {
    const int l = LINDEX[k], m = MINDEX[k];
    const int n = newtonian_order[k], eps = n - l;
    TimeSeries h{};
    const std::complex<double> mi(0., -(double)m);  // -i m
    for (int j = 1; j <= ECC_ORDER; j++) h[j] = mi * dphi[j];
    TimeSeries f = series_product(rpow[n], series_exp(h));
    if (eps) f = series_product(f, Omg);
    double lfact = 1.;
    std::complex<double> mil = 1.;
    for (int j = 1; j <= l; j++) {
      lfact *= j;
      mil *= mi;
    }
    D[k] = lfact * f[l] / mil;
  }
}

// The Newtonian factors with the non-circular terms weighted by s (1: all of
// them, 0: the circular ones with v_phi).
void hlmNewt_ecc_switched(const Dynamics *dyn, double s, Waveform_lm_t *hlmNewt) {
  const double nu = dyn->nu;
  const double phi = dyn->phi;
  const double r = dyn->r;
  const double Omg = dyn->Omg;

  // Mass factors: for l <= 5 the odd-m modes carry no sigma.
  double P[10];
  newtonian_mass_polynomials(nu, P);
  double Pp[KMAX];
  for (int k = 0; k < KMAX; k++) Pp[k] = P[newtonian_order[k]];
  for (int k : {0, 2, 4}) Pp[k] = 1.;
  for (int k : {5, 7, 9, 11, 13}) Pp[k] = 2. * nu - 1.;

  double vphi[10], rOmg[10];
  velocity_powers(dyn->r_omega * Omg, vphi);
  velocity_powers(r * Omg, rOmg);

  for (int k = 0; k < KMAX; k++) {
    const int n = newtonian_order[k];
    hlmNewt->ampli[k] = ChlmNewt_ampli[k] * Pp[k] * vphi[n];
    hlmNewt->phase[k] = ChlmNewt_phase[k] - MINDEX[k] * phi;
  }

  std::complex<double> D[KMAX];
  noncircular_velocity_factors(dyn, D);
  for (int k : ecc_modes) {
    const int n = newtonian_order[k];
    std::complex<double> X;
    if (k == 1) {
      const double rr = dyn->r_omega / r;
      X = rr * rr * (rOmg[2] + s * (D[1] - rOmg[2]));
    } else {
      X = vphi[n] + s * (D[k] - rOmg[n]);
    }
    hlmNewt->ampli[k] = ChlmNewt_ampli[k] * Pp[k] * std::abs(X);
    hlmNewt->phase[k] += std::atan2(X.imag(), X.real());
  }
}

}  // namespace

void eob_wav_hlmNewt_ecc(Dynamics *dyn, Waveform_lm_t *hlmNewt) { hlmNewt_ecc_switched(dyn, 1., hlmNewt); }

// The non-circular terms fade out after tOmg_pk - delta_t0_sigmoid_Newt.
void eob_wav_hlmNewt_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlmNewt) {
  const double t0 = dyn->tOmg_pk - EOBPars->delta_t0_sigmoid_Newt;
  const double s = 1. / (1. + exp(EOBPars->alpha_sigmoid_Newt * (dyn->t - t0)));
  hlmNewt_ecc_switched(dyn, s, hlmNewt);
}

// ---------------------------------------------------------------------------
// Tail factors
// ---------------------------------------------------------------------------

// log(l + 1), l = 0..8, for the cheap bound on arg Gamma below.
static constexpr double log_lp1[9] = {0.,
                                      0.69314718055994529,
                                      1.0986122886681098,
                                      1.3862943611198906,
                                      1.6094379124341003,
                                      1.791759469228055,
                                      1.9459101090932196,
                                      2.0794415416798357,
                                      2.1972245773362196};

// arg Gamma(l + 1 + i y) on the branch that is continuous in y and zero at
// y = 0, from GSL's principal value in (-pi, pi]. The continuous branch
// differs from it by whole turns once |arg| exceeds pi, which happens along a
// run for the higher multipoles; the turn count comes from a Stirling
// estimate (error below 1e-3 for l >= 2), so the result equals the principal
// value whenever that lies on the continuous branch.
static double arg_gamma_continuous(int l, double y, double principal) {
  const double x = l + 1.;
  const double ay = fabs(y);
  // d/dy arg Gamma(x + iy) = Re psi(x + iy) lies in (0, log|x + iy|) for
  // x >= 3, and log(x + |y|) <= log x + |y|/x: below pi no turn is possible.
  if (ay * (log_lp1[l] + ay / x) < 3.) return principal;
  const double z2 = x * x + y * y;
  const double estimate = (x - 0.5) * atan2(y, x) + 0.5 * y * log(z2) - y - y / (12. * z2);
  const double turns = std::round((estimate - principal) / TwoPi);
  return (turns != 0.) ? principal + TwoPi * turns : principal;
}

// log Gamma(l + 1), l = 0..8, from the same routine as the complex values.
static const double *lngamma_lp1_table() {
  static const struct Table {
    double v[9];
    Table() {
      for (int l = 0; l <= 8; l++) {
        gsl_sf_result lnr, arg;
        if (gsl_sf_lngamma_complex_e(l + 1., 0., &lnr, &arg) != GSL_SUCCESS)
          errorexit(__FILE__, __LINE__, "complex log-gamma failed for the tail normalization");
        v[l] = lnr.val;
      }
    }
  } table;
  return table.v;
}

// log(+-2 m Omega bphys) for m = 1..8: one logarithm per distinct argument.
static double tail_log(double Omega, double bphys, double sign, int m) { return log(sign * 2. * (m * Omega) * bphys); }
static void tail_logs(double Omega, double bphys, double sign, double *logkm) {
  for (int m = 1; m <= 8; m++) logkm[m] = tail_log(Omega, bphys, sign, m);
}

// The exact tail of the modes with kmask[k] set (all when kmask is null); the
// others are left untouched. The complex log-gamma dominates the cost of the
// multipoles, so a run evaluates it only for the modes it computes.
QV_KERNEL static void hhatlmTail_modes(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm, const int *kmask) {
  const double *lnGamma_lp1 = lngamma_lp1_table();
  const bool positive = Omega > 0.;
  const double sign = positive ? 1. : -1.;
  // log(+-2 m Omega bphys), taken at the first mode of each m computed.
  double logkm[9];
  bool have_log[9] = {};

  for (int k = 0; k < KMAX; k++) {
    if (kmask && !kmask[k]) continue;
    const int l = LINDEX[k];
    const int m = MINDEX[k];
    const double km = m * Omega;
    const double khat = Hreal * km;
    gsl_sf_result lnr, arg;
    if (gsl_sf_lngamma_complex_e(l + 1., -2. * khat, &lnr, &arg) != GSL_SUCCESS)
      errorexit(__FILE__, __LINE__, "complex log-gamma failed in the tail factor");
    const double argGamma = arg_gamma_continuous(l, -2. * khat, arg.val);
    double logmod;
    if (positive) {
      logmod = lnr.val - lnGamma_lp1[l] + Pi * khat;
    } else {
      logmod = lnr.val - lnGamma_lp1[l] - Pi * khat;
    }
    tlm->ampli[k] = exp(logmod);
    if (!have_log[m]) {
      logkm[m] = tail_log(Omega, bphys, sign, m);
      have_log[m] = true;
    }
    tlm->phase[k] = argGamma + 2. * khat * logkm[m];
  }
}

void eob_wav_hhatlmTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) {
  hhatlmTail_modes(Omega, Hreal, bphys, tlm, nullptr);
}

// l!^2 for l = 0..8 (exact in double).
static constexpr double fact_squared[9] = {1., 1., 4., 36., 576., 14400., 518400., 25401600., 1625702400.};

QV_KERNEL void eob_flx_Tlm(double w, double *__restrict MTlm) {
  // For fixed m the product over j grows with l, so each m needs one
  // exponential and one pass over j = 1..8. The eight m run side by side
  // (each its own sequence of operations), and for each l = j the modes
  // m = 1..l are consecutive in k.
  // The exponentials apart, so that the rest runs as lanes.
  double khat[8], fourpik[8], e[8], pref[8], kk4[8], prod[8];
  for (int i = 0; i < 8; i++) {
    khat[i] = (i + 1) * w;
    fourpik[i] = 4. * Pi * khat[i];
  }
  for (int i = 0; i < 8; i++) e[i] = exp(-fourpik[i]);
  for (int i = 0; i < 8; i++) {
    kk4[i] = 4. * (khat[i] * khat[i]);
    pref[i] = fourpik[i] / (1. - e[i]);
    prod[i] = 1.;
  }
#pragma GCC unroll 8
  for (int j = 1; j <= 8; j++) {
    for (int i = 0; i < 8; i++) prod[i] *= (j * j + kk4[i]);
    if (j >= 2) {
      double *__restrict T = MTlm + j * (j - 1) / 2 - 1;  // (l, m) = (j, i + 1)
      for (int i = 0; i < j; i++) T[i] = sqrt(pref[i] * prod[i] / fact_squared[j]);
    }
  }
}

// psi(l + 1) = H_l - gamma_E, per mode.
static constexpr double speedytail_psi[KMAX] = {
    0.9227843350984671, 0.9227843350984671, 1.2561176684318005, 1.2561176684318005, 1.2561176684318005,
    1.5061176684318005, 1.5061176684318005, 1.5061176684318005, 1.5061176684318005, 1.7061176684318005,
    1.7061176684318005, 1.7061176684318005, 1.7061176684318005, 1.7061176684318005, 1.8727843350984672,
    1.8727843350984672, 1.8727843350984672, 1.8727843350984672, 1.8727843350984672, 1.8727843350984672,
    2.01564147795561,   2.01564147795561,   2.01564147795561,   2.01564147795561,   2.01564147795561,
    2.01564147795561,   2.01564147795561,   2.14064147795561,   2.14064147795561,   2.14064147795561,
    2.14064147795561,   2.14064147795561,   2.14064147795561,   2.14064147795561,   2.14064147795561};

// Fit of arg Gamma(l + 1 - 2ix) / (-2 psi(l+1) x) - 1 in powers x^2 .. x^5.
static constexpr double speedytail_b[KMAX][4] = {
    {0.1113090643348557, 0.0004643273300862, -0.0221835462237291, 0.0058366730167965},
    {0.1112593821157397, 0.0009375605440004, -0.0235386333304348, 0.0070452306758401},
    {0.0424759238428813, 5.97134489198e-05, -0.0042911639711832, 0.0006914295465364},
    {0.0424489015884926, 0.0002551406918111, -0.0047431560217121, 0.0010322294603561},
    {0.0424717446800903, 0.0001741036904709, -0.0046577314472149, 0.001005756313565},
    {0.0215953972500844, 1.24649041611e-05, -0.0013089557502947, 0.0001394203795507},
    {0.0215873812155663, 6.85496215625e-05, -0.001434396820539, 0.0002309706405978},
    {0.0215776183122621, 0.000113116040939, -0.0014978542575474, 0.0002596611624417},
    {0.0216017621863542, 4.19907542591e-05, -0.0014329302934532, 0.0002409588083156},
    {0.0128123696874894, 3.5218982282e-06, -0.0005167994164556, 3.86949167221e-05},
    {0.0128097056242375, 2.19211271097e-05, -0.0005573939123058, 6.79154947896e-05},
    {0.0128038943888768, 4.73186962874e-05, -0.0005921030407223, 8.30199015202e-05},
    {0.0128025242617949, 5.24142634057e-05, -0.0005978284714483, 8.50120755064e-05},
    {0.0128202485907368, 1.06823372552e-05, -0.0005673965369076, 7.80125513602e-05},
    {0.0083762045692408, 1.2237574387e-06, -0.0002409269302708, 1.3303438466e-05},
    {0.008375191388614, 8.1742188269e-06, -0.0002561516055118, 2.41813441339e-05},
    {0.0083724067460769, 2.01940563214e-05, -0.0002723768586352, 3.11573885555e-05},
    {0.008369443596186, 2.95722761753e-05, -0.0002815958312453, 3.40233089866e-05},
    {0.0083710364141552, 2.60539631956e-05, -0.0002792078156272, 3.35167900637e-05},
    {0.0083834483913443, 1.8994753518e-06, -0.0002646630240693, 3.07571022927e-05},
    {0.0058540393221396, 4.93294299e-07, -0.0001261183503407, 5.3305073331e-06},
    {0.0058536069384738, 3.4477210351e-06, -0.0001325622938779, 9.914312929e-06},
    {0.0058522594457692, 9.229440636e-06, -0.0001403198638518, 1.32296989826e-05},
    {0.0058502436535615, 1.55143073237e-05, -0.0001464084186977, 1.50959309402e-05},
    {0.0058491157293566, 1.83386499818e-05, -0.0001485971591029, 1.56304390748e-05},
    {0.0058514875071582, 1.37922469695e-05, -0.0001459023931717, 1.51274875147e-05},
    {0.0058602498033381, -7.075155453e-07, -0.0001384829633836, 1.39320508803e-05},
    {0.0042956812356573, 2.223410995e-07, -7.19062974278e-05, 2.3959090314e-06},
    {0.0042954784390887, 1.6045317657e-06, -7.49128468013e-05, 4.5285807761e-06},
    {0.0042947951664056, 4.5260028113e-06, -7.88187384314e-05, 6.191897983e-06},
    {0.0042935886137697, 8.2655700107e-06, -8.24202283094e-05, 7.2894226381e-06},
    {0.0042923691461384, 1.12393599417e-05, -8.46673495936e-05, 7.8251853305e-06},
    {0.0042922256848799, 1.15758243113e-05, -8.49054394951e-05, 7.8772667984e-06},
    {0.0042945927126022, 7.6838709956e-06, -8.2926974924e-05, 7.5606242809e-06},
    {0.0043009106861259, -1.4020591745e-06, -7.88883333858e-05, 6.995621527e-06}};

void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) {
  eob_flx_Tlm(Omega * Hreal, tlm->ampli);

  // The polynomial phase is continuous in Omega by construction; for
  // Omega < 0 the logarithm is not a number, as the fit has no such branch.
  double logkm[9];
  tail_logs(Omega, bphys, 1., logkm);
  for (int k = 0; k < KMAX; k++) {
    const int m = MINDEX[k];
    const double km = m * Omega;
    const double x = Hreal * km;
    const double x2 = x * x;
    const double x3 = x2 * x;
    const double x4 = x3 * x;
    const double x5 = x4 * x;
    const double *b = speedytail_b[k];
    tlm->phase[k] =
        -2. * speedytail_psi[k] * x * (1. + b[0] * x2 + b[1] * x3 + b[2] * x4 + b[3] * x5) + 2. * x * logkm[m];
  }
}

// ---------------------------------------------------------------------------
// Residual phases
// ---------------------------------------------------------------------------

// Velocity variables of the residual phases: y = (Hreal Omega)^(2/3) through
// a cube root, y^(3/2) = Hreal Omega with the sign of Omega.
struct ResidualPhaseVars {
  double y, y32, sqrty, y3;
};

static ResidualPhaseVars residual_phase_vars(double Hreal, double Omega) {
  ResidualPhaseVars v;
  v.y32 = Hreal * Omega;
  v.y = cbrt(v.y32 * v.y32);
  v.sqrty = sqrt(v.y);
  v.y3 = v.y32 * v.y32;
  return v;
}

// Whether mode k is computed: every mode, or those of kmask (the variant
// without a mask keeps the code of the full evaluation, without tests).
template <bool Masked>
static inline bool wanted(const int *kmask, int k) {
  return !Masked || kmask[k];
}

// delta22, delta31, delta33, delta41 and delta55, common to both variants.
template <bool Masked>
static void deltalm_common(const ResidualPhaseVars &v, double nu, double *dlm, const int *kmask) {
  const double nu2 = nu * nu;
  const double y = v.y, y32 = v.y32, sqrty = v.sqrty, y3 = v.y3;

  if (wanted<Masked>(kmask, 1)) {
    const double piterm22 = 808920. * Pi * nu * sqrty + 1355965.2094568647 * y;
    const double num22 = piterm22 + 35. * nu2 * (136080. + (154975. - 1359276. * nu) * y);
    const double den22 = piterm22 + 35. * nu2 * (136080. + (154975. + 40404. * nu) * y);
    dlm[1] = 7. / 3. * y32 * num22 / den22;
  }

  if (wanted<Masked>(kmask, 2)) {
    const double num31 = 4641. * nu + 5309.29158456675 * sqrty;
    dlm[2] = 13. / 30. * y32 * num31 / (num31 + 18207. * nu2 * y);
  }

  if (wanted<Masked>(kmask, 4)) {
    const double num33 = 1. + 297728.7357807047 * sqrty / (566279. * nu);
    dlm[4] = 13. / 10. * y32 * num33 / (num33 + 80897. / 3159. * nu * y);
  }

  if (wanted<Masked>(kmask, 5)) dlm[5] = (2. + 507. * nu) / (10. * (1. - 2. * nu)) * y32 + 1.424370002536671 * y3;

  if (wanted<Masked>(kmask, 13)) dlm[13] = (96875. + 857528. * nu) / (131250. * (1. - 2. * nu)) * y32;
}

template <bool Masked>
static void deltalm_v1(double Hreal, double Omega, double nu, double *dlm, const int *kmask) {
  for (int k = 0; k < KMAX; k++) dlm[k] = 0.;
  const ResidualPhaseVars v = residual_phase_vars(Hreal, Omega);
  deltalm_common<Masked>(v, nu, dlm, kmask);
  const double y = v.y, y32 = v.y32, sqrty = v.sqrty, y3 = v.y3;

  if (wanted<Masked>(kmask, 0)) {
    const double pisqrty = 18824.42318031004 * sqrty;
    dlm[0] = 2. / 3. * y32 * (69020. * nu + pisqrty) / (pisqrty + 2456. * nu * (28. + 493. * nu * y));
  }
  if (wanted<Masked>(kmask, 3)) dlm[3] = (10. + 33. * nu) / (15. * (1. - 3. * nu)) * y32 + 7.779181808889012 * y3;
  if (wanted<Masked>(kmask, 6)) dlm[6] = 7. * (1. + 6. * nu) / (15. * (1. - 3. * nu)) * y32 + 5.697480010146684 * y3;
  if (wanted<Masked>(kmask, 7)) dlm[7] = (486. + 4961. * nu) / (810. * (1. - 2. * nu)) * y32 + 12.81933002283004 * y3;
  if (wanted<Masked>(kmask, 8)) dlm[8] = (112. + 219. * nu) / (120. * (1. - 3. * nu)) * y32 + 22.789920040586736 * y3;
}

template <bool Masked>
static void deltalm_HM(double Hreal, double Omega, double nu, double *dlm, const int *kmask) {
  for (int k = 0; k < KMAX; k++) dlm[k] = 0.;
  const ResidualPhaseVars v = residual_phase_vars(Hreal, Omega);
  deltalm_common<Masked>(v, nu, dlm, kmask);
  const double y = v.y, y32 = v.y32, sqrty = v.sqrty, y3 = v.y3;
  const double nu2 = nu * nu;
  const double Pi2 = Pi * Pi;

  if (wanted<Masked>(kmask, 0)) {
    const double pisqrty = 18824.42318031004 * sqrty;
    dlm[0] = 2. / 3. * y32 * (pisqrty + 2465. * nu * (28. - 493. * nu * y)) / (pisqrty + 69020. * nu);
  }

  // (3,2), (4,2), (4,3), (4,4): the leading term over a quadratic in y^(3/2).
  if (wanted<Masked>(kmask, 3)) {
    const double D32 = (10. + 33. * nu) / (15. * (1. - 3. * nu)) * y32;
    const double c32 = 10. + 33. * nu;
    dlm[3] = D32 / (1. + 37.142857142857146 * (3. * nu - 1.) / c32 * Pi * y32 +
                    0.006046863189720333 *
                        (558110. + 167433. * nu - 5525289. * nu2 + 1443429.6436593186 - 1393470. * Pi2 * nu +
                         2864160. * Pi2 * nu2) /
                        (c32 * c32) * y3);
  }

  if (wanted<Masked>(kmask, 6)) {
    const double D42 = 7. * (1. + 6. * nu) / (15. * (1. - 3. * nu)) * y32;
    const double c42 = 1. + 6. * nu;
    dlm[6] = D42 / (1. + 3.8862090290661717 * (3. * nu - 1.) / c42 * Pi * y32 +
                    4.5894559544175235e-08 * (3. * nu - 1.) / (c42 * c42) *
                        (-858240537. - 5149443222. * nu - 2133508435.541726 + 1664631600. * Pi2 * nu) * y3);
  }

  if (wanted<Masked>(kmask, 7)) {
    const double D43 = (486. + 4961. * nu) / (810. * (1. - 2. * nu)) * y32;
    const double c43 = 486. + 4961. * nu;
    dlm[7] = D43 / (1. + 3305.220779220779 * (2. * nu - 1.) / c43 * Pi * y32 +
                    0.00045538876707707876 / (c43 * c43) *
                        (53627484834. + 440164685191. * nu - 1094839309718. * nu2 + 167137438304.89334 -
                         153861917640. * Pi2 * nu + 239985582960. * Pi2 * nu2) *
                        y3);
  }

  if (wanted<Masked>(kmask, 8)) {
    const double D44 = (112. + 219. * nu) / (120. * (1. - 3. * nu)) * y32;
    const double c44 = 112. + 219. * nu;
    dlm[8] = D44 / (1. + 870.5108225108225 * (3. * nu - 1.) / c44 * Pi * y32 +
                    0.00014392533873053355 * (3. * nu - 1.) / (c44 * c44) *
                        (-13731848592. - 26850668229. * nu - 34136134968.667618 + 19327698800. * Pi2 * nu) * y3);
  }
}

void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm, const int *kmask) {
  if (kmask)
    deltalm_v1<true>(Hreal, Omega, nu, dlm, kmask);
  else
    deltalm_v1<false>(Hreal, Omega, nu, dlm, kmask);
}

void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm, const int *kmask) {
  if (kmask)
    deltalm_HM<true>(Hreal, Omega, nu, dlm, kmask);
  else
    deltalm_HM<false>(Hreal, Omega, nu, dlm, kmask);
}

// ---------------------------------------------------------------------------
// Tidal multipoles
// ---------------------------------------------------------------------------

namespace {

// The x-independent factors of the tidal multipoles, each the left operand
// of its product or quotient below, for the binary of the last call.
struct TidalMultipoleFactors {
  ArgumentKey<8> key;
  double e0, eA1, eB1, betaA, betaB, eA2, eB2, gammaA, gammaB, e3, den3, deltaA, deltaB;
  double m0, m1, m2, m3, m4;
};

void tidal_multipole_factors_compute(const Dynamics *dyn, TidalMultipoleFactors *f) {
  const double nu = dyn->nu;
  const double XA = dyn->X1, XB = dyn->X2;
  const double khatA = dyn->khatA2, khatB = dyn->khatB2;
  const double XA2 = XA * XA, XA3 = XA2 * XA;
  const double XB2 = XB * XB, XB3 = XB2 * XB;

  // Gravito-electric part.
  f->e0 = 3. * ((3. - 4. * XB) * khatB - (3. - 4. * XA) * khatA);
  f->eA1 = khatA * (XA / XB + 3.);
  f->eB1 = khatB * (XB / XA + 3.);
  f->betaA = (-202. + 560. * XA - 340. * XA2 + 45. * XA3) / (42. * (3. - 2. * XA));
  f->betaB = (-202. + 560. * XB - 340. * XB2 + 45. * XB3) / (42. * (3. - 2. * XB));
  f->eA2 = -khatA * XB;
  f->eB2 = khatB * XA;
  f->gammaA = (-6. - 5. * XA + 131. * XA2 - 130. * XA3) / (36. * (1. - XA));
  f->gammaB = (-6. - 5. * XB + 131. * XB2 - 130. * XB3) / (36. * (1. - XB));
  f->e3 = (1. - 2. * XA + 3. * XA2) * khatB + (1. - 2. * XB + 3. * XB2) * khatA;
  f->den3 = 1. - 3. * nu;
  f->deltaA = (XA - 3.) * (10. * XA2 - 25. * XA + 14.) / (12. * (1. - XA));
  f->deltaB = (XB - 3.) * (10. * XB2 - 25. * XB + 14.) / (12. * (1. - XB));

  // Gravitomagnetic part.
  const double kapA = dyn->kapA2j, kapB = dyn->kapB2j, kapT = dyn->kapT2j;
  f->m0 = 0.5 * (kapB / XA - kapA / XB);
  f->m1 = 1.5555555555555556 * kapT;
  f->m2 = 0.5 * ((4. - 17. * XB) * kapA - (4. - 17. * XA) * kapB);
  f->m3 = 4. / 3. * kapT;
  f->m4 = 0.5 * ((4. - 9. * XB) * kapA - (4. - 9. * XA) * kapB);
}

}  // namespace

QV_KERNEL void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm) {
  TidalMultipoleFactors &f = thread_cache<TidalMultipoleFactors>();
  const double key[8] = {dyn->nu, dyn->X1, dyn->X2, dyn->khatA2, dyn->khatB2, dyn->kapA2j, dyn->kapB2j, dyn->kapT2j};
  if (!f.key.matches(key)) {
    tidal_multipole_factors_compute(dyn, &f);
    f.key.store(key);
  }
  const double x2 = x * x;
  const double x5 = x2 * x2 * x;
  const double x6 = x5 * x;

  for (int k = 0; k < KMAX; k++) hTidallm[k] = 0.;

  // Gravito-electric part.
  hTidallm[0] = f.e0 * x5;
  hTidallm[1] = 2. * x5 * (f.eA1 * (1. + f.betaA * x) + f.eB1 * (1. + f.betaB * x));
  hTidallm[2] = 12. * x5 * (f.eA2 * (1. + f.gammaA * x) + f.eB2 * (1. + f.gammaB * x));
  hTidallm[3] = 8. * x5 * f.e3 / f.den3;
  hTidallm[4] = 12. * x5 * (f.eA2 * (1. + f.deltaA * x) + f.eB2 * (1. + f.deltaB * x));

  // Gravitomagnetic part.
  if (dyn->use_tidal_gravitomagnetic == TIDES_GM_PN || dyn->use_tidal_gravitomagnetic == TIDES_GM_GSF) {
    hTidallm[0] += f.m0 * x5;
    hTidallm[1] += f.m1 * x6;
    hTidallm[2] += f.m2 * x6;
    hTidallm[3] += f.m3 * x5 / f.den3;
    hTidallm[4] += f.m4 * x6;
  }
}

// ---------------------------------------------------------------------------
// Quasi-circular assembly
// ---------------------------------------------------------------------------

// Length scale r0 = 2 e^(-1/2) of the tail logarithm.
static constexpr double tail_bphys = 1.213061319425267;

// Steps shared by the quasi-circular and the eccentric assemblies, on
// Newtonian factors already computed. The quasi-circular assembly rewrites
// the odd-m Newtonian amplitudes for tides and spins; the eccentric
// Newtonian factors already carry no mass-difference factor.
QV_INLINE static void hlm_factorized(Dynamics *dyn, Waveform_lm_t &hNewt, bool circular_newtonian, Waveform_lm_t *hlm) {
  const double nu = dyn->nu;
  const double X1 = dyn->X1, X2 = dyn->X2;
  const double Omega = dyn->Omg;
  const double r_omega = dyn->r_omega;
  const int usetidal = dyn->use_tidal;
  const int usespins = dyn->use_spins;

  Waveform_lm_t tlm;
  double rholm[KMAX], flm_x[KMAX], dlm[KMAX], source[KMAX];

  // A run that keeps only the modes of kmask has their costly factors (tail,
  // residual phases) alone evaluated; the products of all 35 are cheaper
  // than sorting them out.
  const int *kmask = hlm->kmask_only ? hlm->kmask : nullptr;
  const int *factor_mask = hlm->kmask_only && hlm->partial_factors ? hlm->kmask : nullptr;

  hlm->time = dyn->t;
  for (int k = 0; k < KMAX; k++) source[k] = ((LINDEX[k] + MINDEX[k]) % 2 == 0) ? dyn->Heff : dyn->jhat;

  const double vphi = r_omega * Omega;
  const double x = vphi * vphi;
  const double vphi3 = x * vphi;
  const double vphi5 = vphi3 * x;
  const double sigma = X1 - X2;
  const double *C = ChlmNewt_ampli;

  // Odd-m Newtonian amplitudes without the mass-difference factor, which the
  // tidal sum (below) or the spin-dependent amplitudes supply instead.
  if (usetidal && circular_newtonian) {
    for (int k : {0, 2, 4}) hNewt.ampli[k] = C[k] * vphi3;
    for (int k : {5, 7, 9, 11, 13}) hNewt.ampli[k] = C[k] * (2. * nu - 1.) * vphi5;
  }

  // The amplitudes of the last flux evaluation when it was at this x.
  const AmplitudeMemo &memo = dyn->amplitudes;
  const bool memo_at_x = amplitude_memo_holds(dyn, x);
  const double *flm = memo_at_x ? memo.flm : flm_x;
  if (usespins) {
    if (circular_newtonian) {
      hNewt.ampli[0] = C[0] * vphi3;
      for (int k : {9, 11}) hNewt.ampli[k] = C[k] * (2. * nu - 1.) * vphi5 * sigma;
      if (EOBPars->use_flm != USEFLM_HM) {
        for (int k : {2, 4}) hNewt.ampli[k] = C[k] * vphi3;
        for (int k : {5, 7}) hNewt.ampli[k] = C[k] * (2. * nu - 1.) * vphi5;
        hNewt.ampli[13] = C[13] * (2. * nu - 1.) * vphi5 * sigma;
      }
    }
    if (!memo_at_x)
      eob_wav_flm_s(x, nu, X1, X2, dyn->chi1, dyn->chi2, dyn->a1, dyn->a2, dyn->C_Q1, dyn->C_Q2, usetidal, rholm,
                    flm_x);
  } else if (!memo_at_x) {
    eob_wav_flm(x, nu, rholm, flm_x);
  }

  // The fast tail's phase has no branch for Omega <= 0 (retrograde
  // encounters reach it): the exact tail covers both signs.
  const double Hreal = nu * dyn->H;
  if (EOBPars->use_speedytail && Omega > 0.) {
    eob_wav_speedyTail(Omega, Hreal, tail_bphys, &tlm);
  } else {
    for (int k = 0; k < KMAX; k++) tlm.ampli[k] = tlm.phase[k] = 0.;
    hhatlmTail_modes(Omega, Hreal, tail_bphys, &tlm, kmask);
  }

  eob_wav_deltalm(Hreal, Omega, nu, dlm, factor_mask);

  for (int k = 0; k < KMAX; k++) {
    hlm->ampli[k] = hNewt.ampli[k] * flm[k] * source[k] * tlm.ampli[k];
    hlm->phase[k] = -(hNewt.phase[k] + tlm.phase[k] + dlm[k]);
  }

  // NQC factors from a fitted or read coefficient set; "compute" is applied
  // at merger instead.
  const int nqc_hlm = EOBPars->nqc_coefs_hlm;
  if (nqc_hlm != NQC_HLM_NONE && nqc_hlm != NQC_HLM_COMPUTE) {
    Waveform_lm_t hNQC;
    NQCcoefs *coefs = NQC->hlm;
    eob_wav_hlmNQC(nu, dyn->r, dyn->prstar, Omega, dyn->ddotr, coefs, &hNQC);
    const int K = std::min(coefs->maxk + 1, KMAX);
    for (int k = 0; k < K; k++) {
      if (coefs->activemode[k]) {
        hlm->ampli[k] *= hNQC.ampli[k];
        hlm->phase[k] -= hNQC.phase[k];
      }
    }
  }

  if (usetidal) {
    double hlmtidal_x[KMAX];
    const double *hlmtidal = hlmtidal_x;
    if (memo_at_x && memo.tidal_set)
      hlmtidal = memo.tidal;
    else
      eob_wav_hlmTidal(x, dyn, hlmtidal_x);
    if (!usespins) {
      for (int k : {0, 2, 4, 5, 7, 9, 11, 13}) hlm->ampli[k] *= sigma;
    }
    for (int k = 0; k < KMAX; k++) hlm->ampli[k] += hNewt.ampli[k] * tlm.ampli[k] * hlmtidal[k];
  }
}

QV_KERNEL void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm) {
  Waveform_lm_t hNewt;
  eob_wav_hlmNewt(dyn->r_omega, dyn->Omg, dyn->phi, dyn->nu, &hNewt,
                  hlm->kmask_only && hlm->partial_factors ? hlm->kmask : nullptr);
  hlm_factorized(dyn, hNewt, true, hlm);
}

QV_KERNEL void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm) {
  Waveform_lm_t hNewt;
  eob_wav_hlmNewt_ecc(dyn, &hNewt);
  hlm_factorized(dyn, hNewt, false, hlm);
}

QV_KERNEL void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm) {
  Waveform_lm_t hNewt;
  eob_wav_hlmNewt_ecc_sigmoid(dyn, &hNewt);
  hlm_factorized(dyn, hNewt, false, hlm);
}

// Quasi-circular radiation reaction: the factorized and resummed energy flux
// summed over the 35 multipoles, plus the flux absorbed by the horizons.
//
// This is the innermost cost of the dynamics (every right-hand-side
// evaluation), so it is one pass over fixed stack arrays.
#include <cmath>

#include "QuorvelinS.h"

QV_KERNEL void eob_flx_FlmNewt(double x, double nu, double *Nlm) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double xnu = 1. - 4. * nu;  // sigma^2
  const double p4 = 1. - 3. * nu;
  const double p5 = 1. - 2. * nu;
  const double p6 = 1. - 5. * nu + 5. * nu2;
  const double p7 = 1. - 4. * nu + 3. * nu2;
  const double p8 = 1. - 7. * nu + 14. * nu2 - 7. * nu3;
  const double p9 = 1. - 6. * nu + 10. * nu2 - 4. * nu3;

  // P_n(nu)^2, n = l + eps.
  double P2[10];
  P2[2] = 1.;
  P2[3] = xnu;
  P2[4] = p4 * p4;
  P2[5] = p5 * p5 * xnu;
  P2[6] = p6 * p6;
  P2[7] = p7 * p7 * xnu;
  P2[8] = p8 * p8;
  P2[9] = p9 * p9 * xnu;

  // x^0 .. x^12; the exponent is l + eps + 3.
  double xp[13];
  xp[0] = 1.;
  for (int n = 1; n <= 12; n++) xp[n] = xp[n - 1] * x;

  for (int k = 0; k < KMAX; k++) {
    const int n = newtonian_order[k];
    Nlm[k] = CNlm[k] * P2[n] * xp[n + 3];
  }
}

double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  const double x5 = x4 * x;
  const double x9 = x5 * x4;
  const double x10 = x9 * x;
  const double cnu = 1. - 4. * nu + 2. * nu2;

  const double rho22 =
      1. + (4. - 21. * nu + 27. * nu2 - 8. * nu3) / (4. * cnu) * x + 4.78752 * x2 + 26.760136 * x3 + 43.861478 * x4;
  const double rho21 = 1. + 0.58121 * x + 1.01059 * x2 + 7.955729 * x3 + 1.650228 * x4;
  const double rho22_2 = rho22 * rho22;
  const double rho21_2 = rho21 * rho21;

  const double F22 = 32. / 5. * cnu * x9 * Heff * Heff * (rho22_2 * rho22_2);
  const double F21 = 32. / 5. * cnu * x10 * jhat * jhat * (rho21_2 * rho21_2);
  return (F22 + F21) / (32. / 5. * x5);
}

double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1, double X2, double chi1,
                             double chi2) {
  (void)Heff;
  (void)jhat;
  (void)nu;
  const double x2 = x * x;
  const double x4 = x2 * x2;
  const double x5 = x4 * x;
  const double X[2] = {X1, X2};
  const double chi[2] = {chi1, chi2};
  double sum_lo = 0., sum_nlo = 0.;
  for (int i = 0; i < 2; i++) {
    const double c2 = chi[i] * chi[i];
    const double Xi2 = X[i] * X[i];
    const double Xi3 = Xi2 * X[i];
    sum_lo += -0.25 * chi[i] * (1. + 3. * c2) * Xi3;
    sum_nlo += 0.5 * (1. + sqrt(1. - c2)) * (1. + 3. * c2) * (Xi3 * X[i]);
  }
  return sqrt(x5) * sum_lo + x4 * sum_nlo;
}

QV_KERNEL double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                      double pr_star, double ddotr, Dynamics *dyn) {
  const double nu = dyn->nu;
  const double X1 = dyn->X1, X2 = dyn->X2;
  const int usetidal = dyn->use_tidal;
  const int usespins = dyn->use_spins;

  double prefact[KMAX], FNewtlm[KMAX], MTlm[KMAX], rholm[KMAX], flm[KMAX], hlmNQC[KMAX], Modhhatlm[KMAX];

  for (int k = 0; k < KMAX; k++) prefact[k] = ((LINDEX[k] + MINDEX[k]) % 2 == 0) ? Heff : jhat;
  eob_flx_FlmNewt(x, nu, FNewtlm);

  // Odd-m Newtonian fluxes without 1 - 4 nu where the amplitudes carry
  // X1 - X2 instead.
  const double x2 = x * x;
  const double x6 = x2 * x2 * x2;
  const double x8 = x6 * x2;
  if (usespins) {
    const double p5sq = (1. - 2. * nu) * (1. - 2. * nu);
    for (int k : {0, 2, 4}) FNewtlm[k] = CNlm[k] * x6;
    FNewtlm[5] = CNlm[5] * p5sq * x8;
    FNewtlm[7] = CNlm[7] * p5sq * x8;
    if (EOBPars->use_flm == USEFLM_HM) FNewtlm[13] = CNlm[13] * p5sq * x8;
    eob_flx_Tlm(E * Omega, MTlm);
    eob_wav_flm_s(x, nu, X1, X2, dyn->chi1, dyn->chi2, dyn->a1, dyn->a2, dyn->C_Q1, dyn->C_Q2, usetidal, rholm, flm);
  } else {
    if (usetidal) {
      for (int k : {0, 2, 4}) FNewtlm[k] = CNlm[k] * x6;
    }
    eob_flx_Tlm(E * Omega, MTlm);
    eob_wav_flm(x, nu, rholm, flm);
  }

  // Of the NQC factor only the (2,2) amplitude enters the flux.
  for (int k = 0; k < KMAX; k++) hlmNQC[k] = 1.;
  if (EOBPars->nqc_coefs_flx != NQC_FLX_NONE) {
    Waveform_lm_t hNQC;
    eob_wav_hlmNQC(nu, r, pr_star, Omega, ddotr, NQC->flx, &hNQC);
    hlmNQC[1] = hNQC.ampli[1];
  }

  for (int k = 0; k < KMAX; k++) Modhhatlm[k] = prefact[k] * MTlm[k] * flm[k] * hlmNQC[k];

  if (usetidal) {
    double hlmTidal[KMAX];
    eob_wav_hlmTidal(x, dyn, hlmTidal);
    if (!usespins) {
      const double sigma = X1 - X2;
      for (int k : {0, 2, 4}) Modhhatlm[k] *= sigma;
    }
    for (int k = 0; k < KMAX; k++) Modhhatlm[k] += MTlm[k] * hlmTidal[k];
  }

  // Smallest contributions first.
  double sum = 0.;
  for (int k = KMAX - 1; k >= 0; k--) sum += FNewtlm[k] * (Modhhatlm[k] * Modhhatlm[k]);
  double hatf = sum / FNewtlm[1];

  if (!usetidal) {
    if (usespins) {
      hatf += eob_flx_HorizonFlux_s(x, Heff, jhat, nu, X1, X2, dyn->chi1, dyn->chi2);
    } else {
      hatf += eob_flx_HorizonFlux(x, Heff, jhat, nu);
    }
  }

  const double r_omega2 = r_omega * r_omega;
  const double Omega2 = Omega * Omega;
  return -6.4 * nu * (r_omega2 * r_omega2) * (Omega2 * Omega2 * Omega) * hatf;
}

double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                    double pr_star, double ddotr, Dynamics *dyn) {
  return eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, pr_star, ddotr, dyn);
}

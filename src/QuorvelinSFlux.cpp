// Quasi-circular radiation reaction: the factorized and resummed energy flux
// summed over the 35 multipoles, plus the flux absorbed by the horizons.
//
// This is the innermost cost of the dynamics (every right-hand-side
// evaluation), so it is one pass over fixed stack arrays.
#include <cmath>

#include "QuorvelinS.h"

namespace {

// CNlm[k] P_n(nu)^2 (n = l + eps) of the last nu seen: the product the
// Newtonian flux forms first, fixed for a run.
struct NewtonianFluxCoefs {
  bool set = false;
  double nu = 0.;
  double c[KMAX];
};

void newtonian_flux_coefs_compute(double nu, NewtonianFluxCoefs *nc) {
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

  for (int k = 0; k < KMAX; k++) nc->c[k] = CNlm[k] * P2[newtonian_order[k]];
  nc->nu = nu;
  nc->set = true;
}

}  // namespace

QV_KERNEL void eob_flx_FlmNewt(double x, double nu, double *__restrict Nlm) {
  NewtonianFluxCoefs &nc = thread_cache<NewtonianFluxCoefs>();
  if (!nc.set || !same_bits(nc.nu, nu)) newtonian_flux_coefs_compute(nu, &nc);
  const double *__restrict c = nc.c;

  // x^0 .. x^12; the exponent is l + eps + 3.
  double xp[13];
  xp[0] = 1.;
  for (int n = 1; n <= 12; n++) xp[n] = xp[n - 1] * x;

#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) Nlm[k] = c[k] * xp[newtonian_order[k] + 3];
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

namespace {

// The per-mode factors of the flux at one instant: the Newtonian fluxes and
// the moduli of the factorized multipoles without their Newtonian part.
// Shared by the quasi-circular flux and the eccentric radiation reaction.
QV_INLINE void flux_mode_terms(double x, double Omega, double E, double Heff, double jhat, double r, double pr_star, double ddotr,
                     Dynamics *dyn, double *FNewtlm, double *Modhhatlm) {
  const double nu = dyn->nu;
  const double X1 = dyn->X1, X2 = dyn->X2;
  const int usetidal = dyn->use_tidal;
  const int usespins = dyn->use_spins;

  double prefact[KMAX], MTlm[KMAX];
  // The amplitudes go to the run's memo, for the multipoles at this state.
  AmplitudeMemo &memo = dyn->amplitudes;
  double *rholm = memo.rholm, *flm = memo.flm;
  memo.key.set = memo.tidal_set = false;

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
  double key[AmplitudeMemo::NKEY];
  amplitude_memo_key(dyn, x, key);
  memo.key.store(key);
  memo.flm_slot = eob_wav_flm;
  memo.flm_s_slot = eob_wav_flm_s;

  // Of the NQC factor only the (2,2) amplitude enters the flux; the factor 1
  // of the other modes is left out (a product with 1 is exact).
  for (int k = 0; k < KMAX; k++) Modhhatlm[k] = prefact[k] * MTlm[k] * flm[k];
  if (EOBPars->nqc_coefs_flx != NQC_FLX_NONE)
    Modhhatlm[1] = prefact[1] * MTlm[1] * flm[1] * eob_wav_hlmNQC_ampli22(r, pr_star, Omega, ddotr, NQC->flx);

  if (usetidal) {
    double *hlmTidal = memo.tidal;
    eob_wav_hlmTidal(x, dyn, hlmTidal);
    memo.tidal_set = true;
    if (!usespins) {
      const double sigma = X1 - X2;
      for (int k : {0, 2, 4}) Modhhatlm[k] *= sigma;
    }
    for (int k = 0; k < KMAX; k++) Modhhatlm[k] += MTlm[k] * hlmTidal[k];
  }
}

// Sum of the mode fluxes, smallest contributions first; the (2,2) term is
// weighted by w22 (1 on quasi-circular orbits).
QV_INLINE double flux_mode_sum(const double *FNewtlm, const double *Modhhatlm, double w22) {
  double sum = 0.;
  for (int k = KMAX - 1; k >= 0; k--) {
    const double term = FNewtlm[k] * (Modhhatlm[k] * Modhhatlm[k]);
    sum += (k == 1) ? term * w22 : term;
  }
  return sum;
}

// Flux absorbed by the horizons, over the Newtonian (2,2) flux; none for
// deformable bodies.
double flux_horizon(double x, double Heff, double jhat, const Dynamics *dyn) {
  if (dyn->use_tidal) return 0.;
  if (dyn->use_spins) return eob_flx_HorizonFlux_s(x, Heff, jhat, dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2);
  return eob_flx_HorizonFlux(x, Heff, jhat, dyn->nu);
}

// -32/5 nu r_omega^4 Omega^5 hatf, the powers as integer powers.
QV_INLINE double azimuthal_force(double nu, double r_omega, double Omega, double hatf) {
  const double r_omega2 = r_omega * r_omega;
  const double Omega2 = Omega * Omega;
  return -6.4 * nu * (r_omega2 * r_omega2) * (Omega2 * Omega2 * Omega) * hatf;
}

}  // namespace

QV_KERNEL double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                      double pr_star, double ddotr, Dynamics *dyn) {
  double FNewtlm[KMAX], Modhhatlm[KMAX];
  flux_mode_terms(x, Omega, E, Heff, jhat, r, pr_star, ddotr, dyn, FNewtlm, Modhhatlm);
  double hatf = flux_mode_sum(FNewtlm, Modhhatlm, 1.) / FNewtlm[1];
  if (!dyn->use_tidal) hatf += flux_horizon(x, Heff, jhat, dyn);
  return azimuthal_force(dyn->nu, r_omega, Omega, hatf);
}

double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                    double pr_star, double ddotr, Dynamics *dyn) {
  return eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, pr_star, ddotr, dyn);
}

// ---------------------------------------------------------------------------
// Eccentric radiation reaction
// ---------------------------------------------------------------------------

double eob_flx_Fr_ecc_BD(double r, double prstar, double pphi, Dynamics *dyn) {
  (void)pphi;
  const double nu = dyn->nu;
  const double u = 1. / r;
  const double u2 = u * u;
  const double u4 = u2 * u2;
  const double a = -2.0464285714285713 - 3.3714285714285714 * nu;  // -573/280 - 118/35 nu
  const double b = a * a - (70794. * nu * nu + 175311. * nu - 237433.) / 15120.;
  return 32. / 3. * nu * prstar * u4 / (1. - a * u + b * u2);
}

double Fphi_NewtPref(double r, double Omg, double rdot, double r2dot, double r3dot, double Omgdot, double Omg2dot) {
  const double u = 1. / r;
  const double u2 = u * u, u3 = u2 * u, u4 = u2 * u2;
  const double O2 = Omg * Omg, O3 = O2 * Omg, O4 = O2 * O2, O5 = O4 * Omg;
  const double rdot2 = rdot * rdot, rdot3 = rdot2 * rdot, rdot4 = rdot2 * rdot2;
  return 1. + 4. * rdot2 * u2 / O2 - 2. * r2dot * u / O2 + 3. * Omgdot * rdot * u / O3 - Omg2dot / (4. * O3) +
         0.75 * rdot4 * u4 / O4 + 0.75 * r2dot * r2dot * u2 / O4 + 0.75 * Omgdot * Omgdot / O4 -
         0.5 * r3dot * rdot * u2 / O4 + 0.75 * Omgdot * rdot3 * u3 / O5 + 0.375 * Omgdot * r2dot * rdot * u2 / O5 -
         0.125 * Omgdot * r3dot * u / O5 + 0.125 * Omg2dot * rdot2 * u2 / O5 + 0.125 * Omg2dot * r2dot * u / O5;
}

namespace {

// A function of time truncated after t^2: f(t) = c[0] + c[1] t + c[2] t^2.
// The time derivatives of the radius and the frequency follow from
// evaluating the equations of motion on such series.
struct Series {
  double c[3];
};

inline Series series_const(double a) { return {{a, 0., 0.}}; }
inline Series operator+(Series a, Series b) { return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2]}}; }
inline Series operator-(Series a, Series b) { return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2]}}; }
inline Series operator*(double s, Series a) { return {{s * a.c[0], s * a.c[1], s * a.c[2]}}; }
inline Series operator+(double s, Series a) { return {{s + a.c[0], a.c[1], a.c[2]}}; }
inline Series operator-(double s, Series a) { return {{s - a.c[0], -a.c[1], -a.c[2]}}; }
inline Series operator*(Series a, Series b) {
  return {{a.c[0] * b.c[0], a.c[0] * b.c[1] + a.c[1] * b.c[0], a.c[0] * b.c[2] + a.c[1] * b.c[1] + a.c[2] * b.c[0]}};
}
inline Series inverse(Series a) {
  const double i0 = 1. / a.c[0];
  const double i1 = -a.c[1] * i0 * i0;
  const double i2 = -(a.c[2] * i0 + a.c[1] * i1) * i0;
  return {{i0, i1, i2}};
}
inline Series operator/(Series a, Series b) { return a * inverse(b); }
inline Series sqrt(Series a) {
  const double s0 = std::sqrt(a.c[0]);
  const double s1 = a.c[1] / (2. * s0);
  const double s2 = (a.c[2] - s1 * s1) / (2. * s0);
  return {{s0, s1, s2}};
}

// f(x(t)) from f and its first two derivatives at x(0).
inline Series compose(double f, double df, double d2f, Series x) {
  return {{f, df * x.c[1], df * x.c[2] + 0.5 * d2f * x.c[1] * x.c[1]}};
}

// g(r(t), p(t)) from g and its partial derivatives up to second order at (r(0), p(0)).
struct Partials2 {
  double g, r, p, rr, rp, pp;
};
inline Series compose(const Partials2 &g, Series r, Series p) {
  const double r1 = r.c[1], p1 = p.c[1];
  return {{g.g, g.r * r1 + g.p * p1,
           g.r * r.c[2] + g.p * p.c[2] + 0.5 * g.rr * r1 * r1 + g.rp * r1 * p1 + 0.5 * g.pp * p1 * p1}};
}

// The conservative ingredients at the state, as Taylor coefficients in r
// (and in prstar for the gyro-gravitomagnetic functions). Entries of third
// order are not known; they would only enter the t^2 term of the radial
// force, which the derivatives do not need, and are set to 0.
struct Ingredients {
  double A, dA, d2A, B, dB, d2B;
  double rc, drc, d2rc;
  Partials2 GS, GSs, GS_p, GSs_p, GS_r, GSs_r;
  double nu, z3, S, Sstar;
  bool spins;
};

Ingredients ingredients(double r, double prstar, double pphi, Dynamics *dyn) {
  Ingredients g{};
  g.nu = dyn->nu;
  g.z3 = 2. * g.nu * (4. - 3. * g.nu);
  g.spins = dyn->use_spins != 0;
  if (g.spins) {
    eob_metric_s(r, dyn, &g.A, &g.B, &g.dA, &g.d2A, &g.dB, &g.d2B);
    eob_dyn_s_get_rc(r, g.nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,
                     dyn->C_Hex2, dyn->use_tidal, &g.rc, &g.drc, &g.d2rc);
    double ggm[26];
    eob_dyn_s_GS(r, g.rc, g.drc, g.d2rc, dyn->aK2, prstar, pphi, g.nu, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2,
                 dyn->cN3LO, ggm);
    // Even entries are GS, odd ones GSs.
    for (int o = 0; o < 2; o++) {
      const Partials2 G = {ggm[2 + o], ggm[6 + o], ggm[4 + o], ggm[14 + o], ggm[18 + o], ggm[16 + o]};
      const Partials2 Gp = {ggm[4 + o], ggm[18 + o], ggm[16 + o], ggm[22 + o], ggm[24 + o], ggm[20 + o]};
      const Partials2 Gr = {ggm[6 + o], ggm[14 + o], ggm[18 + o], 0., 0., 0.};
      (o ? g.GSs : g.GS) = G;
      (o ? g.GSs_p : g.GS_p) = Gp;
      (o ? g.GSs_r : g.GS_r) = Gr;
    }
    g.S = dyn->S;
    g.Sstar = dyn->Sstar;
  } else {
    eob_metric(r, dyn, &g.A, &g.B, &g.dA, &g.d2A, &g.dB, &g.d2B);
    g.rc = r;
    g.drc = 1.;
    g.d2rc = 0.;
  }
  return g;
}

struct Rates {
  Series rdot, Omega, prstardot;
};

// Hamilton's equations with constant forces Fphi, Fr, evaluated on series of
// the state; E(t) is the series of the energy.
Rates hamilton_rates(const Ingredients &g, Series r, Series p, Series pphi, Series E, double Fr) {
  const Series A = compose(g.A, g.dA, g.d2A, r);
  const Series dA = compose(g.dA, g.d2A, 0., r);
  const Series B = compose(g.B, g.dB, g.d2B, r);
  const Series rc = compose(g.rc, g.drc, g.d2rc, r);
  const Series drc = compose(g.drc, g.d2rc, 0., r);
  const Series uc = inverse(rc);
  const Series uc2 = uc * uc;
  const Series p2 = p * p;
  const Series pphi2 = pphi * pphi;
  const Series sqrtAbyB = sqrt(A / B);
  const Series oE = inverse(E);

  const Series Q = 1. + pphi2 * uc2 + g.z3 * (uc2 * p2 * p2);
  const Series Horb = sqrt(p2 + A * Q);
  const Series oHorb = inverse(Horb);

  Series Heff_p = p * (1. + 2. * g.z3 * (A * uc2 * p2)) * oHorb;
  Series Heff_j = A * pphi * uc2 * oHorb;
  Series Heff_r = 0.5 * (Q * dA - 2. * (A * uc2 * uc * drc * (pphi2 + g.z3 * (p2 * p2)))) * oHorb;
  if (g.spins) {
    Heff_p = Heff_p + pphi * (g.S * compose(g.GS_p, r, p) + g.Sstar * compose(g.GSs_p, r, p));
    Heff_j = Heff_j + g.S * compose(g.GS, r, p) + g.Sstar * compose(g.GSs, r, p);
    Heff_r = Heff_r + pphi * (g.S * compose(g.GS_r, r, p) + g.Sstar * compose(g.GSs_r, r, p));
  }

  Rates d;
  d.rdot = sqrtAbyB * Heff_p * oE;
  d.Omega = Heff_j * oE;
  d.prstardot = sqrtAbyB * (Fr - Heff_r * oE);
  return d;
}

struct TimeDerivatives {
  double r2dot, r3dot, Omegadot, Omega2dot;
};

// r'', r''', Omega', Omega'' at the state along the equations of motion with
// constant forces. The energy changes only through the forces, by
// dE/dt = nu (Omega Fphi + rdot Fr) with the Omega and rdot given.
TimeDerivatives time_derivatives(const Ingredients &g, double r0, double prstar0, double pphi0, double Omg, double rdot,
                                 double Fphi, double Fr) {
  double Heff0;
  {
    const double uc = 1. / g.rc;
    const double uc2 = uc * uc;
    const double p2 = prstar0 * prstar0;
    Heff0 = std::sqrt(p2 + g.A * (1. + pphi0 * pphi0 * uc2 + g.z3 * uc2 * p2 * p2));
    if (g.spins) Heff0 += pphi0 * (g.S * g.GS.g + g.Sstar * g.GSs.g);
  }
  const double E0 = std::sqrt(1. + 2. * g.nu * (Heff0 - 1.));

  Series r = series_const(r0), p = series_const(prstar0), pphi = {{pphi0, Fphi, 0.}};
  Series E = {{E0, g.nu * (Omg * Fphi + rdot * Fr), 0.}};

  // Each pass fixes the next Taylor coefficient of the state.
  const Rates d0 = hamilton_rates(g, r, p, pphi, E, Fr);
  r.c[1] = d0.rdot.c[0];
  p.c[1] = d0.prstardot.c[0];
  const Rates d1 = hamilton_rates(g, r, p, pphi, E, Fr);
  r.c[2] = 0.5 * d1.rdot.c[1];
  p.c[2] = 0.5 * d1.prstardot.c[1];
  const double Omegadot = d1.Omega.c[1];
  E.c[2] = 0.5 * g.nu * (Omegadot * Fphi + 2. * r.c[2] * Fr);
  const Rates d2 = hamilton_rates(g, r, p, pphi, E, Fr);

  TimeDerivatives td;
  td.r2dot = 2. * r.c[2];
  td.r3dot = 2. * d2.rdot.c[2];  // 3! r_3 with r_3 = rdot_2 / 3
  td.Omegadot = Omegadot;
  td.Omega2dot = 2. * d2.Omega.c[2];
  return td;
}

}  // namespace

double eob_flx_Fphi_ecc(double r, double prstar, double pphi, double Omg, double rdot, double Fphi, double Fr,
                        Dynamics *dyn) {
  const Ingredients g = ingredients(r, prstar, pphi, dyn);

  const TimeDerivatives d1 = time_derivatives(g, r, prstar, pphi, Omg, rdot, Fphi, Fr);
  const double P1 = Fphi_NewtPref(r, Omg, rdot, d1.r2dot, d1.r3dot, d1.Omegadot, d1.Omega2dot);

  // Second pass with the corrected azimuthal force.
  const TimeDerivatives d2 = time_derivatives(g, r, prstar, pphi, Omg, rdot, Fphi * P1, Fr);
  const double P2 = Fphi_NewtPref(r, Omg, rdot, d2.r2dot, d2.r3dot, d2.Omegadot, d2.Omega2dot);

  dyn->rdot = rdot;
  dyn->r2dot = d2.r2dot;
  dyn->r3dot = d2.r3dot;
  dyn->r4dot = 0.;
  dyn->r5dot = 0.;
  dyn->Omegadot = d2.Omegadot;
  dyn->Omega2dot = d2.Omega2dot;
  dyn->Omega3dot = 0.;
  dyn->Omega4dot = 0.;
  return P2;
}

void eob_flx_Flux_ecc(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                      double pr_star, double pphi, double rdot, double ddotr, double *Fphi, double *Fr, Dynamics *dyn) {
  double FNewtlm[KMAX], Modhhatlm[KMAX];
  flux_mode_terms(x, Omega, E, Heff, jhat, r, pr_star, ddotr, dyn, FNewtlm, Modhhatlm);
  const double FH = flux_horizon(x, Heff, jhat, dyn);
  const double hatf = flux_mode_sum(FNewtlm, Modhhatlm, 1.) / FNewtlm[1] + FH;
  *Fphi = azimuthal_force(dyn->nu, r_omega, Omega, hatf);

  *Fr = eob_flx_Fr_ecc_BD(r, pr_star, pphi, dyn);

  // Only the (2,2) term carries the non-circular Newtonian prefactor.
  const double P = eob_flx_Fphi_ecc(r, pr_star, pphi, Omega, rdot, *Fphi, *Fr, dyn);
  const double hatf_ecc = FH + flux_mode_sum(FNewtlm, Modhhatlm, P) / FNewtlm[1];
  *Fphi = azimuthal_force(dyn->nu, r_omega, Omega, hatf_ecc);
}

// Quasi-circular initial data: the start radius from the initial frequency and
// the post-adiabatic momenta of an orbit already shrinking under radiation
// reaction, so that the integration starts without spurious eccentricity.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_roots.h>

#include <cstdio>

#include "QuorvelinS.h"

namespace {

// Radial stencil around r0 (r0 is point IC_MID).
constexpr int IC_NPTS = 12;
constexpr int IC_MID = 5;
constexpr double IC_DR_NOSPIN = 1e-10;
constexpr double IC_DR_SPIN = 1e-4;

// Bisection settings shared by the circular-orbit searches.
constexpr int BISEC_MAXITER = 200;
constexpr double BISEC_EPSABS = 0.;
constexpr double BISEC_EPSREL = 1e-14;

struct RootSolverDeleter {
  void operator()(gsl_root_fsolver *s) const { gsl_root_fsolver_free(s); }
};

[[noreturn]] void bisection_failure(const char *who, const char *why, double lo, double hi) {
  char msg[256];
  std::snprintf(msg, sizeof msg, "%s: %s (bracket [%.17g, %.17g])", who, why, lo, hi);
  errorexit(__FILE__, __LINE__, msg);
}

// GSL bisection on [lo, hi]. A bracket without a sign change, or a function
// that is not finite on it, is fatal: a radius or momentum made up from a
// failed search would only surface later as a meaningless waveform. Running
// out of iterations keeps the last estimate, as the searches always have.
double bisection(gsl_function *F, double lo, double hi, const char *who) {
  std::unique_ptr<gsl_root_fsolver, RootSolverDeleter> s(gsl_root_fsolver_alloc(gsl_root_fsolver_bisection));
  if (!s) errorexit(__FILE__, __LINE__, "out of memory for the root finder");

  int status = gsl_root_fsolver_set(s.get(), F, lo, hi);
  if (status == GSL_EBADFUNC) bisection_failure(who, "function not finite at the bracket ends", lo, hi);
  if (status != GSL_SUCCESS) bisection_failure(who, root_errors[ROOT_ERRORS_BRACKET], lo, hi);

  for (int iter = 0; iter < BISEC_MAXITER; iter++) {
    status = gsl_root_fsolver_iterate(s.get());
    if (status != GSL_SUCCESS) bisection_failure(who, root_errors[ROOT_ERRORS_NOSUCC], lo, hi);
    const double x_lo = gsl_root_fsolver_x_lower(s.get());
    const double x_hi = gsl_root_fsolver_x_upper(s.get());
    if (gsl_root_test_interval(x_lo, x_hi, BISEC_EPSABS, BISEC_EPSREL) != GSL_CONTINUE) break;
  }
  return gsl_root_fsolver_root(s.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// Initial radius
// ---------------------------------------------------------------------------

// Kepler's law for the orbital frequency pi f0 (f0 is the wave frequency).
double eob_dyn_r0_Kepler(double f0) {
  const double omg_orb0 = Pi * f0;
  return pow(omg_orb0, -2. / 3.);
}

// Radius at which the model's circular orbital frequency equals pi f0.
double eob_dyn_r0_eob(double f0, Dynamics *dyn) {
  const double omg_orb0 = Pi * f0;
  const double r0_kepl = eob_dyn_r0_Kepler(f0);
  return eob_dyn_bisecOmegaorb0(dyn, omg_orb0, r0_kepl);
}

// Circular orbital frequency at r minus the target frequency.
double eob_dyn_Omegaorb0(double r, void *params) {
  const Omegaorb0_tmp_params *p = static_cast<const Omegaorb0_tmp_params *>(params);
  Dynamics *dyn = p->dyn;
  const double nu = dyn->nu;

  double A, B, dA, d2A, dB, d2B;
  double j02, G, uc;

  if (dyn->use_spins) {
    eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    double rc, drc_dr, d2rc_dr2;
    eob_dyn_s_get_rc(r, nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,
                     dyn->C_Hex2, dyn->use_tidal, &rc, &drc_dr, &d2rc_dr2);
    double ggm[26];
    eob_dyn_s_GS(r, rc, drc_dr, 0., dyn->aK2, 0., 0., nu, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2, dyn->cN3LO, ggm);
    const double dGS_dr = ggm[6], dGSs_dr = ggm[7];
    G = dyn->S * ggm[2] + dyn->Sstar * ggm[3];
    const double dG_dr = dyn->S * dGS_dr + dyn->Sstar * dGSs_dr;

    uc = 1. / rc;
    const double uc2 = uc * uc;
    const double X = (dA - 2. * A * uc * drc_dr) * uc2;

    // dHeff/dr = 0 squared: a quadratic in j0^2.
    const double a = X * X - 4. * A * uc2 * dG_dr * dG_dr;
    const double b = 2. * dA * X - 4. * A * dG_dr * dG_dr;
    const double c = dA * dA;
    if (dyn->S == 0. && dyn->Sstar == 0.) {
      j02 = -b / (2. * a);
    } else {
      const double sqrtDelta = sqrt(b * b - 4. * a * c);
      if (dG_dr > 0.)
        j02 = (-b + sqrtDelta) / (2. * a);
      else
        j02 = (-b - sqrtDelta) / (2. * a);
    }
  } else {
    eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    j02 = r * r * r * dA / (2. * A - r * dA);
    G = 0.;
    uc = 1. / r;
  }

  const double j0 = sqrt(j02);
  const double uc2 = uc * uc;
  const double Heff_orb = sqrt(A * (1. + j02 * uc2));
  const double H = sqrt(1. + 2. * nu * (j0 * G + Heff_orb - 1.));
  const double Omega_circ = (A * j0 * uc2 / Heff_orb + G) / H;
  return Omega_circ - p->omg_orb0;
}

double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl) {
  Omegaorb0_tmp_params p = {omg_orb0, dyn};
  gsl_function F;
  F.function = &eob_dyn_Omegaorb0;
  F.params = &p;
  return bisection(&F, r0_kepl / 2., 3. * r0_kepl / 2., "eob_dyn_bisecOmegaorb0");
}

// ---------------------------------------------------------------------------
// Circular angular momentum with spins
// ---------------------------------------------------------------------------

namespace {

// dHeff/dr at prstar = 0 as a function of the angular momentum x, given the
// r-derivatives of the spin-orbit couplings.
double dheff0(const DHeff0_tmp_params *p, double x, double dGS_dr, double dGSs_dr) {
  const double uc = 1. / p->rc;
  const double uc2 = uc * uc;
  const double uc3 = uc2 * uc;
  const double x2 = x * x;
  const double f = 1. + uc2 * x2;

  return (p->dA * f - 2. * p->A * uc3 * p->drc_dr * x2) / (2. * sqrt(p->A * f)) + x * (p->S * dGS_dr + p->Ss * dGSs_dr);
}

// The couplings' r-derivatives at prstar = 0, which do not depend on the
// angular momentum (its argument to eob_dyn_s_GS is unused).
void dGS_dr_at_rest(const DHeff0_tmp_params *p, double x, double *dGS_dr, double *dGSs_dr) {
  double ggm[26];
  eob_dyn_s_GS(p->rorb, p->rc, p->drc_dr, 0., p->ak2, 0., x, p->nu, p->chi1, p->chi2, p->X1, p->X2, p->c3, ggm);
  *dGS_dr = ggm[6];
  *dGSs_dr = ggm[7];
}

// dheff0 with the couplings' derivatives computed once for the bisection.
struct DHeff0AtRadius {
  const DHeff0_tmp_params *p;
  double dGS_dr, dGSs_dr;
};

double dheff0_at_radius(double x, void *params) {
  const DHeff0AtRadius *q = static_cast<const DHeff0AtRadius *>(params);
  return dheff0(q->p, x, q->dGS_dr, q->dGSs_dr);
}

}  // namespace

// dHeff/dr at prstar = 0 as a function of the angular momentum x.
double eob_dyn_DHeff0(double x, void *params) {
  const DHeff0_tmp_params *p = static_cast<const DHeff0_tmp_params *>(params);
  double dGS_dr, dGSs_dr;
  dGS_dr_at_rest(p, x, &dGS_dr, &dGSs_dr);
  return dheff0(p, x, dGS_dr, dGSs_dr);
}

double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3, double pph,
                            double rorb, double A, double dA, double rc, double drc_dr, double ak2, double S,
                            double Ss) {
  const DHeff0_tmp_params p = {rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3};
  DHeff0AtRadius q = {&p, 0., 0.};
  dGS_dr_at_rest(&p, pph, &q.dGS_dr, &q.dGSs_dr);
  gsl_function F;
  F.function = &dheff0_at_radius;
  F.params = &q;
  return bisection(&F, pph / 2., 3. * pph / 2., "eob_dyn_bisecHeff0_s");
}

// ---------------------------------------------------------------------------
// Post-adiabatic initial data
// ---------------------------------------------------------------------------

void eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]) {
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double dr = IC_DR_NOSPIN;

  double r[IC_NPTS], A[IC_NPTS], B[IC_NPTS], dA[IC_NPTS];
  double j[IC_NPTS], j2[IC_NPTS], dj_dr[IC_NPTS];
  double E0[IC_NPTS], Omega_j[IC_NPTS], Fphi[IC_NPTS], Ctmp[IC_NPTS];
  double prstar[IC_NPTS], pr[IC_NPTS], dprstar_dr[IC_NPTS];

  for (int i = 0; i < IC_NPTS; i++) {
    r[i] = r0 + (i - IC_MID) * dr;
    const double ri = r[i];
    const double ri2 = ri * ri;
    const double ri3 = ri2 * ri;

    double d2A, dB, d2B;
    eob_metric(ri, dyn, &A[i], &B[i], &dA[i], &d2A, &dB, &d2B);

    // Circular angular momentum and its radial derivative.
    j2[i] = ri3 * dA[i] / (2. * A[i] - ri * dA[i]);
    j[i] = sqrt(j2[i]);
    const double j3 = j2[i] * j[i];
    dj_dr[i] = -(j3 / ri3) * (2. - 3. * A[i] / (ri * dA[i]) - A[i] * d2A / (dA[i] * dA[i]));

    const double H0eff = sqrt(A[i] * (1. + j2[i] / ri2));
    const double H0 = sqrt(1. + 2. * nu * (H0eff - 1.));
    E0[i] = H0;
    Omega_j[i] = A[i] * j[i] / (ri2 * H0 * H0eff);

    // Kepler-like radius that defines the tangential velocity in the flux.
    const double psi = 2. * H0 * H0 / (ri2 * dA[i]);
    const double r_omega = ri * pow(psi, 1. / 3.);
    const double v_phi = Omega_j[i] * r_omega;
    const double x = v_phi * v_phi;
    const double jhat = j[i] / (r_omega * v_phi);

    Fphi[i] = eob_flx_Flux(x, Omega_j[i], r_omega, E0[i], H0eff, jhat, ri, 0., 0., dyn);

    // Radial momentum such that dr/dt = Fphi/(dj/dr).
    const double sqrtBbyA = sqrt(B[i] / A[i]);
    Ctmp[i] = sqrtBbyA * H0 * H0eff;
    prstar[i] = Ctmp[i] * Fphi[i] / dj_dr[i];
    pr[i] = sqrtBbyA * prstar[i];
  }

  D0(prstar, dr, IC_NPTS, dprstar_dr);

  // Correct the angular momentum once for the radial drift.
  const int k = IC_MID;
  const double dprstar_dt = dprstar_dr[k] * Fphi[k] / dj_dr[k];
  const double prstar2 = prstar[k] * prstar[k];
  const double pphi = j[k] * sqrt(1. + 2. * (Ctmp[k] / dA[k]) * dprstar_dt - z3 * prstar2 * prstar2 / j2[k]);

  y_init[EOB_ID_RAD] = r[k];
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = pphi;
  y_init[EOB_ID_PRSTAR] = prstar[k];
  y_init[EOB_ID_PR] = pr[k];
  y_init[EOB_ID_J] = j[k];
  y_init[EOB_ID_E0] = E0[k];
  y_init[EOB_ID_OMGJ] = Omega_j[k];
}

void eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]) {
  const double nu = dyn->nu;
  const double chi1 = dyn->chi1, chi2 = dyn->chi2;
  const double X1 = dyn->X1, X2 = dyn->X2;
  const double c3 = dyn->cN3LO;
  const double aK2 = dyn->aK2;
  const double S = dyn->S1 + dyn->S2;
  const double Ss = X2 * dyn->a1 + X1 * dyn->a2;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double dr = IC_DR_SPIN;

  double r[IC_NPTS], A[IC_NPTS], B[IC_NPTS], dA[IC_NPTS], rc[IC_NPTS], drc_dr[IC_NPTS];
  double pph[IC_NPTS], dpph_dr[IC_NPTS];
  double E0[IC_NPTS], Omega_j[IC_NPTS], Fphi[IC_NPTS];
  double prstar[IC_NPTS], pr[IC_NPTS], dprstar_dr[IC_NPTS], dj_dr[IC_NPTS];
  double ggm[26];

  // First pass: potentials and the circular angular momentum on the stencil.
  for (int i = 0; i < IC_NPTS; i++) {
    r[i] = r0 + (i - IC_MID) * dr;
    double d2A, dB, d2B, d2rc_dr2;
    eob_metric_s(r[i], dyn, &A[i], &B[i], &dA[i], &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r[i], nu, dyn->a1, dyn->a2, aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,
                     dyn->C_Hex2, dyn->use_tidal, &rc[i], &drc_dr[i], &d2rc_dr2);
    const double pph_guess = r[i] / sqrt(r[i] - 3.);
    pph[i] =
        eob_dyn_bisecHeff0_s(nu, chi1, chi2, X1, X2, c3, pph_guess, r[i], A[i], dA[i], rc[i], drc_dr[i], aK2, S, Ss);
  }

  D0(pph, dr, IC_NPTS, dpph_dr);

  // Second pass: energy, frequency, flux and the radial momentum.
  for (int i = 0; i < IC_NPTS; i++) {
    const double uc = 1. / rc[i];
    const double uc2 = uc * uc;
    const double Horbeff0 = sqrt(A[i] * (1. + pph[i] * pph[i] * uc2));

    eob_dyn_s_GS(r[i], rc[i], drc_dr[i], 0., aK2, 0., pph[i], nu, chi1, chi2, X1, X2, c3, ggm);
    const double GS_0 = ggm[2], GSs_0 = ggm[3];
    const double dGS_dr_0 = ggm[6], dGSs_dr_0 = ggm[7];
    const double dGSs_dpph_0 = ggm[9];
    const double dGS_dprstarbyprstar_0 = ggm[10], dGSs_dprstarbyprstar_0 = ggm[11];
    const double Gtilde = S * GS_0 + Ss * GSs_0;

    const double Heff0 = Horbeff0 + pph[i] * Gtilde;
    const double H0 = sqrt(1. + 2. * nu * (Heff0 - 1.));
    E0[i] = H0;

    const double sqrtAbyB = sqrt(A[i] / B[i]);
    // Radial velocity per unit prstar.
    const double C0 =
        (pph[i] * (S * dGS_dprstarbyprstar_0 + Ss * dGSs_dprstarbyprstar_0) + 1. / Horbeff0) * sqrtAbyB / H0;
    Omega_j[i] = (S * GS_0 + Ss * (GSs_0 + pph[i] * dGSs_dpph_0) + A[i] * pph[i] * uc2 / Horbeff0) / H0;

    // Kepler-like radius that defines the tangential velocity in the flux.
    const double duc_dr = -uc2 * drc_dr[i];
    const double dGtilde_dr = S * dGS_dr_0 + Ss * dGSs_dr_0;
    const double psic =
        (duc_dr + dGtilde_dr * rc[i] * sqrt(A[i] / (pph[i] * pph[i]) + A[i] * uc2) / A[i]) / (-0.5 * dA[i]);
    const double rc3 = rc[i] * rc[i] * rc[i];
    const double r_omega = pow((1. / sqrt(rc3 * psic) + Gtilde) / H0, -2. / 3.);
    const double v_phi = r_omega * Omega_j[i];
    const double x = v_phi * v_phi;
    const double jhat = pph[i] / (r_omega * v_phi);

    Fphi[i] = eob_flx_Flux_s(x, Omega_j[i], r_omega, H0, Heff0, jhat, r[i], 0., 0., dyn);
    prstar[i] = Fphi[i] / (C0 * dpph_dr[i]);
    pr[i] = prstar[i] / sqrtAbyB;
  }

  D0(prstar, dr, IC_NPTS, dprstar_dr);
  D0(pph, dr, IC_NPTS, dj_dr);

  const int k = IC_MID;
  const double dprstar_dt = (dprstar_dr[k] / dj_dr[k]) * Fphi[k];

  // Angular momentum for which dprstar/dt = -sqrt(A/B) dH/dr holds at r0.
  const double uc = 1. / rc[k];
  const double uc2 = uc * uc;
  const double uc3 = uc2 * uc;
  const double Horbeff = sqrt(A[k] * (1. + pph[k] * pph[k] * uc2));
  eob_dyn_s_GS(r[k], rc[k], drc_dr[k], 0., aK2, 0., pph[k], nu, chi1, chi2, X1, X2, c3, ggm);
  const double GS_0 = ggm[2], GSs_0 = ggm[3];
  const double dGS_dr_0 = ggm[6], dGSs_dr_0 = ggm[7];
  const double H0 = sqrt(1. + 2. * nu * (pph[k] * (S * GS_0 + Ss * GSs_0) + Horbeff - 1.));

  const double sqrtAbyB = sqrt(A[k] / B[k]);
  const double X = dA[k] * uc2 - 2. * A[k] * uc3 * drc_dr[k];
  const double prstar2 = prstar[k] * prstar[k];
  const double prstar4 = prstar2 * prstar2;
  const double a = -sqrtAbyB * X / (2. * H0 * Horbeff);
  const double b = -sqrtAbyB * (S * dGS_dr_0 + Ss * dGSs_dr_0) / H0;
  const double c = -dprstar_dt - sqrtAbyB * (dA[k] + z3 * prstar4 * X) / (2. * H0 * Horbeff);
  const double pphi = (-b + sqrt(b * b - 4. * a * c)) / (2. * a);

  y_init[EOB_ID_RAD] = r[k];
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = pphi;
  y_init[EOB_ID_PRSTAR] = prstar[k];
  y_init[EOB_ID_PR] = pr[k];
  y_init[EOB_ID_J] = pph[k];
  y_init[EOB_ID_E0] = E0[k];
  y_init[EOB_ID_OMGJ] = Omega_j[k];
}

// ---------------------------------------------------------------------------
// Eccentric initial data
// ---------------------------------------------------------------------------

namespace {

// What the bound-orbit construction reads: the run record for the initial
// data and the frequency condition, the run parameters for j0 and the "1PA"
// data (the two hold the same values inside a run).
struct EccSource {
  double nu, e, S, Sstar, a1, a2, aK2, C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2, chi1, chi2, X1, X2, c3;
  int use_spins, use_tidal;
};

EccSource ecc_source(const Dynamics *dyn) {
  return {dyn->nu,   dyn->ecc,  dyn->S,      dyn->Sstar,  dyn->a1,        dyn->a2,       dyn->aK2,
          dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,    dyn->C_Hex2,   dyn->chi1,
          dyn->chi2, dyn->X1,   dyn->X2,     dyn->cN3LO,  dyn->use_spins, dyn->use_tidal};
}

EccSource ecc_source(const EOBParameters *p) {
  return {p->nu,     p->ecc,    p->S1 + p->S2, p->X2 * p->a1 + p->X1 * p->a2,
          p->a1,     p->a2,     p->aK2,        p->C_Q1,
          p->C_Q2,   p->C_Oct1, p->C_Oct2,     p->C_Hex1,
          p->C_Hex2, p->chi1,   p->chi2,       p->X1,
          p->X2,     p->cN3LO,  p->use_spins,  p->use_tidal};
}

// The orbit of semi-latus rectum p and eccentricity e at its turning points:
// index 0 apastron r = p/(1 - e), index 1 periastron r = p/(1 + e).
struct EccOrbit {
  double r[2], j0, H[2], Omega[2];
};

EccOrbit ecc_orbit(double p, const EccSource &s, Dynamics *dyn) {
  EccOrbit o;
  o.r[0] = p / (1. - s.e);
  o.r[1] = p / (1. + s.e);
  double A[2], rc[2], G[2];
  for (int i = 0; i < 2; i++) {
    double B, dA, d2A, dB, d2B;
    if (s.use_spins) {
      eob_metric_s(o.r[i], dyn, &A[i], &B, &dA, &d2A, &dB, &d2B);
      double drc, d2rc;
      eob_dyn_s_get_rc(o.r[i], s.nu, s.a1, s.a2, s.aK2, s.C_Q1, s.C_Q2, s.C_Oct1, s.C_Oct2, s.C_Hex1, s.C_Hex2,
                       s.use_tidal, &rc[i], &drc, &d2rc);
      // Only the values enter: drc/dr, prstar and pph are passed as 0.
      double ggm[26];
      eob_dyn_s_GS(o.r[i], rc[i], 0., 0., s.aK2, 0., 0., s.nu, s.chi1, s.chi2, s.X1, s.X2, s.c3, ggm);
      G[i] = s.S * ggm[2] + s.Sstar * ggm[3];
    } else {
      eob_metric(o.r[i], dyn, &A[i], &B, &dA, &d2A, &dB, &d2B);
      rc[i] = o.r[i];
      G[i] = 0.;
    }
  }

  // Equal effective energies at both turning points with prstar = 0.
  const double A1 = A[0], A2 = A[1];
  const double A12 = A1 + A2, DA = A1 - A2;
  const double B1 = A1 / (rc[0] * rc[0]), B2 = A2 / (rc[1] * rc[1]);
  const double B12 = B1 + B2, DB = B1 - B2;
  const double DG = G[0] - G[1];
  double j02;
  if (s.use_spins) {
    const double DG2 = DG * DG;
    j02 = (DG * sqrt(4. * A1 * A2 * DG2 + 2. * DA * (DA * B12 - A12 * DB)) + A12 * DG2 - DA * DB) /
          (DB * DB - 2. * B12 * DG2 + DG2 * DG2);
  } else {
    j02 = -DA / DB;
  }
  o.j0 = sqrt(j02);

  for (int i = 0; i < 2; i++) {
    const double uc2 = 1. / (rc[i] * rc[i]);
    const double Heff_orb = sqrt(A[i] * (1. + j02 * uc2));
    o.H[i] = sqrt(1. + 2. * s.nu * (G[i] * o.j0 + Heff_orb - 1.));
    o.Omega[i] = (A[i] * o.j0 * uc2 / Heff_orb + G[i]) / o.H[i];
  }
  return o;
}

// The orbital frequency that ecc_freq names.
double ecc_chosen_frequency(const EccOrbit &o) {
  switch (EOBPars->ecc_freq) {
    case ECCFREQ_PERIASTRON:
      return o.Omega[1];
    case ECCFREQ_APASTRON:
      return o.Omega[0];
    default:
      return 0.5 * (o.Omega[0] + o.Omega[1]);
  }
}

// The eccentric data cannot start from a circular orbit (e = 0 makes j0 0/0)
// or from one without a real angular momentum: say which, rather than run on
// a NaN.
void ecc_check(double value, const char *what, double p, double e) {
  if (std::isfinite(value)) return;
  char msg[320];
  std::snprintf(msg, sizeof msg,
                "eccentric initial data: %s is not finite for the orbit with semi-latus rectum %.6g and ecc = %.6g "
                "(the bound-orbit construction needs ecc well above 0; use ecc = 0 for a quasi-circular run)",
                what, p, e);
  errorexit(__FILE__, __LINE__, msg);
}

}  // namespace

double eob_dyn_Omegaecc0(double r, void *params) {
  const Omegaecc0_tmp_params *p = static_cast<const Omegaecc0_tmp_params *>(params);
  const EccOrbit o = ecc_orbit(r, ecc_source(p->dyn), p->dyn);
  return ecc_chosen_frequency(o) - p->omg_orb0;
}

double eob_dyn_bisecOmegaecc0(Dynamics *dyn, double omg_orb0, double r0_kepl) {
  Omegaecc0_tmp_params p = {omg_orb0, dyn};
  gsl_function F;
  F.function = &eob_dyn_Omegaecc0;
  F.params = &p;
  char who[256];
  std::snprintf(who, sizeof who,
                "eccentric initial data: no semi-latus rectum gives the %s frequency of initial_frequency (ecc = "
                "%.6g; lower ecc or choose another ecc_freq)",
                ecc_freq_opt[EOBPars->ecc_freq], dyn->ecc);
  return bisection(&F, r0_kepl / 2., 3. * r0_kepl / 2., who);
}

double eob_dyn_r0_ecc(double f0, Dynamics *dyn) {
  const double omg_orb0 = Pi * f0;
  double r0_kepl = eob_dyn_r0_Kepler(f0);
  if (EOBPars->ecc_freq == ECCFREQ_PERIASTRON) r0_kepl *= 1. + dyn->ecc;
  if (EOBPars->ecc_freq == ECCFREQ_APASTRON) r0_kepl *= 1. - dyn->ecc;
  return eob_dyn_bisecOmegaecc0(dyn, omg_orb0, r0_kepl);
}

double eob_dyn_ecc_j0(double r0, Dynamics *dyn) { return ecc_orbit(r0, ecc_source(EOBPars), dyn).j0; }

void eob_dyn_ic_ecc(double r0, Dynamics *dyn, double y_init[]) {
  const EccOrbit o = ecc_orbit(r0, ecc_source(dyn), dyn);
  ecc_check(o.j0, "the angular momentum j0", r0, dyn->ecc);
  y_init[EOB_ID_RAD] = o.r[0];
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = o.j0;
  y_init[EOB_ID_PRSTAR] = 0.;
  y_init[EOB_ID_PR] = 0.;
  y_init[EOB_ID_J] = o.j0;
  y_init[EOB_ID_E0] = o.H[0];
  y_init[EOB_ID_OMGJ] = o.Omega[0];
}

void eob_dyn_ic_ecc_PA(double r0, Dynamics *dyn, double y_init[]) {
  const EccSource s = ecc_source(EOBPars);
  const double dp = IC_DR_SPIN;

  // Angular momentum of the bound orbit against the semi-latus rectum.
  double pph[IC_NPTS], dpph_dp[IC_NPTS];
  for (int i = 0; i < IC_NPTS; i++) pph[i] = eob_dyn_ecc_j0(r0 + (i - IC_MID) * dp, dyn);
  D0(pph, dp, IC_NPTS, dpph_dp);
  const double j = pph[IC_MID];
  const double djdp = dpph_dp[IC_MID];
  ecc_check(j, "the angular momentum j0", r0, s.e);

  // At apastron, always with the spinning metric.
  const double r = r0 / (1. - s.e);
  double A, B, dA, d2A, dB, d2B, rc, drc, d2rc;
  eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  eob_dyn_s_get_rc(r, s.nu, s.a1, s.a2, s.aK2, s.C_Q1, s.C_Q2, s.C_Oct1, s.C_Oct2, s.C_Hex1, s.C_Hex2, s.use_tidal, &rc,
                   &drc, &d2rc);
  const double uc = 1. / rc;
  const double uc2 = uc * uc;
  const double Horbeff0 = sqrt(A * (1. + j * j * uc2));
  double ggm[26];
  eob_dyn_s_GS(r, rc, drc, 0., s.aK2, 0., j, s.nu, s.chi1, s.chi2, s.X1, s.X2, s.c3, ggm);
  const double GS_0 = ggm[2], GSs_0 = ggm[3];
  const double dGS_dr_0 = ggm[6], dGSs_dr_0 = ggm[7];
  const double dGSs_dpph_0 = ggm[9];
  const double dGS_dprstarbyprstar_0 = ggm[10], dGSs_dprstarbyprstar_0 = ggm[11];
  const double Gtilde = s.S * GS_0 + s.Sstar * GSs_0;
  const double H0 = sqrt(1. + 2. * s.nu * (j * Gtilde + Horbeff0 - 1.));

  const double sqrtAbyB = sqrt(A / B);
  const double C0 =
      (j * (s.S * dGS_dprstarbyprstar_0 + s.Sstar * dGSs_dprstarbyprstar_0) + 1. / Horbeff0) * sqrtAbyB / H0;
  const double Omega = (s.S * GS_0 + s.Sstar * (GSs_0 + j * dGSs_dpph_0) + A * j * uc2 / Horbeff0) / H0;

  const double duc_dr = -uc2 * drc;
  const double dGtilde_dr = s.S * dGS_dr_0 + s.Sstar * dGSs_dr_0;
  const double psic = (duc_dr + dGtilde_dr * rc * sqrt(A / (j * j) + A * uc2) / A) / (-0.5 * dA);
  const double r_omega = pow((1. / sqrt(rc * rc * rc * psic) + Gtilde) / H0, -2. / 3.);
  const double v_phi = Omega * r_omega;

  double Fphi = 0., Fr = 0.;
  eob_flx_Flux_ecc(v_phi * v_phi, Omega, r_omega, H0, j * Gtilde + Horbeff0, j / (r_omega * v_phi), r, 0., j, 0., 0.,
                   &Fphi, &Fr, dyn);

  // Radial momentum of the radiation-driven drift of the orbit.
  const double prstar = Fphi / (C0 * djdp);
  ecc_check(prstar, "the radial momentum prstar", r0, s.e);

  y_init[EOB_ID_RAD] = r;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = j;
  y_init[EOB_ID_PRSTAR] = prstar;
  y_init[EOB_ID_PR] = prstar / sqrtAbyB;
  y_init[EOB_ID_J] = eob_dyn_ecc_j0(r0, dyn);
  y_init[EOB_ID_E0] = H0;
  y_init[EOB_ID_OMGJ] = Omega;
}

// ---------------------------------------------------------------------------
// Hyperbolic initial data
// ---------------------------------------------------------------------------

int eob_dyn_ic_hyp(double r0, double H_ADM, double j_ADM, Dynamics *dyn, double y_init[]) {
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double u = 1. / r0;
  const double u2 = u * u;
  const double Heff0 = 1. + (H_ADM * H_ADM - 1.) / (2. * nu);

  double A, B, dA, d2A, dB, d2B;
  eob_metric(r0, dyn, &A, &B, &dA, &d2A, &dB, &d2B);

  // a prstar^4 + prstar^2 + c = 0 with Heff(prstar) = Heff0.
  const double a = z3 * A * u2;
  const double c = A * (1. + j_ADM * j_ADM * u2) - Heff0 * Heff0;
  // Delta = 1 - 4ac <= 1: the energy does not exceed the potential at r0
  // (Delta = 0 is the double root prstar^2 = -1/(2a) < 0, no real momentum
  // either). Far out 4ac is tiny: tested on -4ac itself, and the root taken
  // as -2c/(1 + sqrt(Delta)), which equals (sqrt(Delta) - 1)/(2a) without
  // the cancellation that form suffers (all digits lost where 4ac is below
  // the rounding of 1).
  const double four_ac = 4. * a * c;
  if (!(-four_ac > 0.)) return 1;
  const double prstar = -sqrt(-2. * c / (1. + sqrt(1. - four_ac)));  // incoming

  double H, Heff, dHeff_dr, dHeff_dprstar, dHeff_dpphi;
  eob_ham(nu, r0, j_ADM, prstar, A, dA, &H, &Heff, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi);

  y_init[EOB_ID_RAD] = r0;
  y_init[EOB_ID_PHI] = 0.;
  y_init[EOB_ID_PPHI] = j_ADM;
  y_init[EOB_ID_PRSTAR] = prstar;
  y_init[EOB_ID_PR] = 0.;
  y_init[EOB_ID_J] = 0.;
  y_init[EOB_ID_E0] = nu * H;
  y_init[EOB_ID_OMGJ] = dHeff_dpphi / (nu * H);
  return 0;
}

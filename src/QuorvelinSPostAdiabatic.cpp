// Post-adiabatic inspiral: the early quasi-circular inspiral built directly on
// a uniform radial grid, in place of thousands of orbits of time integration.
// The circular solution is improved by alternating corrections of the radial
// and the angular momentum; time and phase follow by quadrature along r.
#include <gsl/gsl_math.h>

#include <cstdio>
#include <limits>
#include <new>

#include "QuorvelinS.h"

namespace {

constexpr double PA_DR = 0.1;  // grid spacing (M), inwards
constexpr double PA_RMIN_TIDAL = 14.;
constexpr int PA_MIN_SIZE = 5;  // the five-point derivative needs five points

[[noreturn]] void pa_failure(const char *what, double r) {
  char msg[256];
  std::snprintf(msg, sizeof msg, "eob_dyn_Npostadiabatic: %s at r = %.17g", what, r);
  errorexit(__FILE__, __LINE__, msg);
}

[[noreturn]] void pa_failure(const char *problem, const char *what, double r) {
  char msg[256];
  std::snprintf(msg, sizeof msg, "%s %s", problem, what);
  pa_failure(msg, r);
}

// A square root whose argument must not be negative: a negative radicand
// means the grid left the region where the construction holds.
inline double pa_sqrt(double x, const char *what, double r) {
  if (x < 0.) pa_failure("negative radicand of", what, r);
  if (std::isnan(x)) pa_failure("non-finite radicand of", what, r);
  return sqrt(x);
}

inline void pa_check(double x, const char *what, double r) {
  if (!std::isfinite(x)) pa_failure("non-finite", what, r);
}

// Per-grid-point quantities kept between the passes.
struct PAWork {
  std::vector<double> A, dA, B, sqrtAbyB, rc, drc_dr, uc2, duc_dr, dAuc2_dr;
  std::vector<double> dG_dr, dG_dprstar, dG_dprstarbyprstar, G0, dG_dr0;
  std::vector<double> E, Heff, Heff_orb;
  std::vector<double> dpphi_dr, dprstar_dr, dphi_dr, dt_dr;
  // The spin-orbit entries of the Hamiltonian at the prstar of the last
  // spin-orbit evaluation (ggm_prstar): the next Hamiltonians at this point
  // are taken at that prstar.
  std::vector<HamGGM> ham_ggm;
  std::vector<double> ggm_prstar;

  explicit PAWork(size_t n) {
    for (std::vector<double> *v : {&A,          &dA,      &B,        &sqrtAbyB, &rc,         &drc_dr,
                                   &uc2,        &duc_dr,  &dAuc2_dr, &dG_dr,    &dG_dprstar, &dG_dprstarbyprstar,
                                   &G0,         &dG_dr0,  &E,        &Heff,     &Heff_orb,   &dpphi_dr,
                                   &dprstar_dr, &dphi_dr, &dt_dr})
      v->assign(n, 0.);
    ham_ggm.assign(n, HamGGM{});
    ggm_prstar.assign(n, std::numeric_limits<double>::quiet_NaN());  // none yet: prstar is always finite
  }
};

// The Hamiltonian and the derivatives the passes need at one grid point.
struct PAHam {
  double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
};

}  // namespace

// Discriminant b^2 - 4ac of the squared circular condition a j^4 + b j^2 + c = 0,
// with a = dAuc2_dr^2 - 4 A uc2 dG_dr^2, b = 2 dA dAuc2_dr - 4 A dG_dr^2,
// c = dA^2, in its factored form: expanded, it cancels to rounding noise as
// the spin-orbit coupling dG_dr vanishes, and that noise reaches j^2.
double eob_dyn_pa_circ_discriminant(double A, double dA, double uc2, double dAuc2_dr, double dG_dr) {
  const double dG_dr2 = dG_dr * dG_dr;
  return 16. * A * dG_dr2 * (A * dG_dr2 - dA * dAuc2_dr + uc2 * dA * dA);
}

QV_KERNEL int eob_dyn_Npostadiabatic(Dynamics *dyn, const double r0) {
  const int N = EOBPars->postadiabatic_dynamics_N;
  const int size = dyn->size;
  const double rmin = (EOBPars->use_tidal != TIDES_OFF) ? PA_RMIN_TIDAL : EOBPars->postadiabatic_dynamics_rmin;

  // The grid must run inwards from r0 and be long enough for the
  // derivatives and the quadrature; dt/dr exists only after a correction.
  if (N < 1) errorexit(__FILE__, __LINE__, "eob_dyn_Npostadiabatic: postadiabatic_dynamics_N must be at least 1");
  if (!(r0 > rmin)) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "eob_dyn_Npostadiabatic: initial radius r0 = %.17g not above the inner end %.17g",
                  r0, rmin);
    errorexit(__FILE__, __LINE__, msg);
  }
  if (size < PA_MIN_SIZE) pa_failure("grid of fewer than 5 points", r0);
  if (static_cast<int>(dyn->time.size()) < size)
    errorexit(__FILE__, __LINE__, "eob_dyn_Npostadiabatic: dynamics series shorter than the grid");
  for (int v = EOB_RAD; v <= EOB_OMGORB; v++)
    if (static_cast<int>(dyn->data[v].size()) < size)
      errorexit(__FILE__, __LINE__, "eob_dyn_Npostadiabatic: dynamics series shorter than the grid");

  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double S = dyn->S, Sstar = dyn->Sstar;
  const double chi1 = dyn->chi1, chi2 = dyn->chi2;
  const double X1 = dyn->X1, X2 = dyn->X2;
  const double c3 = dyn->cN3LO;
  const double aK2 = dyn->aK2;
  const int use_spins = dyn->use_spins;

  double *rad = dyn->data[EOB_RAD].data();
  double *phi = dyn->data[EOB_PHI].data();
  double *pphi = dyn->data[EOB_PPHI].data();
  double *Omg = dyn->data[EOB_MOMG].data();
  double *ddotr = dyn->data[EOB_DDOTR].data();
  double *prstar = dyn->data[EOB_PRSTAR].data();
  double *Omg_orb = dyn->data[EOB_OMGORB].data();

  std::unique_ptr<PAWork> work;
  try {
    work = std::make_unique<PAWork>(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "eob_dyn_Npostadiabatic: out of memory for the work arrays");
  }
  PAWork &w = *work;

  double ggm[26];

  // Hamiltonian at grid point i; without spins Heff_orb = Heff and the
  // second prstar-derivative at fixed r is formed here.
  auto hamiltonian = [&](int i, double pphi_i, double prstar_i) {
    PAHam h;
    const double r = rad[i];
    if (use_spins && same_bits(w.ggm_prstar[i], prstar_i)) {
      eob_ham_s_with_ggm(w.ham_ggm[i], nu, w.rc[i], w.drc_dr[i], pphi_i, prstar_i, S, Sstar, w.A[i], w.dA[i], &h.H,
                         &h.Heff, &h.Heff_orb, &h.dHeff_dr, &h.dHeff_dprstar, &h.dHeff_dpphi, &h.d2Heff_dprstar20);
    } else if (use_spins) {
      eob_ham_s(nu, r, w.rc[i], w.drc_dr[i], pphi_i, prstar_i, S, Sstar, chi1, chi2, X1, X2, aK2, c3, w.A[i], w.dA[i],
                &h.H, &h.Heff, &h.Heff_orb, &h.dHeff_dr, &h.dHeff_dprstar, &h.dHeff_dpphi, &h.d2Heff_dprstar20);
    } else {
      eob_ham(nu, r, pphi_i, prstar_i, w.A[i], w.dA[i], &h.H, &h.Heff, &h.dHeff_dr, &h.dHeff_dprstar, &h.dHeff_dpphi);
      h.Heff_orb = h.Heff;
      h.d2Heff_dprstar20 = (1. + 2. * z3 * w.A[i] * prstar_i * prstar_i / (r * r)) / h.Heff;
    }
    return h;
  };

  // Spin-orbit couplings at the given prstar (pph does not enter them).
  auto spin_orbit = [&](int i, double prstar_i) {
    eob_dyn_s_GS_first(rad[i], w.rc[i], w.drc_dr[i], prstar_i, nu, c3, ggm);
    const double dGS_dprstar = ggm[4], dGSs_dprstar = ggm[5];
    const double dGS_dr = ggm[6], dGSs_dr = ggm[7];
    const double dGS_dprstarbyprstar = ggm[10], dGSs_dprstarbyprstar = ggm[11];
    w.dG_dr[i] = S * dGS_dr + Sstar * dGSs_dr;
    w.dG_dprstar[i] = S * dGS_dprstar + Sstar * dGSs_dprstar;
    w.dG_dprstarbyprstar[i] = S * dGS_dprstarbyprstar + Sstar * dGSs_dprstarbyprstar;
    w.ham_ggm[i] = eob_ham_s_ggm(ggm);
    w.ggm_prstar[i] = prstar_i;
  };

  // 1. Adiabatic pass: the circular orbit at every grid point.
  for (int i = 0; i < size; i++) {
    const double r = r0 - i * PA_DR;
    rad[i] = r;

    double A, B, dA, d2A, dB, d2B;
    if (use_spins) {
      eob_metric_s_first(r, dyn, &A, &B, &dA);
      double d2rc_dr2;
      eob_dyn_s_get_rc(r, nu, dyn->a1, dyn->a2, aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,
                       dyn->C_Hex2, dyn->use_tidal, &w.rc[i], &w.drc_dr[i], &d2rc_dr2);
      spin_orbit(i, 0.);
      w.G0[i] = S * ggm[2] + Sstar * ggm[3];
      w.dG_dr0[i] = w.dG_dr[i];
    } else {
      eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      w.rc[i] = r;
      w.drc_dr[i] = 1.;
      w.dG_dr[i] = w.dG_dprstar[i] = w.dG_dprstarbyprstar[i] = 0.;
      w.G0[i] = w.dG_dr0[i] = 0.;
    }
    w.A[i] = A;
    w.B[i] = B;
    w.dA[i] = dA;
    w.sqrtAbyB[i] = pa_sqrt(A / B, "A/B", r);

    const double uc = 1. / w.rc[i];
    w.uc2[i] = uc * uc;
    w.duc_dr[i] = -w.uc2[i] * w.drc_dr[i];
    w.dAuc2_dr[i] = (dA - 2. * A * uc * w.drc_dr[i]) * w.uc2[i];

    double j2;
    if (use_spins) {
      const double dG_dr = w.dG_dr[i];
      const double a = w.dAuc2_dr[i] * w.dAuc2_dr[i] - 4. * A * w.uc2[i] * dG_dr * dG_dr;
      const double b = 2. * dA * w.dAuc2_dr[i] - 4. * A * dG_dr * dG_dr;
      const double Delta = eob_dyn_pa_circ_discriminant(A, dA, w.uc2[i], w.dAuc2_dr[i], dG_dr);
      if (Delta < 0.)
        j2 = -b / (2. * a);
      else if (dG_dr > 0.)
        j2 = (-b + sqrt(Delta)) / (2. * a);
      else
        j2 = (-b - sqrt(Delta)) / (2. * a);
    } else {
      j2 = -dA / w.dAuc2_dr[i];
    }
    pphi[i] = pa_sqrt(j2, "pphi^2", r);
    prstar[i] = 0.;
    w.dprstar_dr[i] = 0.;

    const PAHam h = hamiltonian(i, pphi[i], 0.);
    const double E = nu * h.H;
    w.E[i] = E;
    w.Heff[i] = h.Heff;
    w.Heff_orb[i] = h.Heff_orb;
    Omg[i] = h.dHeff_dpphi / E;
    ddotr[i] = -(A / B) * h.dHeff_dr * h.d2Heff_dprstar20;
    Omg_orb[i] = pphi[i] * A * w.uc2[i] / (E * h.Heff_orb);

    pa_check(pphi[i], "pphi", r);
    pa_check(Omg[i], "Omega", r);
    pa_check(ddotr[i], "ddotr", r);
    pa_check(Omg_orb[i], "Omega_orb", r);
  }

  // 2. Radial derivative of the adiabatic angular momentum.
  D0(pphi, -PA_DR, size, w.dpphi_dr.data());

  // 3. Corrections: odd passes the radial momentum, even passes the angular one.
  for (int n = 1; n <= N; n++) {
    const bool prstar_pass = (n % 2 == 1);

    for (int i = 0; i < size; i++) {
      const double r = rad[i];
      const double A = w.A[i], dA = w.dA[i];
      const double uc2 = w.uc2[i];
      double pphi_i = pphi[i];
      double prstar_i = prstar[i];

      if (prstar_pass) {
        const double Heff_orb_f = pa_sqrt(A * (1. + pphi_i * pphi_i * uc2), "Heff_orb", r);

        // Kepler-like radius that defines the tangential velocity in the flux.
        double r_omega;
        if (use_spins) {
          const double rc = w.rc[i];
          const double E_f = pa_sqrt(1. + 2. * nu * (w.G0[i] * pphi_i + Heff_orb_f - 1.), "E", r);
          const double psi = fabs(
              (w.duc_dr[i] + w.dG_dr0[i] * rc * pa_sqrt(A / (pphi_i * pphi_i) + uc2 * A, "psi", r) / A) / (-0.5 * dA));
          const double rc3 = rc * rc * rc;
          r_omega = pow((1. / pa_sqrt(rc3 * psi, "psi", r) + w.G0[i]) / E_f, -2. / 3.);
        } else {
          r_omega = r * pow(2. * (1. + 2. * nu * (Heff_orb_f - 1.)) / (r * r * dA), 1. / 3.);
        }

        const double v_phi = Omg[i] * r_omega;
        const double x = v_phi * v_phi;
        const double jhat = pphi_i / (r_omega * v_phi);
        const double Fphi =
            use_spins ? eob_flx_Flux_s(x, Omg[i], r_omega, w.E[i], w.Heff[i], jhat, r, prstar_i, ddotr[i], dyn)
                      : eob_flx_Flux(x, Omg[i], r_omega, w.E[i], w.Heff[i], jhat, r, prstar_i, ddotr[i], dyn);

        // Radial velocity per unit prstar, at the current prstar.
        const double dr_dtbyprstar =
            ((1. + 2. * z3 * A * uc2 * prstar_i * prstar_i) / w.Heff_orb[i] + pphi_i * w.dG_dprstarbyprstar[i]) *
            w.sqrtAbyB[i] / w.E[i];
        prstar_i = Fphi / (w.dpphi_dr[i] * dr_dtbyprstar);
        pa_check(prstar_i, "prstar", r);

        if (use_spins) spin_orbit(i, prstar_i);
      } else {
        // (dprstar/dr) dHeff/dprstar = -dHeff/dr, times 2 Heff_orb: quadratic in pphi.
        const double prstar2 = prstar_i * prstar_i;
        const double a = w.dAuc2_dr[i];
        const double b = 2. * w.Heff_orb[i] * (w.dG_dr[i] + w.dG_dprstar[i] * w.dprstar_dr[i]);
        const double c = 2. * prstar_i * w.dprstar_dr[i] * (1. + 2. * z3 * A * uc2 * prstar2) + dA +
                         z3 * prstar2 * prstar2 * w.dAuc2_dr[i];
        pphi_i = (-b - pa_sqrt(b * b - 4. * a * c, "the pphi discriminant", r)) / (2. * a);
      }

      const PAHam h = hamiltonian(i, pphi_i, prstar_i);
      const double E = nu * h.H;
      w.E[i] = E;
      w.Heff[i] = h.Heff;
      w.Heff_orb[i] = h.Heff_orb;
      w.dt_dr[i] = E / (w.sqrtAbyB[i] * h.dHeff_dprstar);
      const double Omega = h.dHeff_dpphi / E;
      w.dphi_dr[i] = w.dt_dr[i] * Omega;

      pphi[i] = pphi_i;
      prstar[i] = prstar_i;
      Omg[i] = Omega;
      ddotr[i] = -(A / w.B[i]) * h.dHeff_dr * h.d2Heff_dprstar20;
      Omg_orb[i] = pphi_i * A * uc2 / (E * h.Heff_orb);

      pa_check(pphi[i], "pphi", r);
      pa_check(Omg[i], "Omega", r);
      pa_check(ddotr[i], "ddotr", r);
      pa_check(Omg_orb[i], "Omega_orb", r);
      pa_check(w.dt_dr[i], "dt/dr", r);
      pa_check(w.dphi_dr[i], "dphi/dr", r);
    }

    if (prstar_pass)
      D0(prstar, -PA_DR, size, w.dprstar_dr.data());
    else
      D0(pphi, -PA_DR, size, w.dpphi_dr.data());
  }

  // 4. Time and phase along the grid, both 0 at r0.
  double *time = dyn->time.data();
  cumint3(w.dt_dr.data(), rad, size, time);
  cumint3(w.dphi_dr.data(), rad, size, phi);
  for (int i = 0; i < size; i++) {
    pa_check(time[i], "time", rad[i]);
    pa_check(phi[i], "phi", rad[i]);
  }

  const int last = size - 1;
  dyn->t = time[last];
  dyn->r = rad[last];
  dyn->pphi = pphi[last];
  dyn->prstar = prstar[last];
  dyn->Omg = Omg[last];
  dyn->ddotr = ddotr[last];
  dyn->Omg_orb = Omg_orb[last];

  return 0;
}

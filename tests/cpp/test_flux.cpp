// Quasi-circular flux: Newtonian mode fluxes, horizon fluxes and the
// factorized sum with its options.
#include <gtest/gtest.h>

#include <cmath>

#include "QuorvelinS.h"

namespace {

int parity(int k) { return (LINDEX[k] + MINDEX[k]) % 2; }

struct Variant {
  int use_flm;
  eob_wav_flm_fn flm;
  eob_wav_flm_s_fn flm_s;
};
const Variant variants[] = {{USEFLM_SSLO, eob_wav_flm_v1, eob_wav_flm_s_SSLO},
                            {USEFLM_SSNLO, eob_wav_flm_v1, eob_wav_flm_s_SSNLO},
                            {USEFLM_HM, eob_wav_flm_HM, eob_wav_flm_s_HM}};

// Circular test-mass-like orbit at radius r: the arguments the flux takes.
struct Orbit {
  double x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr;
};
Orbit circular(double r, double nu) {
  Orbit o;
  const double u = 1. / r;
  o.r = o.r_omega = r;
  o.Omega = pow(r, -1.5);
  o.x = (o.r_omega * o.Omega) * (o.r_omega * o.Omega);
  o.Heff = (1. - 2. * u) / sqrt(1. - 3. * u);
  o.jhat = 1. / sqrt(1. - 3. * u);
  o.E = sqrt(1. + 2. * nu * (o.Heff - 1.));
  o.prstar = -0.01;
  o.ddotr = -2e-4;
  return o;
}

class Flux : public ::testing::Test {
 protected:
  void SetUp() override {
    pars = EOBParameters{};
    pars.nqc_coefs_flx = NQC_FLX_NONE;
    pars.nqc_coefs_hlm = NQC_HLM_NONE;
    EOBPars = &pars;
    flx = NQCcoefs{};
    hlmc = NQCcoefs{};
    flx.maxk = hlmc.maxk = -1;
    nqc.flx = &flx;
    nqc.hlm = &hlmc;
    NQC = &nqc;
    set_nu(0.2);
    use(variants[0]);
  }
  void TearDown() override {
    EOBPars = nullptr;
    NQC = nullptr;
  }
  void set_nu(double nu) {
    dyn = Dynamics{};
    dyn.nu = nu;
    dyn.X1 = 0.5 * (1. + sqrt(1. - 4. * nu));
    dyn.X2 = 1. - dyn.X1;
    dyn.C_Q1 = dyn.C_Q2 = 1.;
  }
  // A binary with the spinning dynamics when rc is given (the slot it sets),
  // black-hole multipole constants and a fixed c3; fresh coefficient caches.
  void set_spinning(double nu, double chi1, double chi2, eob_dyn_s_get_rc_fn rc) {
    set_nu(nu);
    dyn.use_spins = rc != nullptr;
    eob_dyn_s_get_rc = rc;
    dyn.chi1 = chi1;
    dyn.chi2 = chi2;
    dyn.a1 = dyn.X1 * chi1;
    dyn.a2 = dyn.X2 * chi2;
    dyn.aK2 = (dyn.a1 + dyn.a2) * (dyn.a1 + dyn.a2);
    dyn.S = dyn.X1 * dyn.X1 * chi1 + dyn.X2 * dyn.X2 * chi2;
    dyn.Sstar = dyn.X2 * dyn.a1 + dyn.X1 * dyn.a2;
    dyn.C_Oct1 = dyn.C_Oct2 = dyn.C_Hex1 = dyn.C_Hex2 = 1.;
    dyn.cN3LO = 40.;
    for (int &f : pars.firstcall) f = 1;
  }
  // A fresh run: the amplitude caches take the current nu.
  void use(const Variant &v) {
    pars.use_flm = v.use_flm;
    eob_wav_flm = v.flm;
    eob_wav_flm_s = v.flm_s;
    for (int &f : pars.firstcall) f = 1;
  }
  double flux(const Orbit &o) {
    return eob_flx_Flux_s(o.x, o.Omega, o.r_omega, o.E, o.Heff, o.jhat, o.r, o.prstar, o.ddotr, &dyn);
  }
  // F_phi / (-32/5 nu r_omega^4 Omega^5)
  double hatf(const Orbit &o) { return flux(o) / (-6.4 * dyn.nu * pow(o.r_omega, 4) * pow(o.Omega, 5)); }

  EOBParameters pars;
  NQCcoefs flx, hlmc;
  NQCdata nqc;
  Dynamics dyn;
};

}  // namespace

TEST(FluxPieces, NewtonianFluxIsTheSquaredNewtonianMultipoleTimesFrequencySquared) {
  // F_lm = (m Omega)^2 |h_lm|^2/(8 pi) on a Keplerian orbit, x = Omega^(2/3).
  for (double nu : {0.05, 0.2, 0.25}) {
    const double x = 0.07, Omega = pow(x, 1.5), r = sqrt(x) / Omega;
    double N[KMAX];
    Waveform_lm_t h;
    eob_flx_FlmNewt(x, nu, N);
    eob_wav_hlmNewt_v1(r, Omega, 0., nu, &h);
    for (int k = 0; k < KMAX; k++) {
      const double m = MINDEX[k];
      const double expected = m * m * Omega * Omega * h.ampli[k] * h.ampli[k] / (8. * M_PI);
      EXPECT_NEAR(N[k], expected, 1e-12 * expected + 1e-300) << "nu=" << nu << " k=" << k;
    }
    EXPECT_DOUBLE_EQ(N[1], 6.4 * pow(x, 5));
  }
}

TEST(FluxPieces, HorizonFluxesAgreeAtLeadingOrderWithoutSpins) {
  // Both give (1 - 4 nu + 2 nu^2) x^4 = (X1^4 + X2^4) x^4 at small x.
  for (double nu : {0.01, 0.1, 0.25}) {
    const double X1 = 0.5 * (1. + sqrt(1. - 4. * nu)), X2 = 1. - X1, x = 1e-5;
    const double lo = (1. - 4. * nu + 2. * nu * nu) * pow(x, 4);
    EXPECT_NEAR(eob_flx_HorizonFlux(x, 1., 1., nu) / lo, 1., 1e-3);
    EXPECT_NEAR(eob_flx_HorizonFlux_s(x, 0.7, 0.3, nu, X1, X2, 0., 0.) / lo, 1., 1e-12);
  }
  // Spinning horizons absorb less, and give energy back for large aligned spins.
  const double X1 = 0.6, X2 = 0.4, x = 0.01;
  EXPECT_LT(eob_flx_HorizonFlux_s(x, 1., 1., 0.24, X1, X2, 0.9, 0.9), 0.);
}

TEST_F(Flux, SumRunsDownwardOverTheFactorizedModes) {
  // The flux rebuilt from its public pieces in the same order, bitwise.
  const Orbit o = circular(8., dyn.nu);
  dyn.use_spins = 0;
  use(variants[0]);
  double N[KMAX], T[KMAX], rho[KMAX], f[KMAX];
  eob_flx_FlmNewt(o.x, dyn.nu, N);
  eob_flx_Tlm(o.E * o.Omega, T);
  eob_wav_flm(o.x, dyn.nu, rho, f);
  double sum = 0.;
  for (int k = KMAX - 1; k >= 0; k--) {
    const double M = (parity(k) ? o.jhat : o.Heff) * T[k] * f[k] * 1.;
    sum += N[k] * (M * M);
  }
  const double expected_hatf = sum / N[1] + eob_flx_HorizonFlux(o.x, o.Heff, o.jhat, dyn.nu);
  const double r2 = o.r_omega * o.r_omega, W2 = o.Omega * o.Omega;
  EXPECT_EQ(flux(o), -6.4 * dyn.nu * (r2 * r2) * (W2 * W2 * o.Omega) * expected_hatf);
  EXPECT_EQ(eob_flx_Flux(o.x, o.Omega, o.r_omega, o.E, o.Heff, o.jhat, o.r, o.prstar, o.ddotr, &dyn), flux(o));
}

TEST_F(Flux, SpinsOnAndOffAgreeAtZeroSpinExceptForTheHorizonTerm) {
  for (double nu : {0.1, 0.2222222222222222, 0.25}) {
    for (const Variant &v : variants) {
      set_nu(nu);
      const Orbit o = circular(7., nu);
      const double norm = -6.4 * nu * pow(o.r_omega, 4) * pow(o.Omega, 5);
      use(v);
      dyn.use_spins = 0;
      const double off = flux(o) - norm * eob_flx_HorizonFlux(o.x, o.Heff, o.jhat, nu);
      use(v);
      dyn.use_spins = 1;
      const double on = flux(o) - norm * eob_flx_HorizonFlux_s(o.x, o.Heff, o.jhat, nu, dyn.X1, dyn.X2, 0., 0.);
      EXPECT_NEAR(on / off, 1., 1e-13) << "nu=" << nu << " use_flm=" << v.use_flm;
    }
  }
}

TEST_F(Flux, TidesAddNoHorizonFlux) {
  for (int spins : {0, 1}) {
    const Orbit o = circular(9., dyn.nu);
    const double norm = -6.4 * dyn.nu * pow(o.r_omega, 4) * pow(o.Omega, 5);
    use(variants[1]);
    dyn.use_spins = spins;
    dyn.chi1 = dyn.a1 = 0.;
    dyn.use_tidal = 0;
    const double bbh = flux(o);
    const double horizon = spins ? eob_flx_HorizonFlux_s(o.x, o.Heff, o.jhat, dyn.nu, dyn.X1, dyn.X2, 0., 0.)
                                 : eob_flx_HorizonFlux(o.x, o.Heff, o.jhat, dyn.nu);
    // Deformable bodies with vanishing tidal coefficients: the point-mass
    // flux without the horizon term.
    use(variants[1]);
    dyn.use_tidal = 1;
    dyn.khatA2 = dyn.khatB2 = 0.;
    EXPECT_NEAR(flux(o) / (bbh - norm * horizon), 1., 1e-13) << "spins=" << spins;
    // Tidal coefficients raise the flux.
    use(variants[1]);
    dyn.khatA2 = dyn.khatB2 = 100.;
    EXPECT_LT(flux(o), bbh);
  }
}

TEST_F(Flux, NQCFactorScalesOnlyTheQuadrupole) {
  const Orbit o = circular(5., dyn.nu);
  use(variants[0]);
  const double h0 = hatf(o);
  flx.activemode[0] = flx.activemode[1] = 1;
  flx.maxk = 1;
  flx.a1[1] = 0.4, flx.a2[1] = 1.3, flx.b1[1] = 0.7;
  flx.a1[0] = 9., flx.b1[0] = 9.;  // (2,1) coefficients do not enter the flux
  use(variants[0]);
  EXPECT_EQ(hatf(o), h0);  // "none": no factor
  pars.nqc_coefs_flx = NQC_FLX_NRFIT_NOSPIN_201602;
  Waveform_lm_t hq;
  eob_wav_hlmNQC(dyn.nu, o.r, o.prstar, o.Omega, o.ddotr, &flx, &hq);
  ASSERT_NE(hq.ampli[1], 1.);
  double N[KMAX], T[KMAX], rho[KMAX], f[KMAX];
  eob_flx_FlmNewt(o.x, dyn.nu, N);
  eob_flx_Tlm(o.E * o.Omega, T);
  use(variants[0]);
  eob_wav_flm(o.x, dyn.nu, rho, f);
  const double M22 = o.Heff * T[1] * f[1];
  use(variants[0]);
  EXPECT_NEAR(hatf(o) - h0, M22 * M22 * (hq.ampli[1] * hq.ampli[1] - 1.), 1e-12);
}

TEST_F(Flux, TestMassLimitApproachesThePostNewtonianFlux) {
  // nu -> 0: F/F_Newt = 1 - (1247/336) x + 4 pi x^(3/2) - (44711/9072) x^2 + ...
  for (const Variant &v : variants) {
    for (int spins : {0, 1}) {
      set_nu(1e-9);
      dyn.use_spins = spins;
      for (double x : {1e-3, 1e-4, 1e-5}) {
        use(v);
        const Orbit o = circular(1. / x, dyn.nu);
        const double g = (hatf(o) - 1.) / o.x - 4. * M_PI * sqrt(o.x);
        EXPECT_NEAR(g, -1247. / 336., 8. * o.x) << "use_flm=" << v.use_flm << " spins=" << spins << " x=" << x;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Eccentric radiation reaction
// ---------------------------------------------------------------------------

TEST(EccentricFluxPieces, NewtonianPrefactorIsTheKeplerianAngularMomentumFlux) {
  // On a Newtonian orbit (r'' = r Omega^2 - 1/r^2, Omega' = -2 r' Omega/r) the
  // prefactor turns the circular formula into the leading-order flux
  // dJ/dt = -(8/5) nu (Omega/r) (2 v^2 - 3 r'^2 + 2/r).
  struct State {
    double r, rdot, Omega;
  } states[] = {{12., 0.13, 0.021}, {25., -0.08, 0.004}, {7., 0.0, 0.06}, {40., 0.2, 0.0011}};
  for (const State &s : states) {
    const double r = s.r, rd = s.rdot, O = s.Omega;
    const double r2 = r * O * O - 1. / (r * r);
    const double Od = -2. * rd * O / r;
    const double r3 = rd * O * O + 2. * r * O * Od + 2. * rd / (r * r * r);
    const double O2 = -2. * (r2 * O / r + rd * Od / r - rd * rd * O / (r * r));
    const double v2 = rd * rd + r * r * O * O;
    const double J = -1.6 * (O / r) * (2. * v2 - 3. * rd * rd + 2. / r);
    const double circular = -6.4 * pow(r, 4) * pow(O, 5);
    EXPECT_NEAR(Fphi_NewtPref(r, O, rd, r2, r3, Od, O2), J / circular, 1e-12 * fabs(J / circular)) << "r=" << r;
  }
  EXPECT_EQ(Fphi_NewtPref(9., 0.03, 0., 0., 0., 0., 0.), 1.);
}

TEST(EccentricFluxPieces, RadialForceIsOddInTheRadialMomentumAndIgnoresTheAngularMomentum) {
  Dynamics dyn{};
  for (double nu : {0.1, 0.25}) {
    dyn.nu = nu;
    for (double r : {4., 10., 80.}) {
      const double F = eob_flx_Fr_ecc_BD(r, 0.07, 3., &dyn);
      EXPECT_EQ(eob_flx_Fr_ecc_BD(r, -0.07, 3., &dyn), -F);
      EXPECT_EQ(eob_flx_Fr_ecc_BD(r, 0.07, 9., &dyn), F);
      EXPECT_EQ(eob_flx_Fr_ecc_BD(r, 0., 3., &dyn), 0.);
      EXPECT_GT(F, 0.);
    }
    // Leading order far out: (32/3) nu prstar / r^4.
    const double r = 1e4;
    EXPECT_NEAR(eob_flx_Fr_ecc_BD(r, 0.01, 0., &dyn) / (32. / 3. * nu * 0.01 / pow(r, 4)), 1., 1e-3);
  }
}

namespace {

// The state's conservative rates from the Hamiltonians, and a fourth-order
// Runge-Kutta integration of Hamilton's equations with constant forces: the
// reference for the time derivatives the eccentric flux leaves in the record.
struct ConstantForceOrbit {
  Dynamics *dyn;
  double Fphi, Fr;

  // (rdot, Omega, prstardot) at (r, prstar, pphi).
  void rates(const double *y, double *d) const {
    const double r = y[0], p = y[1], j = y[2];
    double A, B, dA, d2A, dB, d2B, H, Heff, Hr, Hp, Hj;
    if (dyn->use_spins) {
      double rc, drc, d2rc, Horb;
      eob_dyn_s_get_rc(r, dyn->nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2,
                       dyn->C_Hex1, dyn->C_Hex2, dyn->use_tidal, &rc, &drc, &d2rc);
      eob_metric_s(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_ham_s(dyn->nu, r, rc, drc, j, p, dyn->S, dyn->Sstar, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2, dyn->aK2,
                dyn->cN3LO, A, dA, &H, &Heff, &Horb, &Hr, &Hp, &Hj, nullptr);
    } else {
      eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_ham(dyn->nu, r, j, p, A, dA, &H, &Heff, &Hr, &Hp, &Hj);
    }
    const double E = dyn->nu * H, s = sqrt(A / B);
    d[0] = s * Hp / E;
    d[1] = Hj / E;
    d[2] = s * (Fr - Hr / E);
  }
  // State after time t (either sign) from y0.
  void evolve(const double *y0, double t, double *y) const {
    const int n = 200;
    const double h = t / n;
    for (int i = 0; i < 3; i++) y[i] = y0[i];
    auto f = [&](const double *s, double *k) {
      double d[3];
      rates(s, d);
      k[0] = d[0];
      k[1] = d[2];
      k[2] = Fphi;
    };
    for (int step = 0; step < n; step++) {
      double k1[3], k2[3], k3[3], k4[3], s[3];
      f(y, k1);
      for (int i = 0; i < 3; i++) s[i] = y[i] + 0.5 * h * k1[i];
      f(s, k2);
      for (int i = 0; i < 3; i++) s[i] = y[i] + 0.5 * h * k2[i];
      f(s, k3);
      for (int i = 0; i < 3; i++) s[i] = y[i] + h * k3[i];
      f(s, k4);
      for (int i = 0; i < 3; i++) y[i] += h / 6. * (k1[i] + 2. * k2[i] + 2. * k3[i] + k4[i]);
    }
  }
  // r'', r''', Omega', Omega'' by seven-point differences of r(t), Omega(t).
  void derivatives(const double *y0, double h, double *r2, double *r3, double *O1, double *O2) const {
    double r[7], O[7];
    for (int i = 0; i < 7; i++) {
      double y[3], d[3];
      evolve(y0, (i - 3) * h, y);
      rates(y, d);
      r[i] = y[0];
      O[i] = d[1];
    }
    const double h2 = h * h, h3 = h2 * h;
    *r2 = (2. * r[0] - 27. * r[1] + 270. * r[2] - 490. * r[3] + 270. * r[4] - 27. * r[5] + 2. * r[6]) / (180. * h2);
    *r3 = (r[0] - 8. * r[1] + 13. * r[2] - 13. * r[4] + 8. * r[5] - r[6]) / (8. * h3);
    *O1 = (-O[0] + 9. * O[1] - 45. * O[2] + 45. * O[4] - 9. * O[5] + O[6]) / (60. * h);
    *O2 = (2. * O[0] - 27. * O[1] + 270. * O[2] - 490. * O[3] + 270. * O[4] - 27. * O[5] + 2. * O[6]) / (180. * h2);
  }
};

}  // namespace

TEST_F(Flux, EccentricTimeDerivativesAreThoseOfTheEquationsWithConstantForces) {
  struct Case {
    double nu, chi1, chi2;
    eob_dyn_s_get_rc_fn rc;
    double r, prstar, pphi, Fphi, Fr;
  } cases[] = {
      {0.25, 0., 0., nullptr, 9., 0., 3.9, -4e-3, 2e-3},  // apastron-like: no radial velocity
      {0.2, 0., 0., nullptr, 14., 0., 4.1, -1e-3, 0.},
      {0.2, 0.5, -0.3, eob_dyn_s_get_rc_NLO, 11., -0.12, 3.7, -3e-3, 1e-3},
      {0.16, -0.4, 0.7, eob_dyn_s_get_rc_LO, 7., 0.2, 3.2, -2e-3, -1e-3},
      {0.25, 0., 0., eob_dyn_s_get_rc_NOSPIN, 8., -0.15, 3.6, -5e-3, 3e-3},  // spinning path, no spins
      // Without an azimuthal force both passes agree, whatever the prefactor.
      {0.25, 0., 0., nullptr, 8., -0.15, 3.6, 0., 3e-3},
  };
  pars.a6c = 30.;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nu=" << c.nu << " chi1=" << c.chi1 << " r=" << c.r << " prstar=" << c.prstar);
    set_spinning(c.nu, c.chi1, c.chi2, c.rc);

    ConstantForceOrbit orbit{&dyn, c.Fphi, c.Fr};
    const double y0[3] = {c.r, c.prstar, c.pphi};
    double d0[3];
    orbit.rates(y0, d0);
    const double rdot = d0[0], Omega = d0[1];

    dyn.r4dot = dyn.r5dot = dyn.Omega3dot = dyn.Omega4dot = 7.;
    const double P = eob_flx_Fphi_ecc(c.r, c.prstar, c.pphi, Omega, rdot, c.Fphi, c.Fr, &dyn);
    EXPECT_EQ(dyn.rdot, rdot);
    EXPECT_EQ(dyn.r4dot, 0.);
    EXPECT_EQ(dyn.r5dot, 0.);
    EXPECT_EQ(dyn.Omega3dot, 0.);
    EXPECT_EQ(dyn.Omega4dot, 0.);
    EXPECT_EQ(P, Fphi_NewtPref(c.r, Omega, rdot, dyn.r2dot, dyn.r3dot, dyn.Omegadot, dyn.Omega2dot));

    // The record holds the second pass: the derivatives with the azimuthal
    // force scaled by the prefactor of the first.
    const double h = 0.5;
    double r2, r3, O1, O2;
    orbit.derivatives(y0, h, &r2, &r3, &O1, &O2);
    orbit.Fphi = c.Fphi * Fphi_NewtPref(c.r, Omega, rdot, r2, r3, O1, O2);
    orbit.derivatives(y0, h, &r2, &r3, &O1, &O2);
    // Differences of r(t) over few steps: a third derivative to about 1e-6.
    const double tol = 1e-7, tol3 = 2e-6;
    EXPECT_NEAR(dyn.r2dot, r2, tol * fabs(r2));
    EXPECT_NEAR(dyn.Omegadot, O1, tol * fabs(O1));
    EXPECT_NEAR(dyn.Omega2dot, O2, tol * fabs(O2));
    // The nonspinning metric's d2B/dr2 is 0 by definition, so there the
    // third derivative of r is exact only where rdot = 0.
    if (dyn.use_spins || c.prstar == 0.) {
      EXPECT_NEAR(dyn.r3dot, r3, tol3 * fabs(r3));
    } else {
      EXPECT_GT(fabs(dyn.r3dot - r3), 100. * tol3 * fabs(r3));
    }
  }
  eob_dyn_s_get_rc = nullptr;
}

TEST_F(Flux, EccentricTimeDerivativesAndPrefactorMatchAHighPrecisionEvaluation) {
  // References: the equations with constant forces differentiated
  // symbolically (sympy) and evaluated to 40 digits, on the metric, the
  // centrifugal radius and the gyro-gravitomagnetic functions of the model
  // at the state; the record holds the second pass.
  struct Case {
    double nu, chi1, chi2;
    eob_dyn_s_get_rc_fn rc;
    double r, prstar, pphi, Fphi, Fr;
    double r2dot, r3dot, Omegadot, Omega2dot, P;
  } cases[] = {
      {0.25, 0., 0., nullptr, 9., 0., 3.9, -4e-3, 2e-3, 0.0026457235551482651, -1.3401897895948188e-5,
       -2.3444313777076472e-5, -2.0197504565303336e-5, 0.72271058729441188},
      {0.2, 0., 0., nullptr, 8., -0.15, 3.6, -5e-3, 3e-3, 0.0027210519619773835, 4.01568756297609e-5,
       0.0010984033161709791, 1.4478221288512529e-5, 0.75280374517751617},
      {0.2, 0.5, -0.3, eob_dyn_s_get_rc_NLO, 11., -0.12, 3.7, -3e-3, 1e-3, 0.00064765194630607545,
       2.6890510151274438e-5, 0.00043802261976226764, 8.1139052854233697e-6, 0.87070405547488945},
      {0.16, -0.4, 0.7, eob_dyn_s_get_rc_LO, 7., 0.2, 3.2, -2e-3, -1e-3, -0.0017577552718967743,
       -9.323727509118958e-5, -0.0017149207595789532, 0.00010313642502810956, 1.2544652901943491},
  };
  pars.a6c = 30.;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nu=" << c.nu << " chi1=" << c.chi1 << " r=" << c.r << " prstar=" << c.prstar);
    set_spinning(c.nu, c.chi1, c.chi2, c.rc);

    double d0[3];
    const double y0[3] = {c.r, c.prstar, c.pphi};
    ConstantForceOrbit{&dyn, c.Fphi, c.Fr}.rates(y0, d0);
    const double P = eob_flx_Fphi_ecc(c.r, c.prstar, c.pphi, d0[1], d0[0], c.Fphi, c.Fr, &dyn);
    const double tol = 2e-14;
    EXPECT_NEAR(dyn.r2dot, c.r2dot, tol * fabs(c.r2dot));
    EXPECT_NEAR(dyn.r3dot, c.r3dot, tol * fabs(c.r3dot));
    EXPECT_NEAR(dyn.Omegadot, c.Omegadot, tol * fabs(c.Omegadot));
    EXPECT_NEAR(dyn.Omega2dot, c.Omega2dot, tol * fabs(c.Omega2dot));
    EXPECT_NEAR(P, c.P, tol * c.P);
  }
  eob_dyn_s_get_rc = nullptr;
}

TEST_F(Flux, EccentricFluxScalesOnlyTheQuadrupoleByTheNonCircularPrefactor) {
  for (int spins : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "spins=" << spins);
    set_nu(0.22);
    dyn.use_spins = spins;
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
    use(variants[spins ? 2 : 1]);
    pars.a6c = 30.;
    // An eccentric state: radial velocity and a frequency off the circular one.
    const double r = 10., prstar = -0.09, pphi = 3.9, rdot = -0.085, Omega = 0.034, E = 0.97, Heff = 0.88;
    const double r_omega = 10.2, x = (r_omega * Omega) * (r_omega * Omega), jhat = pphi / (r_omega * r_omega * Omega);
    double Fphi = 0., Fr = 0.;
    eob_flx_Flux_ecc(x, Omega, r_omega, E, Heff, jhat, r, prstar, pphi, rdot, 0., &Fphi, &Fr, &dyn);
    EXPECT_EQ(Fr, eob_flx_Fr_ecc_BD(r, prstar, pphi, &dyn));

    const double F0 = eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, prstar, 0., &dyn);
    Dynamics probe = dyn;
    const double P = eob_flx_Fphi_ecc(r, prstar, pphi, Omega, rdot, F0, Fr, &probe);
    ASSERT_GT(fabs(P - 1.), 0.05);

    // The (2,2) share of the circular flux, from its pieces.
    double N[KMAX], T[KMAX], rho[KMAX], f[KMAX];
    eob_flx_FlmNewt(x, dyn.nu, N);
    eob_flx_Tlm(E * Omega, T);
    if (spins)
      eob_wav_flm_s(x, dyn.nu, dyn.X1, dyn.X2, 0., 0., 0., 0., 1., 1., 0, rho, f);
    else
      eob_wav_flm(x, dyn.nu, rho, f);
    const double M22 = Heff * T[1] * f[1];
    const double F22 = -6.4 * dyn.nu * pow(r_omega, 4) * pow(Omega, 5) * M22 * M22;
    EXPECT_NEAR(Fphi, F0 + (P - 1.) * F22, 1e-13 * fabs(Fphi));
  }
  eob_dyn_s_get_rc = nullptr;
}

TEST_F(Flux, EccentricFluxTendsToTheCircularOneOnCircularOrbits) {
  // Circular orbits of the nonspinning Hamiltonian at prstar = 0: the
  // prefactor departs from 1 only through the slow radiation-driven drift.
  set_nu(0.25);
  use(variants[1]);
  pars.a6c = 30.;
  double prev = 1.;
  for (double r : {12., 24., 48.}) {
    double A, B, dA, d2A, dB, d2B;
    eob_metric(r, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    const double j = sqrt(r * r * r * dA / (2. * A - r * dA));
    double H, Heff, Hr, Hp, Hj;
    eob_ham(dyn.nu, r, j, 0., A, dA, &H, &Heff, &Hr, &Hp, &Hj);
    const double E = dyn.nu * H, Omega = Hj / E;
    const double r_omega = r, x = (r_omega * Omega) * (r_omega * Omega), jhat = j / (r_omega * r_omega * Omega);
    double Fphi = 0., Fr = 0.;
    eob_flx_Flux_ecc(x, Omega, r_omega, E, Heff, jhat, r, 0., j, 0., 0., &Fphi, &Fr, &dyn);
    const double F0 = eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, 0., 0., &dyn);
    EXPECT_EQ(Fr, 0.);
    const double dev = fabs(Fphi / F0 - 1.);
    EXPECT_LT(dev, 0.5 * prev) << "r=" << r;
    prev = dev;
  }
  EXPECT_LT(prev, 1e-3);
}

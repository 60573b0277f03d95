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

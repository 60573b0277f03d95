// Fits: calibration coefficients, remnant, tidal relations, NQC targets and
// delays, quasi-normal modes and ringdown coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelinS.h"

namespace {

constexpr int K21 = 0, K22 = 1, K31 = 2, K32 = 3, K33 = 4, K41 = 5, K42 = 6, K43 = 7, K44 = 8, K55 = 13;
constexpr int kTenModes[10] = {K21, K22, K31, K32, K33, K41, K42, K43, K44, K55};

struct Binary {
  double q, chi1, chi2;
  double nu() const { return q / ((1. + q) * (1. + q)); }
  double X1() const { return 0.5 * (1. + std::sqrt(1. - 4. * nu())); }
  double X2() const { return 1. - X1(); }
  double aK() const { return X1() * chi1 + X2() * chi2; }
};

Dynamics make_dynamics(const Binary &b) {
  Dynamics d{};
  d.nu = b.nu();
  d.q = b.q;
  d.X1 = b.X1();
  d.X2 = b.X2();
  d.chi1 = b.chi1;
  d.chi2 = b.chi2;
  d.a1 = d.X1 * b.chi1;
  d.a2 = d.X2 * b.chi2;
  return d;
}

struct Ringdown {
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sigmar[KMAX], sigmai[KMAX];
  // Template amplitude and frequency at the mode's merger (x = 0).
  double Amrg(int k) const { return a4[k] + a1[k] * std::tanh(a3[k]); }
  double omega_mrg(int k) const { return sigmai[k] - b1[k] * (b3[k] + 2. * b4[k]) * b2[k] / (1. + b3[k] + b4[k]); }
  bool all_zero(int k) const {
    return a1[k] == 0. && a2[k] == 0. && a3[k] == 0. && a4[k] == 0. && b1[k] == 0. && b2[k] == 0. && b3[k] == 0. &&
           b4[k] == 0. && sigmar[k] == 0. && sigmai[k] == 0.;
  }
};

using QNMFit = void (*)(QNM_FIT_ARGS);

Ringdown ringdown(QNMFit fit, const Binary &b, double Mbh, double abh) {
  Ringdown r;
  fit(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2, b.aK(), Mbh, abh, r.a1, r.a2, r.a3, r.a4, r.b1, r.b2, r.b3, r.b4,
      r.sigmar, r.sigmai);
  return r;
}

// Ringdown template of the model, amplitude and phase.
double template_A(const Ringdown &r, int k, double x) {
  return (r.a1[k] * std::tanh(r.a2[k] * x + r.a3[k]) + r.a4[k]) * std::exp(-r.sigmar[k] * x);
}

class FitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = EOBPars;
    EOBPars = &pars_;
  }
  void TearDown() override { EOBPars = saved_; }
  void use_spins(int on) { pars_.use_spins = on; }

 private:
  EOBParameters pars_{};
  EOBParameters *saved_ = nullptr;
};

// ---------------------------------------------------------------------------
// Calibration fits
// ---------------------------------------------------------------------------

TEST(CalibrationFits, StoredValues) {
  struct Case {
    const char *what;
    double got, want, tol;
  } cases[] = {
      {"a6c(1/4)", eob_a6c_fit(0.25), -57.68875, 1e-12},
      {"a6c_HM(1/4)", eob_a6c_fit_HM(0.25), -41.15968111569627, 1e-12},
      {"a6c_ecc(1/4)", eob_a6c_fit_ecc(0.25), 281.6180196434775, 1e-11},
      {"pph_lso_spin(0,0)", pph_lso_spin(0., 0.), 3.4641016151377544, 0.},
      {"horizon_radius(1/4)", horizon_radius(0.25), -0.00107, 1e-14},
      {"horizon_radius(0)", horizon_radius(0.), 2.02156, 0.},
      {"eob_approxLR(1/4)", eob_approxLR(0.25), 1.821043720041472, 0.},
      {"get_mrg_timestep", get_mrg_timestep(3., -0.9, 0.4), 0.1, 0.},
  };
  for (const auto &c : cases) EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
}

TEST(CalibrationFits, SpinFitsWithoutSpinsAndEqualMasses) {
  // Without spins the c3 fits are their leading constants for every nu.
  for (double nu : {0.01, 0.16, 0.2222222222222222, 0.25}) {
    EXPECT_EQ(eob_c3_fit_global(nu, 0., 0.), 43.371638) << nu;
    EXPECT_EQ(eob_c3_fit_HM(nu, 0., 0.), 45.235903) << nu;
    EXPECT_EQ(eob_c3_fit_ecc(nu, 0., 0.), 35.482253) << nu;
  }
  // Equal masses: swapping the spins changes only the a12 term, -2 c nu^2 a12.
  const double a1 = 0.3, a2 = 0.1, a12 = a1 - a2, nu2 = 0.0625;
  EXPECT_NEAR(eob_c3_fit_global(0.25, a1, a2) - eob_c3_fit_global(0.25, a2, a1), -104.891 * nu2 * 2. * a12, 1e-12);
  EXPECT_NEAR(eob_c3_fit_HM(0.25, a1, a2) - eob_c3_fit_HM(0.25, a2, a1), -36.1964 * nu2 * 2. * a12, 1e-12);
  EXPECT_NEAR(eob_c3_fit_ecc(0.25, a1, a2) - eob_c3_fit_ecc(0.25, a2, a1), 148.184 * nu2 * 2. * a12, 1e-12);
}

TEST(CalibrationFits, LastStableOrbitFitsAgree) {
  // Two independent fits of the same angular momentum, and the test-mass limit sqrt(12).
  EXPECT_NEAR(pph_lso_orbital(0.), std::sqrt(12.), 1e-3);
  for (double nu : {0.0, 0.05, 0.1, 0.15, 0.2, 0.25})
    EXPECT_NEAR(pph_lso_spin(nu, 0.), pph_lso_orbital(nu), 4e-3) << nu;
  // Aligned spins move the LSO inwards and lower its angular momentum.
  EXPECT_LT(pph_lso_spin(0.2, 0.4), pph_lso_spin(0.2, 0.));
  EXPECT_GT(pph_lso_spin(0.2, -0.4), pph_lso_spin(0.2, 0.));
}

// ---------------------------------------------------------------------------
// Remnant fits
// ---------------------------------------------------------------------------

TEST(RemnantFits, EqualMassNonspinning) {
  double mass = 0., spin = 0.;
  HealyBBHFitRemnant(0., 0., 1., &mass, &spin);
  EXPECT_EQ(mass, 0.951507);
  EXPECT_EQ(spin, 0.68671);
  EXPECT_NEAR(JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, 0., 0.), 0.6864792261527318, 1e-15);
  EXPECT_NEAR(JimenezFortezaRemnantMass(0.25, 0.5, 0.5, 0., 0.), mass, 2e-4);
}

TEST(RemnantFits, SymmetriesOfTheBodies) {
  // q and 1/q describe the same binary.
  for (Binary b : {Binary{2., 0.3, -0.5}, Binary{4.5, 0.8, 0.2}}) {
    double m1, s1, m2, s2;
    HealyBBHFitRemnant(b.chi1, b.chi2, b.q, &m1, &s1);
    HealyBBHFitRemnant(b.chi1, b.chi2, 1. / b.q, &m2, &s2);
    EXPECT_NEAR(m1, m2, 1e-14) << b.q;
    EXPECT_NEAR(s1, s2, 1e-14) << b.q;
  }
  // Equal masses: exchanging the bodies (their spins) changes nothing.
  double m1, s1, m2, s2;
  HealyBBHFitRemnant(0.7, -0.2, 1., &m1, &s1);
  HealyBBHFitRemnant(-0.2, 0.7, 1., &m2, &s2);
  EXPECT_NEAR(m1, m2, 1e-14);
  EXPECT_NEAR(s1, s2, 1e-14);
  EXPECT_NEAR(JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, 0.7, -0.2),
              JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, -0.2, 0.7), 1e-15);
  EXPECT_NEAR(JimenezFortezaRemnantMass(0.25, 0.5, 0.5, 0.7, -0.2),
              JimenezFortezaRemnantMass(0.25, 0.5, 0.5, -0.2, 0.7), 1e-15);
}

TEST(RemnantFits, IndependentFitsAgreeAndVarySmoothly) {
  // Two published fits of the same numerical-relativity results: they must agree
  // where both hold, and neither may jump between neighbouring mass ratios.
  double prev_mass = 0., prev_spin = 0.;
  for (int i = 0; i <= 900; i++) {
    const Binary b{1. + 0.01 * i, 0., 0.};
    double mass, spin;
    HealyBBHFitRemnant(0., 0., b.q, &mass, &spin);
    const double jf_spin = JimenezFortezaRemnantSpin(b.nu(), b.X1(), b.X2(), 0., 0.);
    const double jf_mass = JimenezFortezaRemnantMass(b.nu(), b.X1(), b.X2(), 0., 0.);
    ASSERT_NEAR(spin, jf_spin, 5e-3) << b.q;
    ASSERT_NEAR(mass, jf_mass, 1e-3) << b.q;
    if (b.q <= 4.) {
      ASSERT_GT(mass, 0.95);
      ASSERT_LT(mass, 0.98);
      ASSERT_GT(spin, 0.46);
      ASSERT_LT(spin, 0.69);
    }
    if (i > 0) {
      ASSERT_GT(mass, prev_mass) << b.q;  // less energy radiated
      ASSERT_LT(spin, prev_spin) << b.q;  // less orbital angular momentum
      ASSERT_LT(std::fabs(mass - prev_mass), 2e-4) << b.q;
      ASSERT_LT(std::fabs(spin - prev_spin), 2e-3) << b.q;
    }
    prev_mass = mass;
    prev_spin = spin;
  }
}

TEST(RemnantFits, SpinsAndTheirOrder) {
  struct Case {
    Binary b;
  } cases[] = {{{1., 0.9, 0.9}}, {{1., -0.9, -0.9}}, {{2., 0.5, 0.5}}, {{3., -0.5, 0.2}}, {{1.5, 0.3, 0.3}}};
  for (const auto &c : cases) {
    const Binary &b = c.b;
    double mass, spin;
    // The fit pairs its first spin with the lighter body.
    HealyBBHFitRemnant(b.chi2, b.chi1, b.q, &mass, &spin);
    const double jf = JimenezFortezaRemnantSpin(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2);
    EXPECT_NEAR(spin, jf, 0.01) << b.q << " " << b.chi1 << " " << b.chi2;
    EXPECT_NEAR(mass, JimenezFortezaRemnantMass(b.nu(), b.X1(), b.X2(), b.chi1, b.chi2), 2e-3) << b.q;
    EXPECT_GT(mass, 0.88);
    EXPECT_LT(mass, 1.);
    EXPECT_LT(std::fabs(spin), 1.);
  }
  double m0, s0, mup, sup;
  HealyBBHFitRemnant(0., 0., 1., &m0, &s0);
  HealyBBHFitRemnant(0.9, 0.9, 1., &mup, &sup);
  EXPECT_GT(sup, 0.9);  // aligned spins: a rapidly spinning remnant
  EXPECT_LT(mup, m0);   // that radiated more energy
}

TEST(RemnantFits, IscoBranchFixedByTheInitialTotalSpin) {
  // Values evaluated independently of this code. q = 3 makes the mass fractions
  // 1/4 and 3/4 exact, so chi1 = 9/16, chi2 = -1/16 give a total spin of exactly
  // zero: the ISCO radius stays 3 + Z2 for all iterations even though the
  // iterated spin is about 0.53 (a prograde ISCO would shift the mass by 4e-5
  // and the spin by 3e-4).
  struct Case {
    double chi1, chi2, q, mass, spin;
  } cases[] = {
      {0.5625, -0.0625, 3., 0.97114504735849283, 0.53255162982046411},
      {0.7, -0.4, 3., 0.97497047476091492, 0.38741634405608938},
  };
  for (const auto &c : cases) {
    double mass, spin;
    HealyBBHFitRemnant(c.chi1, c.chi2, c.q, &mass, &spin);
    EXPECT_NEAR(mass, c.mass, 1e-14) << c.chi1 << " " << c.chi2;
    EXPECT_NEAR(spin, c.spin, 1e-14) << c.chi1 << " " << c.chi2;
  }
}

// ---------------------------------------------------------------------------
// Tidal quasi-universal relations
// ---------------------------------------------------------------------------

TEST(TidalFits, StoredValues) {
  struct Case {
    const char *what;
    double got, want;
  } cases[] = {
      {"Yagi13 l=3 at 1", Yagi13_fit_barlamdel(1., 3), std::exp(-1.15)},
      {"Yagi13 l=4 at 1", Yagi13_fit_barlamdel(1., 4), std::exp(-2.45)},
      {"Godzieba20 l=3 at 1", Godzieba20_fit_barlamdel(1., 3), std::exp(-1.052)},
      {"Godzieba20 l=4 at 1", Godzieba20_fit_barlamdel(1., 4), std::exp(-2.26)},
      {"Sigma irrotational at 1", JFAPG_fit_Sigma_Irrotational(1.), -std::exp(-2.03)},
      {"Sigma static at 1", JFAPG_fit_Sigma_Static(1.), std::exp(-2.66)},
      {"Yagi13 sigma at 1", Yagi13_fit_barsigmalambda(1.), -std::exp(-2.01)},
      {"logQ(0)", logQ(0.), 0.194},
      {"C_Oct(1)", Yagi14_fit_Coct(1.), 1.055 * 1.055 * 1.055},
      {"C_Hex(1)", Yagi14_fit_Chex(1.), 1.087 * 1.087 * 1.087 * 1.087},
  };
  for (const auto &c : cases) EXPECT_NEAR(c.got, c.want, 1e-14 * std::fabs(c.want)) << c.what;

  for (double lam : {0., -3.}) {
    EXPECT_EQ(Yagi13_fit_barlamdel(lam, 3), 0.);
    EXPECT_EQ(Godzieba20_fit_barlamdel(lam, 4), 0.);
    EXPECT_EQ(JFAPG_fit_Sigma_Irrotational(lam), 0.);
    EXPECT_EQ(JFAPG_fit_Sigma_Static(lam), 0.);
    EXPECT_EQ(Yagi13_fit_barsigmalambda(lam), 0.);
  }
}

TEST(TidalFits, OnlyOctupoleAndHexadecapole) {
  for (int ell : {2, 5}) {
    try {
      Yagi13_fit_barlamdel(300., ell);
      ADD_FAILURE() << "no error for ell " << ell;
    } catch (const FatalError &e) {
      EXPECT_STREQ(e.what(), "Yagi fits are for ell=3,4.");
    }
    try {
      Godzieba20_fit_barlamdel(300., ell);
      ADD_FAILURE() << "no error for ell " << ell;
    } catch (const FatalError &e) {
      EXPECT_STREQ(e.what(), "Godzieba fits are for ell=3,4.");
    }
  }
}

TEST(TidalFits, FamiliesAgreeAndMomentsGrowWithDeformability) {
  double prev_CQ = 1.;
  for (double lam : {10., 30., 100., 300., 1000.}) {
    EXPECT_NEAR(Godzieba20_fit_barlamdel(lam, 3) / Yagi13_fit_barlamdel(lam, 3), 1., 0.1) << lam;
    EXPECT_NEAR(Godzieba20_fit_barlamdel(lam, 4) / Yagi13_fit_barlamdel(lam, 4), 1., 0.1) << lam;
    const double CQ = std::exp(logQ(std::log(lam)));
    EXPECT_GT(CQ, prev_CQ) << lam;
    EXPECT_GT(Yagi14_fit_Coct(CQ), CQ);
    EXPECT_GT(Yagi14_fit_Chex(CQ), Yagi14_fit_Coct(CQ));
    EXPECT_LT(JFAPG_fit_Sigma_Irrotational(lam), 0.);
    prev_CQ = CQ;
  }
  // A typical neutron star (Lambda ~ 400) has a spin-induced quadrupole of about 5-6.
  const double CQ400 = std::exp(logQ(std::log(400.)));
  EXPECT_GT(CQ400, 5.);
  EXPECT_LT(CQ400, 6.);
}

// ---------------------------------------------------------------------------
// Quasi-normal modes
// ---------------------------------------------------------------------------

TEST(QNMFits, SchwarzschildAndKerrFrequencies) {
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  QNM_coefs(0., alpha21, alpha1, omega1);
  // Schwarzschild fundamental modes and first overtones (M omega, M/tau).
  struct Row {
    int k;
    double omega, inv_tau, inv_tau_overtone;
  } rows[] = {
      {K21, 0.37367, 0.08896, 0.27391}, {K22, 0.37367, 0.08896, 0.27391}, {K31, 0.59944, 0.09270, 0.28130},
      {K32, 0.59944, 0.09270, 0.28130}, {K33, 0.59944, 0.09270, 0.28130}, {K41, 0.80918, 0.09416, 0.28433},
      {K42, 0.80918, 0.09416, 0.28433}, {K43, 0.80918, 0.09416, 0.28433}, {K44, 0.80918, 0.09416, 0.28433},
      {K55, 1.01230, 0.09487, 0.28582},
  };
  for (const auto &r : rows) {
    EXPECT_NEAR(omega1[r.k], r.omega, 2e-5) << r.k;
    EXPECT_NEAR(alpha1[r.k], r.inv_tau, 2e-5) << r.k;
    EXPECT_NEAR(alpha21[r.k], r.inv_tau_overtone - r.inv_tau, 5e-4) << r.k;
  }
  EXPECT_EQ(omega1[K22], 0.373672);
  EXPECT_EQ(omega1[K33], 0.599443);
  EXPECT_EQ(omega1[K44], 0.809178);
  EXPECT_EQ(omega1[K55], 1.012295);
  for (int k = 0; k < KMAX; k++) {
    bool fitted = false;
    for (int m : kTenModes) fitted |= (m == k);
    if (!fitted) EXPECT_TRUE(alpha21[k] == 0. && alpha1[k] == 0. && omega1[k] == 0.) << k;
  }

  // Kerr (2,2) fundamental mode: a = 0.7 gives M omega = 0.5326, M/tau = 0.0808;
  // for the remnant of an equal-mass binary M omega ~ 0.53, M/tau ~ 0.081.
  QNM_coefs(0.7, alpha21, alpha1, omega1);
  EXPECT_NEAR(omega1[K22], 0.5326, 2e-3);
  EXPECT_NEAR(alpha1[K22], 0.0808, 5e-4);
  QNM_coefs(0.6864792261527318, alpha21, alpha1, omega1);
  EXPECT_NEAR(omega1[K22], 0.53, 5e-3);
  EXPECT_NEAR(alpha1[K22], 0.081, 1e-3);
}

TEST(QNMFits, SmoothAndPhysicalOverTheSpinRange) {
  double prev_omega[KMAX] = {0}, prev_alpha[KMAX] = {0};
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  for (int i = 0; i <= 180; i++) {
    const double af = -0.9 + 0.01 * i;
    QNM_coefs(af, alpha21, alpha1, omega1);
    for (int k : kTenModes) {
      ASSERT_GT(omega1[k], 0.) << k << " " << af;
      ASSERT_GT(alpha1[k], 0.) << k << " " << af;
      ASSERT_GT(alpha21[k], 0.) << k << " " << af;
      if (i > 0) {
        ASSERT_LT(std::fabs(omega1[k] - prev_omega[k]), 0.02 * prev_omega[k]) << k << " " << af;
        ASSERT_LT(std::fabs(alpha1[k] - prev_alpha[k]), 0.005) << k << " " << af;
        // Prograde modes (m = l) stiffen with the spin of the hole.
        if (LINDEX[k] == MINDEX[k]) ASSERT_GT(omega1[k], prev_omega[k]) << k << " " << af;
      }
      prev_omega[k] = omega1[k];
      prev_alpha[k] = alpha1[k];
    }
  }
}

// ---------------------------------------------------------------------------
// Ringdown coefficients
// ---------------------------------------------------------------------------

TEST_F(FitsTest, LeadingMultipoleRingdownNonspinning) {
  use_spins(0);
  const Binary eq{1., 0., 0.};
  const Ringdown r = ringdown(QNMHybridFitCab, eq, 0.95, 0.68);
  EXPECT_NEAR(r.Amrg(K22), 1.5764886278513242, 1e-14);
  for (int k = 0; k < KMAX; k++) {
    if (k == K21 || k == K22 || k == K33) {
      EXPECT_FALSE(r.all_zero(k)) << k;
      EXPECT_EQ(r.b2[k], 2. * r.a2[k]) << k;
      EXPECT_GT(r.sigmar[k], 0.) << k;
    } else {
      EXPECT_TRUE(r.all_zero(k)) << k;
    }
  }
  // The damping and frequency fits are those of the remnant's fundamental mode.
  const double abh = JimenezFortezaRemnantSpin(0.25, 0.5, 0.5, 0., 0.);
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  QNM_coefs(abh, alpha21, alpha1, omega1);
  EXPECT_NEAR(r.sigmai[K22], omega1[K22], 1e-3);
  EXPECT_NEAR(r.sigmar[K22], alpha1[K22], 5e-4);
}

TEST_F(FitsTest, LeadingMultipoleRingdownSpinning) {
  use_spins(1);
  // At zero spins the spin fits reproduce the nonspinning ones closely.
  for (double q : {1., 2., 4.}) {
    const Binary b{q, 0., 0.};
    const double abh = JimenezFortezaRemnantSpin(b.nu(), b.X1(), b.X2(), 0., 0.);
    double Mbh, s;
    HealyBBHFitRemnant(0., 0., q, &Mbh, &s);
    use_spins(1);
    const Ringdown rs = ringdown(QNMHybridFitCab, b, Mbh, abh);
    use_spins(0);
    const Ringdown r0 = ringdown(QNMHybridFitCab, b, Mbh, abh);
    for (int k = 0; k < KMAX; k++)
      if (k != K22) EXPECT_TRUE(rs.all_zero(k)) << k;
    EXPECT_NEAR(rs.Amrg(K22), r0.Amrg(K22), 2e-3 * r0.Amrg(K22)) << q;
    EXPECT_NEAR(rs.omega_mrg(K22), r0.omega_mrg(K22), 5e-3 * r0.omega_mrg(K22)) << q;
    EXPECT_NEAR(rs.sigmai[K22], r0.sigmai[K22], 3e-3) << q;
    EXPECT_NEAR(rs.sigmar[K22], r0.sigmar[K22], 5e-4) << q;
    EXPECT_NEAR(rs.a3[K22], r0.a3[K22], 0.02) << q;
    EXPECT_NEAR(rs.b3[K22], r0.b3[K22], 0.05) << q;
    EXPECT_NEAR(rs.b4[K22], r0.b4[K22], 0.05) << q;
  }
  // The template amplitude starts at Amrg with zero slope (sigmar = alpha1).
  use_spins(1);
  const Ringdown r = ringdown(QNMHybridFitCab, Binary{2., 0.6, -0.3}, 0.96, 0.7);
  const double h = 1e-5;
  EXPECT_NEAR((template_A(r, K22, h) - template_A(r, K22, -h)) / (2. * h), 0., 1e-8);
}

TEST_F(FitsTest, LeadingMultipoleRingdownNonFiniteIsAnError) {
  use_spins(1);
  try {
    ringdown(QNMHybridFitCab, Binary{2., 0.5, 0.3}, NAN, 0.7);
    ADD_FAILURE() << "no error";
  } catch (const FatalError &e) {
    EXPECT_NE(std::string(e.what()).find("ringdown fit for mode (2,2) is not finite at nu="), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("chi1=0.5, chi2=0.3"), std::string::npos) << e.what();
  }
}

TEST_F(FitsTest, HigherMultipoleRingdownModesSwitchedOn) {
  struct Case {
    int use_spins;
    Binary b;
    int off[6];
    int noff;
  } cases[] = {
      {0, {2., 0., 0.}, {}, 0},
      {1, {2., 0.4, 0.1}, {K31, K41}, 2},
      {0, {1., 0., 0.}, {K21, K31, K33, K41, K43, K55}, 6},
      {1, {1., 0.3, 0.3}, {K21, K31, K33, K41, K43, K55}, 6},
      {1, {1., 0.3, -0.2}, {K31, K41}, 2},
  };
  for (const auto &c : cases) {
    use_spins(c.use_spins);
    const Ringdown r = ringdown(QNMHybridFitCab_HM, c.b, 0.95, 0.68);
    for (int k = 0; k < KMAX; k++) {
      bool fitted = false, off = false;
      for (int m : kTenModes) fitted |= (m == k);
      for (int i = 0; i < c.noff; i++) off |= (c.off[i] == k);
      const bool on = fitted && !off;
      EXPECT_EQ(!r.all_zero(k), on) << "mode " << LINDEX[k] << MINDEX[k] << " q=" << c.b.q << " spins " << c.use_spins;
      if (on) {
        double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
        QNM_coefs(0.68, alpha21, alpha1, omega1);
        EXPECT_EQ(r.sigmar[k], alpha1[k]);
        EXPECT_EQ(r.sigmai[k], omega1[k]);
        EXPECT_EQ(r.b2[k], alpha21[k]);
      }
    }
  }
}

TEST_F(FitsTest, HigherMultipoleRingdownPartValuesAndLimits) {
  use_spins(0);
  // Equal masses without spins: the (2,2) merger amplitude of the fit.
  const Ringdown eq = ringdown(QNMHybridFitCab_HM, Binary{1., 0., 0.}, 0.95, 0.68);
  EXPECT_NEAR(eq.Amrg(K22), 1.44959 * (1. - 0.041285 * 0.25 + 1.5971 * 0.0625), 1e-14);
  EXPECT_NEAR(eq.omega_mrg(K22), 0.95 * 0.273356 * (1. + 0.84074 * 0.25 + 1.6976 * 0.0625), 1e-14);

  // Low-mass-ratio branches of c3phi.
  const Ringdown q20 = ringdown(QNMHybridFitCab_HM, Binary{20., 0., 0.}, 0.99, 0.2);
  EXPECT_EQ(q20.b3[K31], -2.2732453634235195);
  EXPECT_EQ(q20.b3[K41], -2.1747);

  // Close to equal masses the modes that carry X12 die away.
  const Ringdown near = ringdown(QNMHybridFitCab_HM, Binary{1. + 1e-7, 0., 0.}, 0.95, 0.68);
  for (int k : {K21, K31, K33, K41, K43, K55}) EXPECT_NEAR(near.Amrg(k), 0., 1e-7) << k;

  // At zero spins the spin fits of the merger amplitude and frequency stay close
  // to the nonspinning fits.
  for (double q : {1.5, 2., 3., 5.}) {
    const Binary b{q, 0., 0.};
    use_spins(0);
    const Ringdown r0 = ringdown(QNMHybridFitCab_HM, b, 0.96, 0.62);
    use_spins(1);
    const Ringdown rs = ringdown(QNMHybridFitCab_HM, b, 0.96, 0.62);
    for (int k : {K21, K22, K32, K33, K42, K43, K44, K55}) {
      EXPECT_NEAR(rs.Amrg(k), r0.Amrg(k), 0.08 * r0.Amrg(k)) << "mode " << LINDEX[k] << MINDEX[k] << " q=" << q;
      EXPECT_NEAR(rs.omega_mrg(k), r0.omega_mrg(k), 0.05 * r0.omega_mrg(k))
          << "mode " << LINDEX[k] << MINDEX[k] << " q=" << q;
    }
  }
}

TEST_F(FitsTest, HigherMultipoleRingdownSymmetricUnderExchangeAtEqualMasses) {
  // Equal masses: modes fitted in the total spin do not depend on which body
  // carries which spin.
  use_spins(1);
  const Ringdown r12 = ringdown(QNMHybridFitCab_HM, Binary{1., 0.6, 0.2}, 0.94, 0.75);
  const Ringdown r21 = ringdown(QNMHybridFitCab_HM, Binary{1., 0.2, 0.6}, 0.94, 0.75);
  for (int k : {K22, K32, K42, K44}) {
    EXPECT_DOUBLE_EQ(r12.a1[k], r21.a1[k]) << k;
    EXPECT_DOUBLE_EQ(r12.a3[k], r21.a3[k]) << k;
    EXPECT_DOUBLE_EQ(r12.a4[k], r21.a4[k]) << k;
    EXPECT_DOUBLE_EQ(r12.b1[k], r21.b1[k]) << k;
    EXPECT_DOUBLE_EQ(r12.b3[k], r21.b3[k]) << k;
    EXPECT_DOUBLE_EQ(r12.b4[k], r21.b4[k]) << k;
  }
}

TEST_F(FitsTest, OddModeAmplitudesAtEqualMassesAreTheLimitOfNearbyMassRatios) {
  // The (2,1) and (3,3) spin terms keep their sign at equal masses: the merger
  // amplitudes there are those just above q = 1, whichever body spins more.
  use_spins(1);
  for (const auto &[c1, c2] : {std::pair{0.4, -0.4}, std::pair{-0.4, 0.4}, std::pair{0.8, 0.1}}) {
    const Ringdown at = ringdown(QNMHybridFitCab_HM, Binary{1., c1, c2}, 0.94, 0.75);
    for (double q : {1.0001, 1.0002}) {
      const Ringdown near = ringdown(QNMHybridFitCab_HM, Binary{q, c1, c2}, 0.94, 0.75);
      for (int k : {K21, K33}) {
        SCOPED_TRACE(::testing::Message() << "chi " << c1 << ", " << c2 << ", q " << q << ", k " << k);
        EXPECT_NEAR(near.Amrg(k), at.Amrg(k), 5e-3 * std::fabs(at.Amrg(k)) + 1e-4);
      }
    }
  }
}

// A jump is a step between neighbouring samples much larger than the steps on
// either side of it (steep but smooth stretches have similar neighbouring steps).
std::vector<size_t> jumps(const std::vector<double> &v, double range) {
  std::vector<size_t> at;
  for (size_t i = 2; i + 1 < v.size(); i++) {
    const double step = std::fabs(v[i] - v[i - 1]);
    const double around = std::max(std::fabs(v[i - 1] - v[i - 2]), std::fabs(v[i + 1] - v[i]));
    if (step > 3. * around + 1e-3 * range) at.push_back(i);
  }
  return at;
}

TEST_F(FitsTest, RingdownFitsVarySmoothlyWithoutSpins) {
  // No jumps between neighbouring mass ratios in q in [1, 8], except the branch
  // change of the (4,2) c4phi at q = 2.5, which the model has by design.
  use_spins(0);
  const double dq = 0.005;
  for (QNMFit fit : {QNMHybridFitCab, QNMHybridFitCab_HM}) {
    std::vector<Ringdown> rs;
    for (int i = 0; i <= 1400; i++) rs.push_back(ringdown(fit, Binary{1.001 + dq * i, 0., 0.}, 0.96, 0.6));
    for (int k : kTenModes) {
      if (rs[1].all_zero(k)) continue;
      const std::function<double(const Ringdown &)> quantities[] = {
          [k](const Ringdown &r) { return r.Amrg(k); }, [k](const Ringdown &r) { return r.omega_mrg(k); },
          [k](const Ringdown &r) { return r.a3[k]; },   [k](const Ringdown &r) { return r.b3[k]; },
          [k](const Ringdown &r) { return r.b4[k]; },
      };
      for (int iq = 0; iq < 5; iq++) {
        std::vector<double> v;
        for (const Ringdown &r : rs) v.push_back(quantities[iq](r));
        const double range = *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
        const std::vector<size_t> at = jumps(v, range);
        if (fit == QNMHybridFitCab_HM && k == K42 && iq == 4) {
          ASSERT_EQ(at.size(), 1u);
          EXPECT_NEAR(1.001 + dq * at[0], 2.5, dq);
        } else {
          EXPECT_TRUE(at.empty()) << "mode " << LINDEX[k] << MINDEX[k] << " quantity " << iq
                                  << " jumps at q=" << 1.001 + dq * at[0];
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Non-finite fits at the vanishing denominators
// ---------------------------------------------------------------------------

// Locates the pole of `value` between q_lo and q_hi by bisection on its sign
// and walks the mass ratio one representable step at a time around it until
// the fit reports a non-finite result. Returns the message, or "" if none.
std::string find_nonfinite(const std::function<double(double)> &value, double q_lo, double q_hi) {
  try {
    double best = 0., q_best = q_lo;
    const int n = 20000;
    for (int i = 0; i <= n; i++) {
      const double q = q_lo + (q_hi - q_lo) * i / n;
      const double v = std::fabs(value(q));
      if (v > best) best = v, q_best = q;
    }
    double a = q_best - (q_hi - q_lo) / n, b = q_best + (q_hi - q_lo) / n;
    double fa = value(a);
    for (int it = 0; it < 200; it++) {
      const double m = 0.5 * (a + b);
      if (m <= a || m >= b) break;
      const double fm = value(m);
      if ((fm > 0.) == (fa > 0.)) {
        a = m;
        fa = fm;
      } else {
        b = m;
      }
    }
    double up = a, down = a;
    for (int i = 0; i < 2000; i++) {
      value(up);
      value(down);
      up = std::nextafter(up, 2. * q_hi);
      down = std::nextafter(down, 0.);
    }
  } catch (const FatalError &e) {
    return e.what();
  }
  return "";
}

TEST_F(FitsTest, VanishingDenominatorsAreReportedWithTheMode) {
  use_spins(1);
  const double chi1 = 0.5, chi2 = 0.3;
  auto hm_ringdown = [&](int k) {
    return [=](double q) { return ringdown(QNMHybridFitCab_HM, Binary{q, chi1, chi2}, 0.95, 0.7).a1[k]; };
  };
  auto hm_target_dA = [&](int k) {
    return [=](double q) {
      Dynamics d = make_dynamics(Binary{q, chi1, chi2});
      double A[KMAX] = {0}, dA[KMAX] = {0}, w[KMAX] = {0}, dw[KMAX] = {0};
      eob_nqc_point_HM(&d, A, dA, w, dw);
      return dA[k];
    };
  };
  auto delay = [&](int k) {
    return [=](double q) {
      Dynamics d = make_dynamics(Binary{q, chi1, chi2});
      double Dt[KMAX];
      eob_nqc_deltat_lm(&d, Dt);
      return Dt[k];
    };
  };
  struct Case {
    const char *expected;
    std::function<double(double)> value;
    double q_lo, q_hi;
  } cases[] = {
      {"ringdown fit for mode (4,2) is not finite at nu=", hm_ringdown(K42), 1.02, 1.035},
      {"ringdown fit for mode (4,3) is not finite at nu=", hm_ringdown(K43), 1.07, 1.08},
      {"NQC target fit for mode (3,3) is not finite at nu=", hm_target_dA(K33), 1.17, 1.19},
      {"NQC delay fit for mode (4,3) is not finite at nu=", delay(K43), 1.26, 1.28},
  };
  for (const auto &c : cases) {
    const std::string msg = find_nonfinite(c.value, c.q_lo, c.q_hi);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << "got: \"" << msg << "\"";
    EXPECT_NE(msg.find(", chi1=0.5, chi2=0.3 (a denominator of the fit vanishes)"), std::string::npos) << msg;
  }
}

// ---------------------------------------------------------------------------
// NQC targets, delays and time shift
// ---------------------------------------------------------------------------

TEST(NQCTimeShift, Values) {
  struct Case {
    double nu, chi1, want;
  } cases[] = {
      {0.25, 0., 1.}, {0.05, -0.95, 4.}, {0.05, -0.85, 4.}, {0.09, -0.85, 1.}, {0.09, -0.95, 4.}, {0.1, -0.95, 1.},
  };
  for (const auto &c : cases) EXPECT_EQ(eob_nqc_timeshift(c.nu, c.chi1), c.want) << c.nu << " " << c.chi1;
}

TEST(NQCTargets, LeadingMultipoleValuesAndRegimes) {
  double A, dA, w, dw;
  Dynamics eq = make_dynamics(Binary{1., 0., 0.});
  eob_nqc_point(&eq, &A, &dA, &w, &dw);
  EXPECT_NEAR(A, 0.31973334, 1e-15);
  EXPECT_NEAR(dA, -0.00195014, 1e-15);
  EXPECT_NEAR(w, 0.38321834, 1e-15);
  EXPECT_NEAR(dw, 0.01190548, 1e-15);

  Dynamics q = make_dynamics(Binary{(1. + std::sqrt(0.2)) / (1. - std::sqrt(0.2)), 0., 0.});
  ASSERT_NEAR(q.nu, 0.2, 1e-15);
  eob_nqc_point(&q, &A, &dA, &w, &dw);
  EXPECT_NEAR(A, 0.31154471, 1e-12);
  EXPECT_NEAR(w, 0.364037544, 1e-12);

  // The three regimes meet without large jumps (nu = 0.2485 and nu = 0.16).
  for (double chi : {-0.5, 0., 0.5}) {
    for (double nu_edge : {0.2485, 0.16}) {
      double v[2][4];
      for (int side = 0; side < 2; side++) {
        const double nu = nu_edge + (side ? 1e-9 : -1e-9);
        const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
        Binary b{X1 / (1. - X1), chi, chi};
        Dynamics d = make_dynamics(b);
        eob_nqc_point(&d, &v[side][0], &v[side][1], &v[side][2], &v[side][3]);
      }
      EXPECT_NEAR(v[0][0], v[1][0], 0.02 * v[1][0]) << nu_edge << " " << chi;
      EXPECT_NEAR(v[0][2], v[1][2], 0.03 * v[1][2]) << nu_edge << " " << chi;
      EXPECT_NEAR(v[0][3], v[1][3], 0.002) << nu_edge << " " << chi;
      EXPECT_NEAR(v[0][1], v[1][1], 0.001) << nu_edge << " " << chi;
    }
  }
}

TEST(NQCTargets, HigherMultipoleTargets) {
  const double sentinel = 7.;
  auto fill = [&](double *a) {
    for (int k = 0; k < KMAX; k++) a[k] = sentinel;
  };
  double A[KMAX], dA[KMAX], w[KMAX], dw[KMAX];

  // Equal masses without spins: (2,2) as the leading-multipole fit, and no
  // amplitude for the modes that carry X12 or a12.
  Dynamics eq = make_dynamics(Binary{1., 0., 0.});
  fill(A), fill(dA), fill(w), fill(dw);
  eob_nqc_point_HM(&eq, A, dA, w, dw);
  EXPECT_NEAR(A[K22], 0.31973334, 1e-15);
  EXPECT_NEAR(dA[K22], -0.00195014, 1e-15);
  EXPECT_NEAR(w[K22], 0.38321834, 1e-15);
  EXPECT_NEAR(dw[K22], 0.01190548, 1e-15);
  for (int k : {K31, K33, K41, K55}) EXPECT_EQ(A[k], 0.) << k;
  // Only the fitted entries are written; (4,4) gets its amplitude derivative alone.
  for (int k = 0; k < KMAX; k++) {
    const bool full = (k == K22 || k == K31 || k == K33 || k == K41 || k == K55);
    if (!full) {
      EXPECT_EQ(A[k], sentinel) << k;
      EXPECT_EQ(w[k], sentinel) << k;
      EXPECT_EQ(dw[k], sentinel) << k;
      if (k != K44) EXPECT_EQ(dA[k], sentinel) << k;
    }
  }
  EXPECT_NE(dA[K44], sentinel);
  EXPECT_LT(dA[K44], 0.);

  // For nu <= 0.16 and Shat = 0 the (2,2) amplitude derivative is exactly 0, and
  // the (2,2) targets stay close to those of the leading-multipole fit.
  for (double q : {4., 6., 10.}) {
    Dynamics d = make_dynamics(Binary{q, 0., 0.});
    eob_nqc_point_HM(&d, A, dA, w, dw);
    EXPECT_EQ(dA[K22], 0.) << q;
    double A22, dA22, w22, dw22;
    eob_nqc_point(&d, &A22, &dA22, &w22, &dw22);
    EXPECT_NEAR(A[K22], A22, 0.01 * A22) << q;
    EXPECT_NEAR(w[K22], w22, 0.01 * w22) << q;
    EXPECT_NEAR(dw[K22], dw22, 0.1 * dw22) << q;
  }
  // Shat = 0 with nonzero spins (opposite spins weighted by the masses squared).
  const Binary b{5., 0.2, 0.};
  Binary opp = b;
  opp.chi2 = -b.X1() * b.X1() * b.chi1 / (b.X2() * b.X2());
  Dynamics d = make_dynamics(opp);
  eob_nqc_point_HM(&d, A, dA, w, dw);
  EXPECT_NEAR(dA[K22], 0., 1e-20);

  // The mode frequencies at merger grow with m, and amplitudes are positive.
  Dynamics q3 = make_dynamics(Binary{3., 0.3, -0.2});
  eob_nqc_point_HM(&q3, A, dA, w, dw);
  EXPECT_LT(w[K22], w[K33]);
  EXPECT_LT(w[K33], w[K55]);
  for (int k : {K22, K31, K33, K41, K55}) EXPECT_GT(A[k], 0.) << k;
}

TEST(NQCTargets, PostPeakTargetsAreTheTemplateTwoMAfterThePeak) {
  // Compare with the template evaluated and differentiated numerically in time t = Mbh x.
  const double Mbh = 0.95, c1A = 0.3, c2A = 0.09, c3A = -0.4, c4A = 0.7, c1phi = -0.2, c2phi = 0.19, c3phi = 2.1,
               c4phi = 1.3, alpha1 = 0.085, omega1 = 0.52;
  auto amp = [&](double t) {
    const double x = t / Mbh;
    return (c1A * std::tanh(c2A * x + c3A) + c4A) * std::exp(-alpha1 * x);
  };
  auto phase = [&](double t) {
    const double x = t / Mbh;
    return omega1 * x + c1phi * std::log((1. + c3phi * std::exp(-c2phi * x) + c4phi * std::exp(-2. * c2phi * x)) /
                                         (1. + c3phi + c4phi));
  };
  double A, dA, w, dw;
  eob_nqc_point_postpeak(Mbh, c1A, c2A, c3A, c4A, c1phi, c2phi, c3phi, c4phi, alpha1, omega1, &A, &dA, &w, &dw);
  const double t = 2., h = 1e-3;
  EXPECT_NEAR(A, amp(t), 1e-15);
  EXPECT_NEAR(dA, (amp(t + h) - amp(t - h)) / (2. * h), 1e-8);
  EXPECT_NEAR(w, (phase(t + h) - phase(t - h)) / (2. * h), 1e-8);
  EXPECT_NEAR(dw, (phase(t + h) - 2. * phase(t) + phase(t - h)) / (h * h), 1e-6);
}

TEST_F(FitsTest, MergerDelays) {
  use_spins(0);
  Dynamics eq = make_dynamics(Binary{1., 0., 0.});
  double Dt[KMAX];
  for (double &v : Dt) v = 99.;
  eob_nqc_deltat_lm(&eq, Dt);
  EXPECT_NEAR(Dt[K21], 5.7687205734375, 1e-13);
  EXPECT_NEAR(Dt[K33], 4.400966807650001, 1e-13);
  EXPECT_NEAR(Dt[K44], 3.807871973684188, 1e-13);
  EXPECT_NEAR(Dt[K31], -3.4694250270337217, 1e-13);
  EXPECT_EQ(Dt[K22], 0.);
  for (int k = 0; k < KMAX; k++) {
    bool fitted = false;
    for (int m : kTenModes) fitted |= (m == k && m != K22);
    if (!fitted) EXPECT_EQ(Dt[k], 0.) << k;
  }

  // The three spin-independent delays are the same with spins; the spinning
  // fits are finite and of the same size at moderate spins.
  for (Binary b : {Binary{1.5, 0.4, -0.3}, Binary{3., 0.7, 0.2}, Binary{6., -0.6, 0.5}}) {
    Dynamics d = make_dynamics(b);
    double D0[KMAX], Ds[KMAX];
    use_spins(0);
    eob_nqc_deltat_lm(&d, D0);
    use_spins(1);
    eob_nqc_deltat_lm(&d, Ds);
    for (int k : {K31, K41, K55}) EXPECT_EQ(Ds[k], D0[k]) << k;
    for (int k : {K21, K32, K33, K42, K43, K44}) {
      EXPECT_TRUE(std::isfinite(Ds[k])) << k;
      EXPECT_LT(std::fabs(Ds[k]), 30.) << k << " q=" << b.q;
    }
  }
}

}  // namespace

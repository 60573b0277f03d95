// NQC coefficient sets, their evaluation, and their determination at merger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "QuorvelinS.h"

namespace {

// A parameters record owned by the test, installed as EOBPars.
class NQCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    par = EOBParameters{};
    par.nu = 0.25;
    par.q = 1.;
    par.use_spins = 0;
    par.output_dir = ::testing::TempDir();
    EOBPars = &par;
    for (int k = 0; k < KMAX; k++) nNegAmp[k] = 0;
  }
  void TearDown() override { EOBPars = nullptr; }

  std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + name + "." + std::to_string(getpid());
    std::ofstream out(path);
    out << text;
    return path;
  }

  EOBParameters par;
};

void fill_garbage(NQCcoefs *c) {
  for (int k = 0; k < KMAX; k++) {
    c->a1[k] = c->a2[k] = c->a3[k] = c->b1[k] = c->b2[k] = c->b3[k] = 7.;
    for (int j = 0; j < 6; j++) c->n[k][j] = 7.;
    c->activemode[k] = 1;
  }
  c->maxk = 34;
  c->add = 7;
}

// ---------------------------------------------------------------------------
// Fits
// ---------------------------------------------------------------------------

TEST_F(NQCTest, SpinFitsWithoutSpinsAtEqualMass) {
  par.use_spins = 0;
  EXPECT_NEAR(get_a1_fit_22(0.25, 0., 0.), 0.070974, 1e-15);
  EXPECT_NEAR(get_a2_fit_22(0.25, 0., 0.), 1.315133, 1e-15);
  // With spins on, equal masses take the unnormalised-Shat branch: at zero spin its leading constants.
  par.use_spins = 1;
  EXPECT_NEAR(get_a1_fit_22(0.25, 0., 0.), 0.121187, 1e-15);
  EXPECT_NEAR(get_a2_fit_22(0.25, 0., 0.), 1.331703, 1e-15);
}

TEST_F(NQCTest, NonspinningFitsAtEqualMass) {
  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0;
  c.maxk = -1;
  par.nu = 0.25;  // xnu = 0: every fit reduces to its leading constant
  eob_nqc_setcoefs_nospin201602(&c);
  EXPECT_EQ(c.maxk, 4);
  EXPECT_EQ(c.add, 1);
  EXPECT_EQ(c.activemode[0] + c.activemode[1] + c.activemode[4], 3);
  EXPECT_DOUBLE_EQ(c.a1[1], -0.0805236959);
  EXPECT_DOUBLE_EQ(c.a2[1], 1.5299534255);
  EXPECT_DOUBLE_EQ(c.b1[1], 0.146768094955 * 1.01691256);
  EXPECT_DOUBLE_EQ(c.b2[1], 0.896911234248 * 0.94295129);
  EXPECT_DOUBLE_EQ(c.a1[0], 0.0162387198 * 0.73496656);
  EXPECT_DOUBLE_EQ(c.b2[4], 0.61913 * 0.80672432);
  for (int k : {0, 1, 4}) {
    EXPECT_EQ(c.a3[k], 0.);
    EXPECT_EQ(c.b3[k], 0.);
  }
}

TEST_F(NQCTest, SpinFitCuts) {
  // chi1 = chi2 = chi makes Shat_norm = chi.
  struct Case {
    double nu, chi;
    bool cut;
  } cases[] = {
      {0.002, 0.0, true},    // below nu = 0.0025 always cut
      {0.003, 0.0, false},
      {0.08, 0.84, true},    // 0.83 cut below nu = 0.09
      {0.08, 0.82, false},
      {0.1, 0.86, false},    // the 0.83 cut does not reach nu = 0.1
      {0.1, 0.88, true},     // 0.87 cut below nu = 0.13
      {0.14, 0.95, false},
  };
  par.use_spins = 1;
  for (const Case &cs : cases) {
    par.nu = cs.nu;
    par.chi1 = par.chi2 = cs.chi;
    NQCcoefs c;
    fill_garbage(&c);
    eob_nqc_setcoefs_spin202002(&c);
    SCOPED_TRACE(testing::Message() << "nu = " << cs.nu << ", chi = " << cs.chi);
    EXPECT_EQ(c.maxk, 1);
    EXPECT_EQ(c.activemode[1], 1);
    if (cs.cut) {
      EXPECT_EQ(c.a1[1], 0.);
      EXPECT_EQ(c.a2[1], 0.);
    } else {
      EXPECT_EQ(c.a1[1], get_a1_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_EQ(c.a2[1], get_a2_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_NE(c.a1[1], 0.);
    }
    EXPECT_EQ(c.a3[1], 0.);
    EXPECT_EQ(c.b1[1] + c.b2[1] + c.b3[1], 0.);
  }
}

TEST_F(NQCTest, SetcoefsOptions) {
  NQCcoefs flx, hlm;
  NQCdata data = {&flx, &hlm};

  fill_garbage(&flx);
  fill_garbage(&hlm);
  par.nqc_coefs_flx = NQC_FLX_NONE;
  par.nqc_coefs_hlm = NQC_HLM_NONE;
  eob_nqc_setcoefs(&data);
  for (NQCcoefs *c : {&flx, &hlm}) {
    EXPECT_EQ(c->maxk, -1);
    EXPECT_EQ(c->add, 0);
  }
  // Cleared even though neither set is in use.
  EXPECT_EQ(hlm.activemode[3], 0);
  EXPECT_EQ(flx.a1[1], 0.);
  EXPECT_EQ(flx.n[10][5], 0.);

  fill_garbage(&flx);
  fill_garbage(&hlm);
  par.nqc_coefs_flx = NQC_FLX_NRFIT_NOSPIN_201602;
  par.nqc_coefs_hlm = NQC_HLM_COMPUTE;
  eob_nqc_setcoefs(&data);
  EXPECT_EQ(flx.maxk, 4);
  EXPECT_EQ(flx.add, 1);
  EXPECT_EQ(hlm.maxk, -1);  // determined at merger instead
  EXPECT_EQ(hlm.add, 1);
  EXPECT_EQ(hlm.activemode[1], 0);
  EXPECT_EQ(flx.activemode[2], 0);
}

// ---------------------------------------------------------------------------
// Evaluation at one instant
// ---------------------------------------------------------------------------

TEST_F(NQCTest, FactorsOnACircularOrbitAreTrivial) {
  NQCcoefs c;
  fill_garbage(&c);
  Waveform_lm_t h;
  eob_wav_hlmNQC(0.25, 5., 0., 0.08, 0., &c, &h);
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(h.ampli[k], 1.) << k;
    EXPECT_EQ(h.phase[k], 0.) << k;
  }
}

TEST_F(NQCTest, FactorsOnAPlunge) {
  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0;
  c.activemode[1] = c.activemode[4] = 1;
  c.maxk = 4;
  c.a1[1] = 0.1, c.a2[1] = 0.2, c.a3[1] = 0.3, c.b1[1] = 0.4, c.b2[1] = 0.5, c.b3[1] = 0.6;
  c.a1[4] = -0.1, c.a2[4] = -0.2, c.a3[4] = 0., c.b1[4] = 0.3, c.b2[4] = 0.4, c.b3[4] = 0.;
  c.activemode[6] = 1;  // beyond maxk: never read

  const double r = 3., Omg = 0.2, pr = -0.1, ddotr = -0.05;
  Waveform_lm_t h;
  eob_wav_hlmNQC(0.25, r, pr, Omg, ddotr, &c, &h);

  const double p = pr / (r * Omg);
  const double c23 = std::pow(Omg, 2. / 3.);
  // (2,2): second phase basis r Omega prstar instead of Omega^(2/3) p.
  EXPECT_NEAR(h.ampli[1], 1. + 0.1 * p * p + 0.2 * ddotr / (r * Omg * Omg) + 0.3 * pr * pr * p * p, 1e-14);
  EXPECT_NEAR(h.phase[1], 0.4 * p + 0.5 * r * Omg * pr + 0.6 * c23 * pr * pr * p, 1e-14);
  EXPECT_NEAR(h.ampli[4], 1. - 0.1 * p * p - 0.2 * ddotr / (r * Omg * Omg), 1e-14);
  EXPECT_NEAR(h.phase[4], 0.3 * p + 0.4 * c23 * p, 1e-14);
  EXPECT_EQ(h.ampli[6], 1.);
  EXPECT_EQ(h.phase[6], 0.);
  EXPECT_EQ(h.ampli[0], 1.);
}

// ---------------------------------------------------------------------------
// Coefficient file
// ---------------------------------------------------------------------------

TEST_F(NQCTest, ReaderStopsAfter35CountedLinesAndSkipsBadIndices) {
  std::string text = "# k l m a1 a2 a3 b1 b2 b3\n";
  text += "35 8 9 1 1 1 1 1 1\n";  // counted, index out of range
  text += "-1 2 0 1 1 1 1 1 1\n";  // counted, index out of range
  text += "\n";                    // counted, empty
  text += "5 4 2 9 9 9 9 9 9\n";   // overwritten below
  for (int k = 0; k < 31; k++) {
    text += "# comment lines do not count\n";
    text += std::to_string(k) + " " + std::to_string(LINDEX[k]) + " " + std::to_string(MINDEX[k]) + " " +
            std::to_string(k + 0.1) + " 0.2 0.3 0.4 0.5 0.6\n";
  }
  // 35 counted lines so far: these are never read.
  for (int k = 31; k < 35; k++) text += std::to_string(k) + " 8 8 1 1 1 1 1 1\n";
  const std::string path = write_file("nqc_reader.txt", text);

  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0, c.a1[k] = 0.;
  c.maxk = -1;
  eob_nqc_setcoefs_fromfile(&c, path.c_str());
  EXPECT_EQ(c.maxk, 30);
  EXPECT_EQ(c.add, 1);
  for (int k = 0; k < 31; k++) {
    EXPECT_EQ(c.activemode[k], 1) << k;
    EXPECT_DOUBLE_EQ(c.a1[k], k + 0.1) << k;
  }
  for (int k = 31; k < KMAX; k++) EXPECT_EQ(c.activemode[k], 0) << k;
  EXPECT_DOUBLE_EQ(c.a2[5], 0.2);
  EXPECT_DOUBLE_EQ(c.a3[5], 0.3);
  EXPECT_DOUBLE_EQ(c.b1[5], 0.4);
  EXPECT_DOUBLE_EQ(c.b2[5], 0.5);
  EXPECT_DOUBLE_EQ(c.b3[5], 0.6);
  std::remove(path.c_str());
}

TEST_F(NQCTest, ReaderRejectsMalformedLinesAndMissingFiles) {
  // The seven-column layout of "nqc_coefs.txt" is not a coefficient file.
  const std::string path = write_file("nqc_malformed.txt",
                                      "# q=1\n"
                                      "0 2 1 0.1 0.2 0.3 0.4 0.5 0.6\n"
                                      "1 2 2 0.1 0.2 0.4 0.5\n");
  NQCcoefs c{};
  c.maxk = -1;
  try {
    eob_nqc_setcoefs_fromfile(&c, path.c_str());
    FAIL() << "malformed line accepted";
  } catch (const FatalError &e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find("line 3"), std::string::npos) << msg;
  }
  std::remove(path.c_str());

  const std::string missing = ::testing::TempDir() + "no/such/nqc_file.txt";
  try {
    eob_nqc_setcoefs_fromfile(&c, missing.c_str());
    FAIL() << "missing file accepted";
  } catch (const FatalError &e) {
    EXPECT_EQ(std::string(e.what()), "error opening file " + missing);
  }
}

}  // namespace

// End-to-end eccentric and hyperbolic runs: the orbits they must follow, the
// way they end, and the limits they must reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "qv_test_fatal.h"
#include "qv_test_run.h"

namespace {

// Indices of the local maxima (sign > 0) or minima (sign < 0) of f[0..n).
std::vector<int> extrema(const std::vector<double> &f, int n, int sign) {
  std::vector<int> idx;
  for (int i = 1; i + 1 < n; i++)
    if (sign * (f[i] - f[i - 1]) > 0. && sign * (f[i] - f[i + 1]) >= 0.) idx.push_back(i);
  return idx;
}

int argmax(const std::vector<double> &v, int n) {
  return (int)(std::max_element(v.begin(), v.begin() + n) - v.begin());
}

// Leading multipoles, no spins: the quickest eccentric configuration.
void eccentric(EOBParameters *p, double e) {
  p->q = 1.;
  p->use_spins = 0;
  p->use_flm = USEFLM_SSNLO;
  p->ecc = e;
}

// Equal masses from r = 1000 M with E = 1.01 M: j_hyp 4.15 captures after one
// close passage, 5 scatters.
void hyperbolic(EOBParameters *p, double j) {
  p->q = 1.;
  p->r_hyp = 1000.;
  p->H_hyp = 1.01;
  p->j_hyp = j;
  p->ode_tmax = 2e4;
}

// Finite multipoles whose (2,2) amplitude peaks and then rings down.
void expect_merger_and_ringdown(const RunResult &r) {
  ASSERT_EQ(r.status, OK);
  const Waveform_lm *h = r.hlm.get();
  for (int i = 0; i < h->size; i++) ASSERT_TRUE(std::isfinite(h->ampli[1][i]) && std::isfinite(h->phase[1][i]));
  const int ipk = argmax(h->ampli[1], h->size);
  EXPECT_LT(ipk, h->size - 100);
  EXPECT_LT(h->ampli[1][h->size - 1], 1e-3 * h->ampli[1][ipk]);
  EXPECT_LT(r.dyn->r, 3.);
}

}  // namespace

TEST(EccentricRuns, FrequencyOscillatesAndTheEccentricityDecaysTowardsMerger) {
  const double e = 0.2;
  const auto r = run_waveform([&](EOBParameters *p) { eccentric(p, e); });
  expect_merger_and_ringdown(r);
  const Dynamics *d = r.dyn.get();
  // The run starts at apastron of the orbit whose semi-latus rectum EOBRun records.
  EXPECT_DOUBLE_EQ(d->data[EOB_RAD][0], r.pars->r0 / (1. - e));
  EXPECT_EQ(d->data[EOB_PRSTAR][0] < 0., true);

  // Periastron and apastron passages alternate in the orbital frequency;
  // e_Omega = (sqrt(Om_p) - sqrt(Om_a))/(sqrt(Om_p) + sqrt(Om_a)).
  const auto &Om = d->data[EOB_MOMG];
  const auto peri = extrema(Om, d->size, 1), apo = extrema(Om, d->size, -1);
  ASSERT_GT(peri.size(), 10u);
  ASSERT_GT(apo.size(), 10u);
  auto e_omega = [&](int k) {
    const double a = std::sqrt(Om[peri[k]]), b = std::sqrt(Om[apo[k]]);
    return (a - b) / (a + b);
  };
  EXPECT_NEAR(e_omega(0), e, 0.04);
  double prev = e_omega(0);
  for (size_t k = 1; k + 2 < std::min(peri.size(), apo.size()); k++) {
    EXPECT_LT(e_omega(k), prev) << "passage " << k;
    prev = e_omega(k);
  }
  EXPECT_LT(prev, 0.5 * e_omega(0));
}

TEST(EccentricRuns, VanishingEccentricityApproachesTheQuasiCircularRun) {
  auto setup = [](EOBParameters *p) {
    p->q = 1.;
    p->use_spins = 0;
    p->use_flm = USEFLM_SSNLO;
    p->postadiabatic_dynamics = 0;
  };
  const auto c = run_waveform(setup);
  ASSERT_EQ(c.status, OK);
  auto merger_time = [](const RunResult &r) { return r.hlm->time[argmax(r.hlm->ampli[1], r.hlm->size)]; };
  auto peak = [](const RunResult &r) { return r.hlm->ampli[1][argmax(r.hlm->ampli[1], r.hlm->size)]; };
  const double tc = merger_time(c);

  // Below e = 1e-4 the "0PA" data are the circular ones, at the Kepler radius.
  const auto z = run_waveform([&](EOBParameters *p) {
    setup(p);
    p->ecc = 5e-5;
    p->ecc_ics = ECCICS_0PA;
  });
  expect_merger_and_ringdown(z);
  EXPECT_EQ(z.pars->r0, c.pars->r0);
  // The NQC factors come from fits there and are determined here.
  EXPECT_NEAR(merger_time(z) / tc, 1., 1e-3);
  EXPECT_NEAR(peak(z) / peak(c), 1., 5e-3);

  // "1PA" data converge as e -> 0, to a run near the circular one (its
  // radius follows the model's, not Kepler's, frequency).
  double t_prev = 0.;
  for (double e : {1e-2, 1e-3}) {
    const auto r = run_waveform([&](EOBParameters *p) {
      setup(p);
      p->ecc = e;
    });
    expect_merger_and_ringdown(r);
    EXPECT_NEAR(merger_time(r) / tc, 1., 0.02) << "e=" << e;
    EXPECT_NEAR(peak(r) / peak(c), 1., 5e-3) << "e=" << e;
    if (t_prev) EXPECT_NEAR(merger_time(r) / t_prev, 1., 1e-3);
    t_prev = merger_time(r);
  }
}

TEST(EccentricRuns, NonCircularNQCCorrectionsFadeOutBeforeTheMerger) {
  // The corrections are damped by sigma(t)/sigma(t_match): far before
  // t0 = t_NQC - 100 the corrected and the uncorrected multipoles agree.
  auto with = [](int nqc_hlm) {
    return run_waveform([&](EOBParameters *p) {
      eccentric(p, 0.1);
      p->nqc = NQC_MANUAL;
      p->nqc_coefs_flx = NQC_FLX_NONE;
      p->nqc_coefs_hlm = nqc_hlm;
    });
  };
  const auto on = with(NQC_HLM_COMPUTE), off = with(NQC_HLM_NONE);
  expect_merger_and_ringdown(on);
  const double tpk = on.dyn->tOmg_pk;
  int early = 0;
  for (int i = 0; i < off.hlm->size && on.hlm->time[i] < tpk - 600.; i++, early++) {
    ASSERT_EQ(on.hlm->time[i], off.hlm->time[i]);
    EXPECT_NEAR(on.hlm->ampli[1][i] / off.hlm->ampli[1][i], 1., 1e-3) << "t=" << on.hlm->time[i];
  }
  EXPECT_GT(early, 100);
}

TEST(EccentricRuns, SpinningHigherMultipoleModelMergesInEveryMode) {
  const auto r = run_waveform([](EOBParameters *p) {
    p->q = 3.;
    p->chi1 = 0.6;
    p->chi2 = -0.4;
    p->ecc = 0.15;
    p->use_mode_lm = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};
    p->use_mode_lm_size = 10;
  });
  expect_merger_and_ringdown(r);
  EXPECT_EQ(r.hlm->name, "hlm_nqc");
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13})
    for (int i = 0; i < r.hlm->size; i++)
      ASSERT_TRUE(std::isfinite(r.hlm->ampli[k][i]) && std::isfinite(r.hlm->phase[k][i])) << "k=" << k;
}

TEST(EccentricRuns, NQCFactorsFromAFile) {
  const std::string file = testing::TempDir() + "qv_ecc_nqc.txt";
  {
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("# k l m a1 a2 a3 b1 b2 b3\n1 2 2 0.05 1.2 0. 0.1 0.8 0.\n", f);
    std::fclose(f);
  }
  auto with = [&](int nqc_hlm) {
    return run_waveform([&](EOBParameters *p) {
      eccentric(p, 0.1);
      p->nqc = NQC_MANUAL;
      p->nqc_coefs_flx = NQC_FLX_NONE;
      p->nqc_coefs_hlm = nqc_hlm;
      p->nqc_coefs_hlm_file = file;
    });
  };
  const auto read = with(NQC_HLM_FROMFILE), none = with(NQC_HLM_NONE);
  expect_merger_and_ringdown(read);
  std::remove(file.c_str());
  // The same integration; the factors change the multipoles, most in the
  // plunge (before the ringdown takes over).
  ASSERT_EQ(read.dyn->size, none.dyn->size);
  const int n = read.dyn->size;
  int late = n - 1;
  while (read.hlm->time[late] > read.dyn->tOmg_pk - 30.) late--;
  auto change = [&](int i) { return std::fabs(read.hlm->ampli[1][i] / none.hlm->ampli[1][i] - 1.); };
  EXPECT_GT(change(late), 0.01);
  EXPECT_GT(change(late), change(n / 2));
}

TEST(HyperbolicRuns, LargeAngularMomentumScattersAfterOnePassage) {
  const auto r = run_waveform([](EOBParameters *p) { hyperbolic(p, 5.); });
  ASSERT_EQ(r.status, OK);
  const Dynamics *d = r.dyn.get();
  // Data, recorded r0 and integration all start at r_hyp.
  EXPECT_EQ(r.pars->r0, 1000.);
  EXPECT_EQ(d->data[EOB_RAD][0], 1000.);
  EXPECT_LT(d->data[EOB_PRSTAR][0], 0.);
  const auto &rad = d->data[EOB_RAD];
  const auto minima = extrema(rad, d->size, -1);
  ASSERT_EQ(minima.size(), 1u);
  EXPECT_GT(rad[minima[0]], 5.);
  EXPECT_GT(rad[d->size - 1], 1000.);
  // It ends at ode_tmax, with neither NQC factors nor ringdown.
  EXPECT_EQ(d->time[d->size - 1], 2e4);
  EXPECT_EQ(r.hlm->size, d->size);
  EXPECT_EQ(r.hlm->name, "hlm");
  for (int i = 0; i < r.hlm->size; i++) ASSERT_TRUE(std::isfinite(r.hlm->ampli[1][i]));
}

TEST(HyperbolicRuns, SmallAngularMomentumCapturesAndRingsDown) {
  const auto r = run_waveform([](EOBParameters *p) { hyperbolic(p, 4.15); });
  expect_merger_and_ringdown(r);
  const Dynamics *d = r.dyn.get();
  // A close passage, a wide excursion, then the plunge.
  const auto minima = extrema(d->data[EOB_RAD], d->size, -1), maxima = extrema(d->data[EOB_RAD], d->size, 1);
  ASSERT_GE(minima.size(), 1u);
  ASSERT_GE(maxima.size(), 1u);
  EXPECT_LT(d->data[EOB_RAD][minima[0]], 10.);
  EXPECT_GT(d->data[EOB_RAD][maxima[0]], 10.);
  EXPECT_EQ(r.hlm->size, d->size + r.pars->ringdown_extend_array);
}

TEST(HyperbolicRuns, DefaultTimeLimitEndsAScatterWithinFewSamplesAndSaysSo) {
  testing::internal::CaptureStderr();
  const auto r = run_waveform([](EOBParameters *p) {
    hyperbolic(p, 5.);
    p->ode_tmax = 2e8;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, OK);
  EXPECT_EQ(r.dyn->time[r.dyn->size - 1], 2e8);
  EXPECT_LT(r.dyn->size, 5000);
  EXPECT_NE(err.find("hyperbolic evolution ended"), std::string::npos) << err;
  EXPECT_NE(err.find("ode_tmax"), std::string::npos) << err;
}

TEST(HyperbolicRuns, StartRadiusIsRHypEvenInsideFourteen) {
  const auto r = run_waveform([](EOBParameters *p) {
    hyperbolic(p, 4.);
    p->r_hyp = 10.;
    p->H_hyp = 1.05;
  });
  ASSERT_EQ(r.status, OK);
  EXPECT_EQ(r.pars->r0, 10.);
  EXPECT_EQ(r.dyn->data[EOB_RAD][0], 10.);
}

// A retrograde encounter is the prograde one of |j_hyp| with both spins
// reversed, turned by half a turn about an axis in the orbital plane: the same
// radius, radial momentum and energy, the orbital phase, angular momentum and
// frequency negated, h_lm -> conj(h_lm); seen from the azimuth 0 (a
// coalescence_angle of pi/2) h+ stays and hx changes sign. Without spins the
// image is the prograde encounter itself.
TEST(HyperbolicRuns, RetrogradeEncounterIsTheMirrorImageOfTheProgradeOneWithSpinsReversed) {
  struct Case {
    const char *name;
    double q, chi1, chi2, j, tmax;
    int speedytail;
  };
  const Case cases[] = {
      {"capture", 1., 0., 0., 3.8, 2e4, 0},
      {"scatter", 1., 0., 0., 5., 2000., 0},
      {"fast tail", 1., 0., 0., 4.6, 2e4, 1},
      {"spins", 2., 0.5, -0.3, 3.9, 2e4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto encounter = [&](double j, double chi1, double chi2, const std::function<void()> &derived = {}) {
      return run_waveform(
          [&](EOBParameters *p) {
            hyperbolic(p, j);
            p->r_hyp = 100.;
            p->ode_tmax = c.tmax;
            p->q = c.q;
            p->chi1 = chi1;
            p->chi2 = chi2;
            p->use_speedytail = c.speedytail;
            p->inclination = 0.7;
            p->coalescence_angle = 0.5 * Pi;
          },
          DEFAULT_PARS_BBH, derived);
    };
    EOBParameters given{};
    const auto retro = encounter(-c.j, c.chi1, c.chi2, [&] { given = *EOBPars; });
    const auto image = encounter(c.j, 0. - c.chi1, 0. - c.chi2);
    ASSERT_EQ(retro.status, OK);
    ASSERT_EQ(image.status, OK);

    const Dynamics *a = retro.dyn.get(), *b = image.dyn.get();
    ASSERT_EQ(a->size, b->size);
    ASSERT_GT(a->size, 100);
    for (int i = 0; i < a->size; i++) {
      ASSERT_EQ(a->time[i], b->time[i]) << i;
      for (int v : {EOB_RAD, EOB_PRSTAR, EOB_E0, EOB_DDOTR}) ASSERT_EQ(a->data[v][i], b->data[v][i]) << eob_var[v];
      for (int v : {EOB_PHI, EOB_PPHI, EOB_MOMG, EOB_OMGORB}) ASSERT_EQ(a->data[v][i], -b->data[v][i]) << eob_var[v];
    }
    EXPECT_LT(a->data[EOB_PPHI][0], 0.);

    const Waveform_lm *ha = retro.hlm.get(), *hb = image.hlm.get();
    ASSERT_EQ(ha->size, hb->size);
    for (int k = 0; k < KMAX; k++) {
      ASSERT_EQ(ha->kmask[k], hb->kmask[k]);
      if (!ha->kmask[k]) continue;
      for (int i = 0; i < ha->size; i++) {
        ASSERT_EQ(ha->ampli[k][i], hb->ampli[k][i]) << k;
        ASSERT_EQ(ha->phase[k][i], -hb->phase[k][i]) << k;
      }
    }
    ASSERT_EQ(retro.hpc->size, image.hpc->size);
    for (int i = 0; i < retro.hpc->size; i++) {
      ASSERT_EQ(retro.hpc->real[i], image.hpc->real[i]);
      ASSERT_EQ(retro.hpc->imag[i], -image.hpc->imag[i]);
    }

    // The caller's parameters come back as given; the remnant spin is the
    // image's, along the caller's axis.
    const EOBParameters *p = retro.pars.get();
    for (auto f : {&EOBParameters::chi1, &EOBParameters::chi2, &EOBParameters::S1, &EOBParameters::S2,
                   &EOBParameters::S, &EOBParameters::Sstar, &EOBParameters::a1, &EOBParameters::a2,
                   &EOBParameters::aK2, &EOBParameters::cN3LO, &EOBParameters::j_hyp})
      EXPECT_EQ(p->*f, given.*f);
    EXPECT_EQ(a->chi1, c.chi1);
    EXPECT_EQ(a->a2, given.a2);
    EXPECT_EQ(a->cN3LO, given.cN3LO);
    EXPECT_EQ(p->Mbhf, image.pars->Mbhf);
    EXPECT_EQ(p->abhf, -image.pars->abhf);
    EXPECT_EQ(a->abhf, -b->abhf);
  }
}

TEST(NonCircularRuns, ImpossibleOrbitsAreReportedWithTheirKeys) {
  // Below the potential at r_hyp: no real radial momentum.
  std::string m = fatal_message([] {
    run_waveform([](EOBParameters *p) {
      hyperbolic(p, 4.);
      p->H_hyp = 0.99;
      p->r_hyp = 50.;
    });
  });
  for (const char *key : {"r_hyp = 50", "H_hyp = 0.99", "j_hyp = 4", "no real radial momentum"})
    EXPECT_NE(m.find(key), std::string::npos) << m;
  // A start inside the stop radius.
  m = fatal_message([] {
    run_waveform([](EOBParameters *p) {
      hyperbolic(p, 4.);
      p->r_hyp = 0.5;
    });
  });
  EXPECT_NE(m.find("r_hyp = 0.5"), std::string::npos) << m;
  // An eccentric orbit whose periastron lies inside the stop radius.
  m = fatal_message([] {
    run_waveform([](EOBParameters *p) {
      eccentric(p, 0.9);
      p->ecc_freq = ECCFREQ_APASTRON;
    });
  });
  EXPECT_NE(m.find("periastron"), std::string::npos) << m;
  EXPECT_NE(m.find("ecc = 0.9"), std::string::npos) << m;
  // An eccentricity too small for the "1PA" construction to resolve.
  m = fatal_message([] { run_waveform([](EOBParameters *p) { eccentric(p, 1e-300); }); });
  EXPECT_NE(m.find("not finite"), std::string::npos) << m;
  EXPECT_NE(m.find("ecc"), std::string::npos) << m;
}

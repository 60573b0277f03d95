// Wigner d-functions, spin-weighted spherical harmonics, polarization sums,
// the stationary-phase conversion and the frequency-domain time shift.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "QuorvelinS.h"
#include "qv_test_fatal.h"

using cd = std::complex<double>;

namespace {

cd sYlm(int l, int m, double iota, double phi) {
  double re, im;
  spinsphericalharm(&re, &im, -2, l, m, phi, iota);
  return {re, im};
}

// A hand-filled parameters record with the fields these routines read.
class PolarizationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pars_.use_mode_lm = {1};
    pars_.use_mode_lm_size = 1;
    pars_.use_geometric_units = 1;
    pars_.M = 1.;
    EOBPars = &pars_;
  }
  void TearDown() override { EOBPars = nullptr; }
  EOBParameters pars_{};
};

}  // namespace

TEST(WignerD, ClosedForms) {
  EXPECT_EQ(wigner_d_function(2, 2, 2, 0.), 1.);
  EXPECT_EQ(wigner_d_function(2, 2, -2, 0.), 0.);
  for (double b : {0.3, 1.1, 2.9}) {
    const double c = std::cos(b), s = std::sin(b);
    EXPECT_NEAR(wigner_d_function(1, 0, 0, b), c, 1e-14);
    EXPECT_NEAR(wigner_d_function(1, 1, 0, b), -s / Sqrt2, 1e-14);
    EXPECT_NEAR(wigner_d_function(2, 2, 2, b), std::pow(0.5 * (1. + c), 2), 1e-14);
    EXPECT_NEAR(wigner_d_function(2, 2, -2, b), std::pow(0.5 * (1. - c), 2), 1e-14);
    EXPECT_NEAR(wigner_d_function(2, 2, 1, b), -0.5 * (1. + c) * s, 1e-14);
    EXPECT_NEAR(wigner_d_function(2, 0, 0, b), 0.5 * (3. * c * c - 1.), 1e-14);
  }
}

TEST(SpinWeightedHarmonics, KnownValuesAndClosure) {
  const double phi = 0.37;
  // Face-on: only m = +2 survives.
  EXPECT_NEAR(std::abs(sYlm(2, 2, 0., phi) - std::sqrt(5. / (4. * Pi)) * std::polar(1., 2. * phi)), 0., 1e-15);
  for (int l = 2; l <= 8; l++)
    for (int m = -l; m <= l; m++)
      if (m != 2) EXPECT_EQ(std::abs(sYlm(l, m, 0., phi)), 0.) << l << " " << m;

  const double th = 0.7, c = std::cos(th), s = std::sin(th);
  const double n22 = std::sqrt(5. / (64. * Pi)), n21 = std::sqrt(5. / (16. * Pi));
  EXPECT_NEAR(std::abs(sYlm(2, 2, th, phi) - n22 * (1. + c) * (1. + c) * std::polar(1., 2. * phi)), 0., 1e-15);
  EXPECT_NEAR(std::abs(sYlm(2, -2, th, phi) - n22 * (1. - c) * (1. - c) * std::polar(1., -2. * phi)), 0., 1e-15);
  EXPECT_NEAR(std::abs(sYlm(2, 1, th, phi) - n21 * s * (1. + c) * std::polar(1., phi)), 0., 1e-15);
  // Closure over m for every l the model uses.
  for (int l = 2; l <= 8; l++) {
    double sum = 0.;
    for (int m = -l; m <= l; m++) sum += std::norm(sYlm(l, m, th, phi));
    EXPECT_NEAR(sum, (2. * l + 1.) / (4. * Pi), 1e-13) << l;
  }

  double re, im;
  const std::string wrong = " wrong (l,m) inside spinspharmY\n";
  EXPECT_EQ(fatal_message([&] { spinsphericalharm(&re, &im, -2, 2, 3, 0., 0.); }), wrong);
  EXPECT_EQ(fatal_message([&] { spinsphericalharm(&re, &im, -2, -1, 0, 0., 0.); }), wrong);
}

TEST_F(PolarizationsTest, TimeDomainSumOfTheDominantMode) {
  const int n = 5;
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, n, "hlm");
  Owned<Waveform_lm> own(h);
  for (int i = 0; i < n; i++) {
    h->time[i] = 10. * i;
    h->ampli[1][i] = 0.1 + 0.01 * i;
    h->phase[1][i] = 0.4 * i;
  }
  const double phi = 0.25, M = 3., pref = 2.;
  for (double iota : {0., 0.6, Pi / 2.}) {
    Waveform *hpc = nullptr;
    Waveform_alloc(&hpc, n, "waveform");
    Owned<Waveform> ownp(hpc);
    compute_hpc(h, 0.25, M, 100., pref, phi, iota, hpc);
    for (int i = 0; i < n; i++) {
      const double A = pref * h->ampli[1][i], p = h->phase[1][i];
      // h+ - i hx = h22 Y22 + h2-2 Y2-2 with h2-2 = conj(h22)
      const cd S = A * std::polar(1., -p) * sYlm(2, 2, iota, phi) + A * std::polar(1., p) * sYlm(2, -2, iota, phi);
      EXPECT_EQ(hpc->time[i], M * h->time[i]);
      EXPECT_NEAR(hpc->real[i], S.real(), 1e-15);
      EXPECT_NEAR(hpc->imag[i], -S.imag(), 1e-15);
      if (iota == 0.) EXPECT_NEAR(hpc->real[i], A * std::sqrt(5. / (4. * Pi)) * std::cos(2. * phi - p), 1e-15);
      if (iota == Pi / 2.) EXPECT_NEAR(hpc->imag[i], 0., 1e-15);  // edge-on: linearly polarized
    }
  }

  // [-1] selects all modes, but only those the multipoles carry are summed.
  Waveform *ref = nullptr, *all = nullptr;
  Waveform_alloc(&ref, n, "ref");
  Waveform_alloc(&all, n, "all");
  Owned<Waveform> ownr(ref), owna(all);
  compute_hpc(h, 0.25, 1., 1., 1., phi, 0.9, ref);
  pars_.use_mode_lm = {-1};
  compute_hpc(h, 0.25, 1., 1., 1., phi, 0.9, all);
  EXPECT_EQ(all->real, ref->real);
  EXPECT_EQ(all->imag, ref->imag);
  // A selected mode that the container lacks is skipped.
  pars_.use_mode_lm = {0, 1, 2};
  compute_hpc(h, 0.25, 1., 1., 1., phi, 0.9, all);
  EXPECT_EQ(all->real, ref->real);
}

TEST_F(PolarizationsTest, FrequencyDomainSum) {
  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, 3, "hflm");
  Owned<WaveformFD_lm> own(hf);
  for (int i = 0; i < 3; i++) {
    hf->freq[i] = 0.01 * (i + 1);
    hf->ampli[1][i] = 1. + i;
    hf->phase[1][i] = 0.5 * i - 0.2;
  }
  const double phi = 0.4;
  for (double iota : {0., 1.0}) {
    WaveformFD *hpc = nullptr;
    WaveformFD_alloc(&hpc, 3, "waveform");
    Owned<WaveformFD> ownp(hpc);
    compute_hpc_FD(hf, 0.25, 1., 1., 3., phi, iota, hpc);
    const cd Y = sYlm(2, 2, iota, phi), Ym = sYlm(2, -2, iota, phi);
    for (int i = 0; i < 3; i++) {
      const double A = 0.5 * 3. * hf->ampli[1][i];
      const cd z = std::polar(1., hf->phase[1][i]);
      const cd P = A * z * (std::conj(Y) + Ym), X = cd(0., 1.) * A * z * (std::conj(Y) - Ym);
      EXPECT_EQ(hpc->freq[i], hf->freq[i]);
      EXPECT_NEAR(hpc->preal[i], P.real(), 1e-15);
      EXPECT_NEAR(hpc->pimag[i], P.imag(), 1e-15);
      EXPECT_NEAR(hpc->creal[i], X.real(), 1e-15);
      EXPECT_NEAR(hpc->cimag[i], X.imag(), 1e-15);
      // Face-on the wave is circularly polarized: h~x = i h~+.
      if (iota == 0.) EXPECT_NEAR(std::abs(cd(hpc->creal[i], hpc->cimag[i]) - cd(0., 1.) * P), 0., 1e-15);
    }
  }
  // Physical units: the frequencies are converted to Hz in place.
  pars_.use_geometric_units = 0;
  WaveformFD *hpc = nullptr;
  WaveformFD_alloc(&hpc, 3, "waveform");
  Owned<WaveformFD> ownp(hpc);
  const double Msec = 20. * MSUN_S;
  compute_hpc_FD(hf, 0.25, Msec, 1., 1., phi, 0.3, hpc);
  EXPECT_NEAR(hpc->freq[2], 0.03 / Msec, 1e-12 * 0.03 / Msec);
  EXPECT_EQ(hf->freq[2], hpc->freq[2]);
}

TEST(TimeShiftFD, ShiftIsAPhaseFactor) {
  WaveformFD *h = nullptr;
  WaveformFD_alloc(&h, 2, "waveform");
  Owned<WaveformFD> own(h);
  const double v[2][4] = {{1., 2., -3., 0.5}, {0.1, -0.2, 0.3, 4.}};
  for (int i = 0; i < 2; i++) {
    h->freq[i] = 20. + 5. * i;
    h->preal[i] = v[i][0];
    h->pimag[i] = v[i][1];
    h->creal[i] = v[i][2];
    h->cimag[i] = v[i][3];
  }
  time_shift_FD(h, 0.);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(h->preal[i], v[i][0]);
    EXPECT_EQ(h->pimag[i], v[i][1]);
    EXPECT_EQ(h->creal[i], v[i][2]);
    EXPECT_EQ(h->cimag[i], v[i][3]);
  }
  const double tc = 0.0123;
  time_shift_FD(h, tc);
  for (int i = 0; i < 2; i++) {
    const cd e = std::polar(1., -TwoPi * h->freq[i] * tc);
    const cd p = cd(v[i][0], v[i][1]) * e, x = cd(v[i][2], v[i][3]) * e;
    EXPECT_NEAR(h->preal[i], p.real(), 1e-14);
    EXPECT_NEAR(h->pimag[i], p.imag(), 1e-14);
    EXPECT_NEAR(h->creal[i], x.real(), 1e-14);
    EXPECT_NEAR(h->cimag[i], x.imag(), 1e-14);
  }
}

// ---------------------------------------------------------------------------
// Stationary-phase approximation
// ---------------------------------------------------------------------------

namespace {

// A chirp h22 = A(t) exp(-i phi(t)) with F(t) = phi'/2pi = F0 + a t + b t^2,
// whose Fdot = a + 2 b t grows over the whole series.
struct Chirp {
  double F0 = 0.02, a = 1e-4, b = 1e-6, t0 = 0., T = 100.;
  int N = 2001;
  double F(double t) const { return F0 + a * t + b * t * t; }
  double Fdot(double t) const { return a + 2. * b * t; }
  double phase(double t) const { return TwoPi * (F0 * t + 0.5 * a * t * t + b * t * t * t / 3.); }
  double ampli(double t) const { return 1. + 0.01 * t; }
  // The time at which the mode has frequency f.
  double t_of(double f) const { return (-a + std::sqrt(a * a - 4. * b * (F0 - f))) / (2. * b); }
};

}  // namespace

class SPATest : public PolarizationsTest {
 protected:
  void SetUp() override {
    PolarizationsTest::SetUp();
    // Grid in units of 1/M: 0.01 .. 0.05 by 0.0005, 81 points.
    pars_.srate_interp = 0.1;
    pars_.initial_frequency = 0.01;
    pars_.df = 0.0005;
  }
  // Runs the SPA on one (2,2) mode given by its samples.
  Owned<WaveformFD_lm> spa(const std::vector<double> &t, const std::vector<double> &A, const std::vector<double> &p) {
    const int N = static_cast<int>(t.size());
    Waveform_lm *td = nullptr;
    Waveform_lm_alloc(&td, N, "hlm");
    Owned<Waveform_lm> owntd(td);
    td->time = t;
    td->ampli[1] = A;
    td->phase[1] = p;
    WaveformFD_lm *fd = nullptr;
    WaveformFD_lm_alloc(&fd, N, "hflm");
    Owned<WaveformFD_lm> own(fd);
    SPA(td, fd);
    return own;
  }
  Owned<WaveformFD_lm> spa_of(const Chirp &c) {
    std::vector<double> t(c.N), A(c.N), p(c.N);
    for (int i = 0; i < c.N; i++) {
      t[i] = c.t0 + (c.T - c.t0) * i / (c.N - 1);
      A[i] = c.ampli(t[i]);
      p[i] = c.phase(t[i]);
    }
    return spa(t, A, p);
  }
};

TEST(SPAGrid, Length) { EXPECT_EQ(get_uniform_size(4096. / 2., 20., 0.5), 4057); }

TEST_F(SPATest, GridOfPhysicalUnits) {
  pars_.use_geometric_units = 0;
  pars_.M = 50.;
  pars_.srate_interp = 4096.;
  pars_.initial_frequency = 20.;
  pars_.df = 0.5;
  // A chirp of frequencies (in 1/M) that covers the whole grid.
  Chirp c;
  c.F0 = 20. * 50. * MSUN_S * 0.5;
  c.a = 2e-5;
  c.b = 1e-7;
  c.T = 2000.;
  auto fd = spa_of(c);
  ASSERT_EQ(fd->size, 4057);
  ASSERT_EQ(fd->freq.size(), 4057u);
  const double MT = 50. * MSUN_S;
  EXPECT_NEAR(fd->freq[0], 20. * MT, 1e-15);
  EXPECT_NEAR(fd->freq[4056], 2048. * MT, 1e-12);
  EXPECT_TRUE(fd->F[1].empty());
  EXPECT_TRUE(fd->Fdot[1].empty());
}

TEST_F(SPATest, ChirpMatchesTheStationaryPhaseResult) {
  Chirp c;
  auto fd = spa_of(c);
  ASSERT_EQ(fd->size, 81);
  const double Fend = c.F(c.T);  // 0.04: Fdot grows to the end, nothing replaced
  int checked = 0;
  for (int j = 0; j < fd->size; j++) {
    const double f = fd->freq[j];
    if (f <= c.F0 + 0.001 || f >= Fend - 0.001) continue;
    const double t = c.t_of(f);
    const double A = c.ampli(t) / std::sqrt(c.Fdot(t));
    const double Psi = TwoPi * f * t - c.phase(t) - Pi / 4.;
    EXPECT_NEAR(fd->ampli[1][j], A, 1e-6 * A) << f;
    EXPECT_NEAR(fd->phase[1][j], Psi, 1e-6 * std::fabs(Psi)) << f;
    checked++;
  }
  EXPECT_GT(checked, 30);
  // Above the mode's last frequency: zero.
  for (int j = 0; j < fd->size; j++)
    if (fd->freq[j] > Fend + 1e-9) EXPECT_EQ(fd->ampli[1][j], 0.) << fd->freq[j];
  // Below its first frequency (it starts above f0): linear extrapolation.
  for (int j = 0; fd->freq[j + 1] < c.F0 - 1e-9; j++) {
    EXPECT_NE(fd->ampli[1][j], 0.);
    EXPECT_EQ(fd->ampli[1][j], 2. * fd->ampli[1][j + 1] - fd->ampli[1][j + 2]) << j;
    EXPECT_EQ(fd->phase[1][j], 2. * fd->phase[1][j + 1] - fd->phase[1][j + 2]) << j;
  }
}

TEST_F(SPATest, DecreasingFdotIsReplacedByAPowerLawTail) {
  // Fdot falls from the first sample: everything after it is the extension,
  // F_j = F_0 + j step up to the top of the grid, A_j = A_0 (F_0/F_j)^(10/3),
  // Psi_j = Psi_0 + 2 pi t_0 (F_j - F_0).
  Chirp c;
  c.a = 2e-4;
  c.b = -5e-7;
  c.t0 = 10.;
  c.T = 110.;
  auto fd = spa_of(c);
  // Reference values at the first sample, from the same derivative.
  const double t0 = c.t0, F0 = c.F(t0), A0 = c.ampli(t0) / std::sqrt(std::fabs(c.Fdot(t0)));
  const double Psi0 = TwoPi * F0 * t0 - c.phase(t0) - Pi / 4.;
  int checked = 0;
  for (int j = 0; j < fd->size; j++) {
    const double f = fd->freq[j];
    if (f <= F0 + 0.001 || f >= 0.049) continue;
    EXPECT_NEAR(fd->ampli[1][j], A0 * std::pow(F0 / f, 10. / 3.), 1e-6 * A0) << f;
    EXPECT_NEAR(fd->phase[1][j], Psi0 + TwoPi * t0 * (f - F0), 1e-6 * std::fabs(Psi0) + 1e-9) << f;
    checked++;
  }
  EXPECT_GT(checked, 50);
}

TEST_F(SPATest, PeakOfFdotOneSampleBeforeTheEnd) {
  // The last phase sample is lowered until Fdot peaks at N-2: one sample
  // after the peak, which is placed at the top of the grid.
  Chirp c;
  c.N = 400;
  std::vector<double> t(c.N), A(c.N), p(c.N), F(c.N), Fd(c.N);
  for (int i = 0; i < c.N; i++) {
    t[i] = c.T * i / (c.N - 1);
    A[i] = c.ampli(t[i]);
    p[i] = c.phase(t[i]);
  }
  bool found = false;
  for (double delta = 1e-9; delta < 1. && !found; delta *= 2.) {
    std::vector<double> q = p;
    q[c.N - 1] -= delta;
    D0_x_4(q.data(), t.data(), c.N, F.data());
    D0_x_4(F.data(), t.data(), c.N, Fd.data());
    int ipk = 1;
    while (ipk + 1 < c.N && Fd[ipk + 1] > Fd[ipk]) ipk++;
    if (ipk == c.N - 2) {
      found = true;
      p = q;
    }
  }
  ASSERT_TRUE(found);
  auto fd = spa(t, A, p);
  for (int j = 0; j < fd->size; j++) {
    EXPECT_TRUE(std::isfinite(fd->ampli[1][j])) << j;
    EXPECT_TRUE(std::isfinite(fd->phase[1][j])) << j;
  }
  // Between the mode's peak frequency and the top of the grid: the tail, not zeros.
  const int top = fd->size - 2;
  EXPECT_GT(fd->ampli[1][top], 0.);
}

TEST_F(SPATest, ModesOutsideTheGridStayZero) {
  // Frequencies above the whole grid: nothing to resample or extrapolate,
  // whether the time series is longer or shorter than the grid.
  for (int N : {2001, 30}) {
    Chirp c;
    c.F0 = 0.06;
    c.N = N;
    pars_.srate_interp = 0.1;
    auto fd = spa_of(c);
    for (int j = 0; j < fd->size; j++) EXPECT_EQ(fd->ampli[1][j], 0.) << "N=" << N << " j=" << j;
  }
}

TEST_F(PolarizationsTest, FrequencyResamplers) {
  // Multipoles: splines in each mode's own frequency; F and Fdot released.
  WaveformFD_lm *h = nullptr;
  WaveformFD_lm_alloc(&h, 20, "hflm");
  Owned<WaveformFD_lm> own(h);
  for (int i = 0; i < 20; i++) {
    h->F[1][i] = 0.1 + 0.05 * i;
    h->ampli[1][i] = 3. - h->F[1][i];
    h->phase[1][i] = 10. * h->F[1][i];
  }
  WaveformFD_lm_interp_ap(h, 30, 0., 0.05, "resampled");
  EXPECT_EQ(h->name, "resampled");
  ASSERT_EQ(h->size, 30);
  EXPECT_TRUE(h->F[1].empty());
  for (int j = 0; j < 30; j++) {
    const double f = 0.05 * j;
    EXPECT_EQ(h->freq[j], f);
    if (f <= 0.1 + 1e-12 || f >= 1.05 - 1e-12) {
      EXPECT_EQ(h->ampli[1][j], 0.) << j;
    } else {
      EXPECT_NEAR(h->ampli[1][j], 3. - f, 1e-12) << j;
      EXPECT_NEAR(h->phase[1][j], 10. * f, 1e-12) << j;
    }
  }

  // Polarizations: amplitude and phase from the old frequencies.
  WaveformFD *w = nullptr;
  WaveformFD_alloc(&w, 10, "waveform");
  Owned<WaveformFD> ownw(w);
  for (int i = 0; i < 10; i++) {
    w->freq[i] = 1. + i;
    w->ampli[i] = 2. * w->freq[i];
    w->phase[i] = -w->freq[i];
  }
  WaveformFD_interp_ap(w, 4, 2., 2., "");
  EXPECT_EQ(w->name, "waveform");
  EXPECT_EQ(w->freq, (std::vector<double>{2., 4., 6., 8.}));
  EXPECT_NEAR(w->ampli[3], 16., 1e-12);
  EXPECT_NEAR(w->phase[1], -4., 1e-12);
}

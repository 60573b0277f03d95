// Multipole mask, series containers and their operations, output files and
// the output directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelinS.h"
#include "qv_test_fatal.h"

namespace fs = std::filesystem;

namespace {

// Opened in binary mode so that the comparisons see the exact bytes. A missing file reads as an
// empty string, which then differs from the expected text.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// C-locale printf, the reference for the number formats.
template <class... A>
std::string fmt(const char *f, A... a) {
  // Each call formats at most one line of a file, far below 512 characters. snprintf would cut a
  // longer result short instead of overrunning the buffer, so longer texts are built by joining
  // several calls.
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// A hand-filled parameters record (the fields these operations read) and a
// private output directory.
class ContainersTest : public ::testing::Test {
 protected:
  // Everything the containers read from the run is set here before EOBPars is pointed at the
  // record, because allocation already consults it for the multipole selection.
  void SetUp() override {
    // Indices follow k = l(l-1)/2 + m - 2, so 0, 1 and 34 are (2,1), (2,2) and (8,8). Index 2,
    // which is (3,1), is left out on purpose: several tests use it as the multipole that was not
    // computed.
    pars_.use_mode_lm = {0, 1, 34};
    pars_.use_mode_lm_size = 3;
    pars_.q = 1.5;
    pars_.chi1 = 0.1;
    pars_.chi2 = -0.2;
    pars_.initial_frequency = 20.;
    pars_.M = 1.;
    pars_.LambdaAl2 = 400.;
    pars_.LambdaAl3 = 1000.5;
    pars_.LambdaAl4 = 2000.25;
    pars_.LambdaBl2 = 300.;
    pars_.LambdaBl3 = 700.;
    pars_.LambdaBl4 = 1500.;
    pars_.distance = 100.;
    pars_.coalescence_angle = 0.3;
    pars_.inclination = 1.2;
    // The leading zero digit shows whether the identity is printed at its full width of sixteen
    // digits.
    pars_.run_id = 0x0123456789abcdefull;
    dir_ = fs::temp_directory_path() / ("qv_containers_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory of the same name can remain from an earlier process that had the same number and
    // did not reach TearDown. Its files would upset the tests that count directory entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pars_.output_dir = dir_.string();
    EOBPars = &pars_;
  }
  void TearDown() override {
    // pars_ is destroyed with the fixture, so leaving EOBPars set would give later tests a
    // dangling pointer.
    EOBPars = nullptr;
    fs::remove_all(dir_);
  }

  // Multipoles with time t_i = t0 + i dt, ampli = k + t, phase = 2 t - k.
  Waveform_lm *make_hlm(int n, double t0, double dt, const char *name = "hlm") {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, n, name);
    for (int i = 0; i < n; i++) {
      h->time[i] = t0 + i * dt;
      for (int k = 0; k < KMAX; k++) {
        // Multipoles outside the mask have empty arrays, so writing to them would go out of
        // bounds.
        if (!h->kmask[k]) continue;
        // The values identify multipole and sample at once. For k = 34 at t = 2 the amplitude is
        // 36, and for k = 1 at t = 1 the phase is 2 - 1 = 1. The tests below quote such numbers
        // directly.
        h->ampli[k][i] = k + h->time[i];
        h->phase[k][i] = 2. * h->time[i] - k;
      }
    }
    return h;
  }
  Dynamics *make_dyn(int n, double t0, double dt, const char *name = "dyn") {
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, n, name);
    for (int i = 0; i < n; i++) {
      d->time[i] = t0 + i * dt;
      // The tens give the variable and the remainder the time, so the expected 72 for EOB_E0 at t
      // = 2 means that this is variable 7. The caller has to release the container, usually by
      // handing it to Owned.
      for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) d->data[v][i] = v * 10. + d->time[i];
    }
    return d;
  }

  // Value initialisation zeroes the plain fields that SetUp does not set.
  EOBParameters pars_{};
  fs::path dir_;
};

}  // namespace

TEST(MultipoleMask, Selections) {
  struct Case {
    std::vector<int> idx;
    int on;
    std::vector<int> active;
  };
  std::vector<int> all(KMAX);
  for (int k = 0; k < KMAX; k++) all[k] = k;
  // The second and third rows differ only in the last argument of the call: an entry of -1 selects
  // nothing when it is 0 and every multipole when it is 1.
  const std::vector<Case> cases = {
      {{}, 0, {}},
      {{-1}, 0, {}},
      {{-1}, 1, all},
      {{1}, 0, {1}},
      {{0, 1, 34}, 0, {0, 1, 34}},
      {{1, 1, 99, -5}, 0, {1}},  // out-of-range values ignored, repetitions harmless
  };
  for (const Case &c : cases) {
    int kmask[KMAX];
    // Filled with a nonzero value first, so that an entry the function failed to write would show
    // up as active.
    for (int &k : kmask) k = 7;
    set_multipolar_idx_mask(kmask, KMAX, c.idx.data(), static_cast<int>(c.idx.size()), c.on);
    std::vector<int> active;
    for (int k = 0; k < KMAX; k++)
      if (kmask[k]) active.push_back(k);
    EXPECT_EQ(active, c.active) << "case with " << c.idx.size() << " entries, on=" << c.on;
  }
  // Ties the index to its (l, m) pair by k = l(l-1)/2 + m - 2. For l = 3, m = 1 that is 3 + 1 - 2
  // = 2. File names and selections depend on the tables and this formula agreeing.
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(LINDEX[k] * (LINDEX[k] - 1) / 2 + MINDEX[k] - 2, k);
}

TEST_F(ContainersTest, AllocationAndRelease) {
  Owned<Waveform_lm> h(make_hlm(4, 0., 1.));
  for (int k = 0; k < KMAX; k++) {
    const bool on = (k == 0 || k == 1 || k == 34);
    EXPECT_EQ(h->kmask[k], on ? 1 : 0) << k;
    // An unselected multipole has no samples at all, not an array of zeros, so code must look at
    // kmask before it indexes.
    EXPECT_EQ(h->ampli[k].size(), on ? 4u : 0u) << k;
  }
  Waveform_lm_t *ht = nullptr;
  Waveform_lm_t_alloc(&ht);
  EXPECT_EQ(ht->kmask[1], 1);
  EXPECT_EQ(ht->kmask[2], 0);
  EXPECT_EQ(ht->ampli[1], 0.);
  Waveform_lm_t_free(ht);

  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, 3, "hflm");
  EXPECT_EQ(hf->Fdot[34], std::vector<double>(3, 0.));
  EXPECT_TRUE(hf->F[2].empty());
  WaveformFD_lm_free(hf);

  NQCdata *nqc = nullptr;
  NQCdata_alloc(&nqc);
  EXPECT_EQ(nqc->hlm->a1[1], 0.);
  EXPECT_EQ(nqc->flx->maxk, 0);
  NQCdata_free(nqc);

  // Every free function accepts NULL.
  Waveform_free(nullptr);
  WaveformFD_free(nullptr);
  Waveform_lm_free(nullptr);
  WaveformFD_lm_free(nullptr);
  Waveform_lm_t_free(nullptr);
  Dynamics_free(nullptr);
  NQCdata_free(nullptr);

  // use_mode_lm of [-1] selects nothing for the run's containers.
  pars_.use_mode_lm = {-1};
  Owned<Waveform_lm> none(make_hlm(2, 0., 1.));
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(none->kmask[k], 0);

  Waveform_lm *w = nullptr;
  // One character over the limit is refused, and 1023 characters, tested next, are accepted in
  // full.
  const std::string long_name(1024, 'x');
  EXPECT_EQ(fatal_message([&] { Waveform_lm_alloc(&w, 2, long_name.c_str()); }),
            "container name longer than 1023 characters");
  Waveform *ok = nullptr;
  Waveform_alloc(&ok, 1, std::string(1023, 'y').c_str());
  EXPECT_EQ(ok->name.size(), 1023u);
  Waveform_free(ok);
  // Placed last because no container of multipoles can be allocated in this test once the record
  // is gone. The error must name the missing EOBPars.
  EOBPars = nullptr;
  EXPECT_NE(fatal_message([&] { Waveform_lm_alloc(&w, 2, "h"); }).find("EOBPars"), std::string::npos);
}

TEST_F(ContainersTest, PushKeepsLeadingValues) {
  Waveform_lm *h = make_hlm(3, 0., 1.);
  // own keeps the pointer as it is now and frees it at the end. The pushes below therefore have to
  // resize this same object, although they receive the address of h.
  Owned<Waveform_lm> own(h);
  Waveform_lm_push(&h, 10);
  EXPECT_EQ(h->size, 10);
  EXPECT_EQ(h->time.size(), 10u);
  EXPECT_EQ(h->ampli[34][2], 36.);
  EXPECT_TRUE(h->ampli[2].empty());
  // Shrinking goes through the same call: samples beyond the new size are dropped and the first
  // ones stay, here 2 * 1 - 1 = 1 for the second phase value.
  Waveform_lm_push(&h, 2);
  EXPECT_EQ(h->phase[1].size(), 2u);
  EXPECT_EQ(h->phase[1][1], 1.);

  Dynamics *d = make_dyn(3, 0., 1.);
  Owned<Dynamics> ownd(d);
  Dynamics_push(&d, 6);
  EXPECT_EQ(d->size, 6);
  EXPECT_EQ(d->data[EOB_E0].size(), 6u);
  EXPECT_EQ(d->data[EOB_E0][2], 72.);

  Waveform *w = nullptr;
  Waveform_alloc(&w, 2, "w");
  Owned<Waveform> ownw(w);
  w->real[1] = 5.;
  Waveform_push(&w, 4);
  EXPECT_EQ(w->imag.size(), 4u);
  EXPECT_EQ(w->real[1], 5.);
}

TEST(UniformGrid, Size) {
  // The grid 0, 3, 6, 9 has four points and stops below 10. An interval of zero length still has
  // one point, and (2048 - 20) / 0.5 = 4056 steps give 4057 points.
  EXPECT_EQ(get_uniform_size(10., 0., 3.), 4);
  EXPECT_EQ(get_uniform_size(7.25, 7.25, 0.1), 1);
  EXPECT_EQ(get_uniform_size(2048., 20., 0.5), 4057);
}

TEST_F(ContainersTest, ExtractWindows) {
  Owned<Waveform_lm> h(make_hlm(10, 0., 1.));
  Waveform_lm *b = nullptr;
  // A window reaching both ends: all samples but the last.
  Waveform_lm_extract(h.get(), -1., 10., &b, "whole");
  Owned<Waveform_lm> ownb(b);
  EXPECT_EQ(b->name, "whole");
  ASSERT_EQ(b->size, 9);
  EXPECT_EQ(b->time[8], 8.);
  // The last sample kept is at t = 8, so the value is 34 + 8 = 42. The sample at t = 9 is left out
  // although the window extends beyond it.
  EXPECT_EQ(b->ampli[34][8], 42.);
  EXPECT_EQ(b->phase[0][0], 0.);

  // to between samples: starts at the sample before it; ends before the first sample past tn.
  Waveform_lm *c = nullptr;
  Waveform_lm_extract(h.get(), 2.5, 6.5, &c, "mid");
  Owned<Waveform_lm> ownc(c);
  ASSERT_EQ(c->size, 5);
  EXPECT_EQ(c->time[0], 2.);
  EXPECT_EQ(c->time[4], 6.);
  EXPECT_EQ(c->ampli[1][4], 7.);

  Dynamics *d = make_dyn(10, 0., 1.), *e = nullptr;
  Owned<Dynamics> ownd(d);
  d->r = 12.;
  Dynamics_extract(d, 3., 100., &e, "dyn_mrg");
  Owned<Dynamics> owne(e);
  // The window runs past the end at t = 9, so the last sample is dropped here as well and six
  // remain.
  ASSERT_EQ(e->size, 6);  // 3..8
  EXPECT_EQ(e->time[0], 3.);
  EXPECT_EQ(e->data[EOB_PRSTAR][5], 58.);
  EXPECT_EQ(e->r, 0.);  // scalars are not copied

  Waveform_lm *x = nullptr;
  // Three windows with nothing in them are refused, each with its own message: one whose end
  // precedes its start, one that starts after the last time, 9, and one that ends before the first
  // time, 0.
  EXPECT_EQ(fatal_message([&] { Waveform_lm_extract(h.get(), 5., 4., &x, "x"); }), "Bad choice of times: tn < to");
  EXPECT_EQ(fatal_message([&] { Waveform_lm_extract(h.get(), 9.5, 12., &x, "x"); }),
            "Nothing to extract, to > time[size-1]");
  EXPECT_EQ(fatal_message([&] { Dynamics_extract(d, -5., -1., &e, "x"); }), "Nothing to extract, tn < time[0]");
}

TEST_F(ContainersTest, JoinDropsTheCoincidentSample) {
  // b starts exactly on sample 5 of a: a's sample 5 and b's first both go.
  Waveform_lm *a = make_hlm(10, 0., 1., "a");
  Waveform_lm *b = make_hlm(7, 5., 0.5, "b");
  Owned<Waveform_lm> owna(a), ownb(b);
  // a keeps its five samples 0 to 4, and b supplies the six from 5.5 to 8, which makes 11. The
  // values move along with the times: at index 5 the amplitude of k = 34 is 34 + 5.5 = 39.5.
  Waveform_lm_join(a, b, 5.);
  std::vector<double> expected = {0., 1., 2., 3., 4., 5.5, 6., 6.5, 7., 7.5, 8.};
  EXPECT_EQ(a->time, expected);
  EXPECT_EQ(a->size, 11);
  EXPECT_EQ(a->ampli[34][5], 39.5);
  EXPECT_EQ(a->phase[1][10], 15.);
  EXPECT_EQ(b->size, 7);  // b is read only

  // The container that starts first receives the result, whatever the order.
  Waveform_lm *c = make_hlm(10, 0., 1., "c");
  Waveform_lm *d = make_hlm(7, 5., 0.5, "d");
  Owned<Waveform_lm> ownc(c), ownd(d);
  // The arguments are swapped compared with the first join. c starts at 0 and d at 5, so c is
  // changed and d keeps its seven samples.
  Waveform_lm_join(d, c, 5.);
  EXPECT_EQ(c->time, expected);
  EXPECT_EQ(d->size, 7);

  // Not coincident: the last sample of a at or before to is replaced.
  Dynamics *da = make_dyn(10, 0., 1.), *db = make_dyn(4, 4.7, 0.5);
  Owned<Dynamics> ownda(da), owndb(db);
  // The sample of da at t = 4 is the last one not after 4.7, so it gives way to the first of db.
  // Four samples from each side remain, and variable 3 at index 4 reads 30 + 4.7 = 34.7.
  Dynamics_join(da, db, 4.7);
  EXPECT_EQ(da->time, (std::vector<double>{0., 1., 2., 3., 4.7, 5.2, 5.7, 6.2}));
  EXPECT_EQ(da->data[EOB_MOMG][4], 34.7);

  // Nothing changes when to is past b or not after the start of a.
  Dynamics *ea = make_dyn(5, 0., 1.), *eb = make_dyn(3, 2., 1.);
  Owned<Dynamics> ownea(ea), owneb(eb);
  // eb ends at t = 4, so a joining time of 4.5 lies beyond it. In the next call the time 0 equals
  // the start of ea, which would leave nothing of it to keep.
  Dynamics_join(ea, eb, 4.5);
  Dynamics_join(ea, eb, 0.);
  EXPECT_EQ(ea->size, 5);
  EXPECT_EQ(ea->time[4], 4.);
}

TEST_F(ContainersTest, UniformResampling) {
  // Linear series are reproduced by the splines.
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, 30, "hlm");
  Owned<Waveform_lm> own(h);
  for (int i = 0; i < 30; i++) {
    // The quadratic term makes the spacing uneven, so the resampling really interpolates. The last
    // time is 8.7 + 8.41 = 17.11, and a step of 0.1 then gives 172 points, the last one at 17.1.
    h->time[i] = 0.3 * i + 0.01 * i * i;
    h->ampli[1][i] = 2. + h->time[i];
    h->phase[1][i] = -3. * h->time[i];
  }
  const double tlast = h->time[29];
  const int n = get_uniform_size(tlast, 0., 0.1);
  Waveform_lm_interp(h, n, 0., 0.1, "hlm_interp");
  EXPECT_EQ(h->name, "hlm_interp");
  ASSERT_EQ(h->size, n);
  ASSERT_EQ(h->phase[1].size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    // Compared exactly: the grid times must come from multiplying the step by the index, because
    // adding 0.1 repeatedly would build up rounding errors.
    EXPECT_EQ(h->time[i], i * 0.1);
    EXPECT_NEAR(h->ampli[1][i], 2. + i * 0.1, 1e-12);
    EXPECT_NEAR(h->phase[1][i], -0.3 * i, 1e-12);
  }
  Waveform_lm_interp(h, 5, 0., 0.2, "");
  EXPECT_EQ(h->name, "hlm_interp");

  Dynamics *d = make_dyn(12, 0., 1.);
  Owned<Dynamics> ownd(d);
  Dynamics_interp(d, 23, 0., 0.5, "dyn_interp");
  EXPECT_EQ(d->dt, 0.5);
  EXPECT_EQ(d->name, "dyn_interp");
  // Sample 21 of the new grid lies at 21 * 0.5 = 10.5, halfway between two original samples.
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) EXPECT_NEAR(d->data[v][21], v * 10. + 10.5, 1e-12);
}

TEST_F(ContainersTest, SetParamsCopiesTheRunParameters) {
  pars_.size = 500;
  pars_.dt = 0.5;
  pars_.ode_tmax = 1e6;
  pars_.nu = 0.24;
  pars_.japA2 = 1.5;
  pars_.japB2 = 2.5;
  pars_.japT2 = 3.5;
  pars_.kapT4 = 7.;
  pars_.abhf = 0.68;
  pars_.use_tidal = TIDES_QUORVELIN;
  pars_.use_tidal_gravitomagnetic = TIDES_GM_PN;
  pars_.use_spins = 1;
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 1, "dyn");
  Owned<Dynamics> own(d);
  // Set to 1 so that the reset to 0 by the call can be seen.
  d->store = 1;
  Dynamics_set_params(d);
  EXPECT_EQ(d->store, 0);
  // size now says 500 while the arrays still hold one sample. Code that loops up to size after
  // this call has to resize the arrays first.
  EXPECT_EQ(d->size, 500);
  EXPECT_EQ(d->time.size(), 1u);  // not resized
  EXPECT_EQ(d->dt, 0.5);
  EXPECT_EQ(d->t_stop, 1e6);
  EXPECT_EQ(d->nu, 0.24);
  EXPECT_EQ(d->q, 1.5);
  EXPECT_EQ(d->chi2, -0.2);
  // The three values differ from one another, so a mix-up between the A, B and T coefficients
  // would be noticed.
  EXPECT_EQ(d->kapA2j, 1.5);
  EXPECT_EQ(d->kapB2j, 2.5);
  EXPECT_EQ(d->kapT2j, 3.5);
  EXPECT_EQ(d->kapT4, 7.);
  EXPECT_EQ(d->abhf, 0.68);
  EXPECT_EQ(d->use_tidal, TIDES_QUORVELIN);
  EXPECT_EQ(d->use_tidal_gravitomagnetic, TIDES_GM_PN);
  EXPECT_EQ(d->use_spins, 1);
}

TEST_F(ContainersTest, AmplitudePhaseMaps) {
  Waveform *w = nullptr;
  Waveform_alloc(&w, 3, "w");
  Owned<Waveform> own(w);
  const double A[3] = {1., 2., 0.5}, p[3] = {0.3, 2.0, 5.5};
  for (int i = 0; i < 3; i++) {
    w->ampli[i] = A[i];
    w->phase[i] = p[i];
  }
  // With 0 as the second argument the real and imaginary parts are filled from amplitude and
  // phase, as A cos(phase) and -A sin(phase). The minus sign is the convention that the way back
  // and the reim files share.
  Waveform_rmap(w, 0, 0);
  EXPECT_NEAR(w->real[1], 2. * std::cos(2.), 1e-15);
  EXPECT_NEAR(w->imag[1], -2. * std::sin(2.), 1e-15);
  Waveform_rmap(w, 1, 1);  // back, the phase unwrapped into a growing one
  for (int i = 0; i < 3; i++) EXPECT_NEAR(w->ampli[i], A[i], 1e-15);
  // Only differences are compared, since a common offset of whole turns is left open. The phase
  // 5.5 has the principal value -0.78, which is 2.78 below the 2.0 before it. That drop is smaller
  // than pi, so an unwrapping that corrects only larger jumps would keep it. Getting 5.2 shows
  // that the phase is taken as growing.
  EXPECT_NEAR(w->phase[1] - w->phase[0], 1.7, 1e-14);
  EXPECT_NEAR(w->phase[2] - w->phase[0], 5.2, 1e-14);

  WaveformFD *f = nullptr;
  WaveformFD_alloc(&f, 1, "f");
  Owned<WaveformFD> ownf(f);
  f->preal[0] = 1.;
  f->creal[0] = 2.;
  f->pimag[0] = -4.;
  // The plus and cross parts are added first: the real part is 1 + 2 = 3 and the imaginary part
  // -4, which gives the amplitude 5. The opposite direction is refused below, because one
  // amplitude and phase cannot be split back into two polarisations.
  WaveformFD_rmap(f, 1, 0);
  EXPECT_DOUBLE_EQ(f->ampli[0], 5.);
  EXPECT_DOUBLE_EQ(f->phase[0], Pi - std::atan2(-4., 3.));
  EXPECT_EQ(fatal_message([&] { WaveformFD_rmap(f, 0, 0); }), "cannot fill real/imag of cross/plus polarization.");
}

TEST_F(ContainersTest, PolarizationFiles) {
  Waveform *w = nullptr;
  Waveform_alloc(&w, 2, "waveform");
  Owned<Waveform> own(w);
  const double row[2][5] = {{-1234.5678901, 1.2345678901234e-21, -9.87654321e-22, 1.5e-21, 3.14159265358979},
                            {0., 0., -0., 1e300, 12.5}};
  for (int i = 0; i < 2; i++) {
    w->time[i] = row[i][0];
    w->real[i] = row[i][1];
    w->imag[i] = row[i][2];
    w->ampli[i] = row[i][3];
    w->phase[i] = row[i][4];
  }
  Waveform_output(w);
  // Three lines describe the run, with its identity at the end of the third, and a fourth names
  // the columns. The same text is reused for the frequency-domain file further down.
  std::string header =
      fmt("# q=%e chizA=%e chizB=%e f0=%e\n", 1.5, 0.1, -0.2, 20.) +
      fmt("# M=%e LambdaA=[%e,%e,%e] LambdaBl2=[%e,%e,%e]\n", 1., 400., 1000.5, 2000.25, 300., 700., 1500.) +
      fmt("# D=%e phi=%e iota=%e", 100., 0.3, 1.2) + " run=0123456789abcdef\n";
  std::string expected = header + "# t:0 real:1 imag:2 Ampli:3 Phase:4\n";
  for (int i = 0; i < 2; i++)
    expected += fmt("%.9e %.12e %.12e %.12e %.12e\n", row[i][0], row[i][1], row[i][2], row[i][3], row[i][4]);
  EXPECT_EQ(read_file(dir_ / "waveform.txt"), expected);

  // Zero samples: the header alone. No temporary file is left behind.
  Waveform_push(&w, 0);
  Waveform_output(w);
  EXPECT_EQ(read_file(dir_ / "waveform.txt"), header + "# t:0 real:1 imag:2 Ampli:3 Phase:4\n");
  // Three writes went to the same name or will do so, and a temporary file that was not renamed or
  // removed would raise the count above one.
  int nfiles = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir_)) nfiles++;
  EXPECT_EQ(nfiles, 1);

  // The frequency-domain file has the same name and the columns of h+ and hx.
  WaveformFD *f = nullptr;
  WaveformFD_alloc(&f, 1, "waveform");
  Owned<WaveformFD> ownf(f);
  f->freq[0] = 20.5;
  f->preal[0] = 1.;
  f->pimag[0] = 2.;
  f->creal[0] = 3.;
  f->cimag[0] = 4.;
  // Must not reach the file. The four data columns hold preal, pimag, creal and cimag, although
  // the header line keeps the names it has in the time domain.
  f->ampli[0] = 99.;
  WaveformFD_output(f);
  EXPECT_EQ(read_file(dir_ / "waveform.txt"), header + "# f:0 real:1 imag:2 Ampli:3 Phase:4\n" +
                                                  fmt("%.9e %.12e %.12e %.12e %.12e\n", 20.5, 1., 2., 3., 4.));
}

// Long series released by one run are reused by the thread's next: a
// container made from reused memory must still start as zeros.
TEST_F(ContainersTest, ReusedLongSeriesStartAsZeros) {
  const int n = 700000;  // above the 4 MB from which series are kept
  // The first round fills every checked array with 7 and releases it. If the second round is given
  // that memory again without zeroing, the 7s appear in its check. The arrays are 700000 * 8 bytes
  // = 5.6 MB each, above the limit mentioned.
  for (int round = 0; round < 2; round++) {
    Waveform *w = nullptr;
    Waveform_alloc(&w, n, "waveform");
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, n, "hlm");
    for (auto *v : {&w->time, &w->real, &w->imag, &w->ampli, &w->phase, &h->time, &h->ampli[1], &h->phase[1]}) {
      ASSERT_EQ(v->size(), (size_t)n);
      for (double x : *v) ASSERT_EQ(x, 0.) << "round " << round;
      std::fill(v->begin(), v->end(), 7.);
    }
    Waveform_free(w);
    Waveform_lm_free(h);
  }
}

// Long files are formatted in chunks on several threads: the rows must
// still come out complete and in order, the bytes those of printf.
TEST_F(ContainersTest, LongFileRowsInOrder) {
  const int n = 50021;  // more than a few chunks, the last one partial
  Waveform *w = nullptr;
  Waveform_alloc(&w, n, "waveform");
  Owned<Waveform> own(w);
  for (int i = 0; i < n; i++) {
    w->time[i] = 0.25 * i;
    w->real[i] = 1e-21 * std::sin(0.01 * i);
    w->imag[i] = -1e-21 * std::cos(0.01 * i);
    w->ampli[i] = 1e-21 + 1e-25 * i;
    w->phase[i] = 0.0123 * i;
  }
  Waveform_output(w);
  const std::string got = read_file(dir_ / "waveform.txt");
  // The header is taken from the file itself, since the test of the polarisation files already
  // checks it. Only the rows are rebuilt here.
  const size_t body = got.find("# t:0 real:1 imag:2 Ampli:3 Phase:4\n");
  ASSERT_NE(body, std::string::npos);
  std::string expected = got.substr(0, body) + "# t:0 real:1 imag:2 Ampli:3 Phase:4\n";
  for (int i = 0; i < n; i++)
    expected += fmt("%.9e %.12e %.12e %.12e %.12e\n", w->time[i], w->real[i], w->imag[i], w->ampli[i], w->phase[i]);
  // EXPECT_EQ would print both strings on a failure, and each is more than 4 MB long.
  EXPECT_TRUE(got == expected);
}

TEST_F(ContainersTest, DynamicsFile) {
  Owned<Dynamics> d(make_dyn(2, 0.25, 1.));
  Dynamics_output(d.get());
  // The column line comes first and the identity second, the reverse of the waveform file, so a
  // reader cannot assume one header layout for both.
  std::string expected = "# t:0 r:1 phi:2 Pphi:3 MOmega:4 ddor:5 Prstar:6 MOmega_orb:7 E:8\n# run=0123456789abcdef\n";
  for (int i = 0; i < 2; i++) {
    expected += fmt("%.9e", d->time[i]);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) expected += fmt(" %.12e", d->data[v][i]);
    expected += "\n";
  }
  EXPECT_EQ(read_file(dir_ / "dyn.txt"), expected);
}

TEST_F(ContainersTest, MultipoleFiles) {
  Owned<Waveform_lm> h(make_hlm(2, 0., 0.5, "hlm"));
  // output_lm chooses among the computed multipoles. Index 0 is computed as well but not listed,
  // so hlm_l2_m1.txt must not appear.
  pars_.output_lm = {1, 34};
  pars_.output_lm_size = 2;
  Waveform_lm_output(h.get());
  Waveform_lm_output_reim(h.get());
  EXPECT_EQ(read_file(dir_ / "hlm_l2_m2.txt"),
            fmt("%.9e %.16e %.16e\n", 0., 1., -1.) + fmt("%.9e %.16e %.16e\n", 0.5, 1.5, 0.));
  // The second row of (8,8) at t = 0.5: the amplitude is 34 + 0.5 and the phase 2 * 0.5 - 34 =
  // -33.
  const double A = 34.5, p = 1. - 34.;
  EXPECT_EQ(read_file(dir_ / "hlm_l8_m8_reim.txt"),
            fmt("%.9e %.12e %.12e\n", 0., 34. * std::cos(-34.), -34. * std::sin(-34.)) +
                fmt("%.9e %.12e %.12e\n", 0.5, A * std::cos(p), -A * std::sin(p)));
  EXPECT_FALSE(fs::exists(dir_ / "hlm_l2_m1.txt"));

  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, 1, "hflm");
  Owned<WaveformFD_lm> ownf(hf);
  hf->freq[0] = 0.01;
  hf->ampli[1][0] = 2.;
  hf->phase[1][0] = 0.5;
  WaveformFD_lm_output(hf);
  WaveformFD_lm_output_reim(hf);
  EXPECT_EQ(read_file(dir_ / "FD_hflm_l2_m2.txt"), fmt("%.9e %.16e %.16e\n", 0.01, 2., 0.5));
  EXPECT_EQ(read_file(dir_ / "FD_hflm_l2_m2_reim.txt"),
            fmt("%.9e %.12e %.12e\n", 0.01, 2. * std::cos(0.5), -2. * std::sin(0.5)));

  // A selected multipole that was not computed is refused, not read.
  pars_.output_lm = {2};
  pars_.output_lm_size = 1;
  EXPECT_EQ(fatal_message([&] { Waveform_lm_output(h.get()); }),
            "output_lm selects a multipole that was not computed: l3_m1");
}

TEST_F(ContainersTest, WriterFailures) {
  Waveform *w = nullptr;
  Waveform_alloc(&w, 1, "waveform");
  Owned<Waveform> own(w);
  // This directory is not created, and the writers do not create it either. That is what makes
  // opening the file fail.
  const std::string dir = (dir_ / "missing").string();
  pars_.output_dir = dir;
  // The file, its path, the reason and the key that placed it there.
  const std::string where = ": No such file or directory; the directory is output_dir = \"" + dir + "\")";
  EXPECT_EQ(fatal_message([&] { Waveform_output(w); }), "error opening file waveform (" + dir + "/waveform.txt" + where);
  Owned<Dynamics> d(make_dyn(1, 0., 1.));
  EXPECT_EQ(fatal_message([&] { Dynamics_output(d.get()); }), "error opening file dyn (" + dir + "/dyn.txt" + where);
  Owned<Waveform_lm> h(make_hlm(1, 0., 1.));
  pars_.output_lm = {1};
  // The message for multipoles begins with the path, while the ones for the waveform and the
  // dynamics begin with the container's name and give the path in parentheses.
  const std::string path = dir + "/hlm_l2_m2.txt";
  EXPECT_EQ(fatal_message([&] { Waveform_lm_output(h.get()); }),
            "error opening file " + path + " (No such file or directory; the directory is output_dir = \"" + dir + "\")");
}

TEST_F(ContainersTest, ConcurrentWritersLeaveOneWholeFile) {
  const int nthreads = 4, nrows = 3000;
  std::vector<std::string> contents(nthreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < nthreads; t++) {
    threads.emplace_back([&, t] {
      // Each thread has its own copy of the parameters and sets EOBPars to it before allocating.
      // The copy lives until the thread's last write.
      EOBParameters pars = pars_;
      EOBPars = &pars;
      Waveform *w = nullptr;
      Waveform_alloc(&w, nrows, "waveform");
      // The time marks the writer. With 3000 rows and an offset of 1e6 per thread the ranges do
      // not overlap, so a single row from another thread is recognised.
      for (int i = 0; i < nrows; i++) w->time[i] = t * 1e6 + i;
      for (int rep = 0; rep < 5; rep++) Waveform_output(w);
      Waveform_free(w);
    });
  }
  for (auto &th : threads) th.join();
  const std::string got = read_file(dir_ / "waveform.txt");
  // The search text is 8 characters long including its newline, and a non-negative number in %.9e
  // format takes 15, as in 1.000000000e+06.
  const std::string first_time_line = got.substr(got.find("Phase:4\n") + 8, 15);
  int writer = -1;
  for (int t = 0; t < nthreads; t++)
    if (first_time_line == fmt("%.9e", t * 1e6)) writer = t;
  ASSERT_GE(writer, 0);
  // Every row comes from that writer.
  std::istringstream in(got);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#') continue;
    // The row number is part of the expected time, so a missing, repeated or misplaced row is
    // found as well as one from another writer.
    EXPECT_EQ(line.substr(0, 15), fmt("%.9e", writer * 1e6 + rows)) << rows;
    rows++;
  }
  EXPECT_EQ(rows, nrows);
}

// The files' numbers come from a fast exact formatter; its bytes must be
// C-locale printf's for every double, so it is compared on random values
// over the whole exponent range, on the values next to each rounding
// boundary (the carry into a new decade, halfway cases, exact ties) and on
// the special values.
TEST(NumberFormat, ScientificEqualsPrintf) {
  std::vector<double> xs = {0., -0., 1., -1., 0.5, 1.5, 2.5, 0.125, 0.375, 9.5, 10., 1e22, 1e23, 9.999999999995,
                            9.9999999999995, 0.99999999999995, 1e-310, 5e-324, 1.7976931348623157e308,
                            2.2250738585072014e-308, HUGE_VAL, -HUGE_VAL, std::nan(""), 4.925491025543576e-6,
                            3.085677581491367e22};
  // A fixed start value gives the same numbers on each run, so a failure can be repeated. It must
  // not be zero, because this shift-and-xor generator would then return only zeros.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 60000; i++) {
    uint64_t bits = next();
    // Raw random bits spread over all exponents, infinities and NaNs included. Every second value
    // keeps its sign and fraction but gets an exponent field from 923 to 1082, which means
    // magnitudes from 2^-100 up to below 2^60.
    if (i % 2) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(1023 + int(next() % 160) - 100) << 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    xs.push_back(x);
  }
  // Decimal values with prec + 1 digits and their halfway points, and their neighbours.
  for (int i = 0; i < 3000; i++) {
    // An integer of exactly 13 digits. Scaled by 1e-12 it has one digit before the point and
    // twelve after it, the precision used for the waveform columns.
    const double d = double(1000000000000ull + next() % 9000000000000ull);
    // Adding 0.5 puts the value halfway between two results of twelve decimals. The scaling itself
    // rounds, so the neighbouring doubles on both sides are tested too, to cover values just below
    // and just above the boundary.
    for (double base : {d * 1e-12, (d + 0.5) * 1e-12, (d + 0.5) * 1e-21, (d + 0.5) * 1e-9 * 1e-25})
      for (double x : {std::nextafter(base, 0.), base, std::nextafter(base, 1e300)}) xs.push_back(x);
  }
  for (double x : xs)
    for (int prec : {0, 1, 6, 9, 12, 16, 17}) {
      char buf[64];
      // The string is built from the returned length, so the test does not depend on a terminating
      // zero. The longest result, with 17 decimals, a sign and an exponent of three digits, has 25
      // characters and fits easily.
      const std::string got(buf, format_scientific(buf, x, prec));
      ASSERT_EQ(got, fmt("%.*e", prec, x)) << "prec " << prec;
    }
}

TEST(OutputDirectory, Mkdir) {
  const fs::path base = fs::temp_directory_path() / ("qv_mkdir_" + std::to_string(getpid()));
  fs::remove_all(base);
  // None of the parents exists, so all levels have to be created by one call, including one with a
  // space in its name.
  const fs::path nested = base / "a" / "b c" / "d";
  EXPECT_EQ(system_mkdir(nested.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(system_mkdir(nested.c_str()), 0);  // existing directory
  const fs::path file = base / "plain";
  std::ofstream(file) << "x";
  // An existing path counts as success only if it is a directory. A regular file is refused both
  // as the target and as a parent.
  EXPECT_NE(system_mkdir(file.c_str()), 0);
  EXPECT_NE(system_mkdir((file / "sub").c_str()), 0);
  // Only a path: no command interpreter sees it.
  const fs::path odd = base / "x; touch injected";
  // The whole text is one directory name. If it went through a shell, the part after the semicolon
  // would create a file in the working directory, which the next check looks for.
  EXPECT_EQ(system_mkdir(odd.c_str()), 0);
  EXPECT_FALSE(fs::exists("injected"));
  EXPECT_NE(system_mkdir(""), 0);
  fs::remove_all(base);
}

TEST(ErrorReports, Format) {
  try {
    errorexits("src/QuorvelinSPars.cpp", 42, "unknown parameter/wrong type for", "use_flm");
    // Reached only if errorexits returned, which would let the caller carry on after a fatal
    // error.
    FAIL();
  } catch (const FatalError &e) {
    // Message and key are joined by one space, and the location follows after two. The
    // command-line tests search for the ", line " part of this format.
    EXPECT_EQ(e.report(), "Error: unknown parameter/wrong type for use_flm  (src/QuorvelinSPars.cpp, line 42)\n");
  }
}

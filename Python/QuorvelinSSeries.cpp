// The quorvelins front's work on long arrays (EOBRun_module's private
// _uniform_series, _polarizations and _multipole_reading): a run's
// multipoles resampled onto the front's uniform grid and summed to
// polarizations, and what the front reads from a run.
//
// The front reads the multipoles of a run (amplitude and phase on the
// model's own, non-uniform, time grid) and needs them on the grid
// t = k delta_t around the merger, seen by an observer. Done in numpy, that
// work held the interpreter lock for a fifth of each waveform and capped
// thread batches; each numpy call on a long array also hands the lock to
// another thread and queues for it again. Here it runs in one call per
// series with the lock released, writing into numpy arrays allocated
// beforehand. The interpolation is the model's own: the natural cubic spline
// with which a run resamples onto its uniform grid.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <string>
#include <vector>

#include <fftw3.h>

#include "QuorvelinS.h"
#include "QuorvelinSDict.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using quorvelins_py::InterruptibleRun;

// Samples between two looks for Ctrl-C in the loops over a long series.
constexpr size_t kInterruptStretch = size_t{1} << 16;

// Runs f with the interpreter lock released and, on the main thread, the
// interrupt hook installed: a pending Ctrl-C ends it, and the handler's
// exception (KeyboardInterrupt) is what the caller gets.
template <class F>
void unlocked_interruptible(F &&f) {
  InterruptibleRun interruptible;
  try {
    py::gil_scoped_release nogil;
    f();
  } catch (const RunInterrupted &) {
    throw py::error_already_set();
  }
}

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ComplexSamples = py::array_t<std::complex<double>>;

// One multipole of a run: the model's index and its samples. The arrays are
// the caller's own when they are contiguous doubles (EOBRunPy's are).
struct Multipole {
  int k;
  Samples amplitude, phase;
};

Samples samples(py::handle x, const char *what, py::ssize_t n) {
  auto a = Samples::ensure(x);
  if (!a || a.ndim() != 1) throw py::value_error(std::string(what) + " must be a one-dimensional array of floats");
  if (n >= 0 && a.shape(0) != n)
    throw py::value_error(std::string(what) + " has " + std::to_string(a.shape(0)) + " samples, the times " +
                          std::to_string(n));
  return a;
}

Samples knots(py::handle t_in) {
  Samples t = samples(t_in, "t", -1);
  if (t.shape(0) < 3 || t.shape(0) > INT_MAX) throw py::value_error("t must hold from 3 to INT_MAX samples");
  return t;
}

std::vector<Multipole> read_multipoles(py::sequence seq, py::ssize_t n) {
  std::vector<Multipole> out;
  for (py::handle item : seq) {
    if (!py::isinstance<py::sequence>(item) || py::len(item) != 3)
      throw py::value_error("each multipole must be a triple (k, amplitude, phase)");
    auto entry = py::reinterpret_borrow<py::sequence>(item);
    const int k = entry[0].cast<int>();
    if (k < 0 || k >= KMAX)
      throw py::value_error("multipole index k = " + std::to_string(k) + " is out of range: allowed 0 to " +
                            std::to_string(KMAX - 1));
    Samples a = samples(entry[1], "a multipole's amplitude", n);
    const py::ssize_t length = a.shape(0);
    out.push_back({k, std::move(a), samples(entry[2], "a multipole's phase", length)});
    if (n < 0) n = length;
  }
  return out;
}

// Where each multipole's h_lm and h_l,-m go, when they are returned.
struct ModeOutputs {
  std::vector<ComplexSamples> arrays;  // two per multipole: m, then -m
  py::dict dict;
  std::complex<double> *data(size_t i) { return arrays.empty() ? nullptr : arrays[i].mutable_data(); }
};

ModeOutputs mode_outputs(const std::vector<Multipole> &modes, py::ssize_t n, bool wanted) {
  ModeOutputs out;
  if (!wanted) return out;
  for (const Multipole &h : modes)
    for (int sm : {1, -1}) {
      out.arrays.emplace_back(n);
      out.dict[py::make_tuple(LINDEX[h.k], sm * MINDEX[h.k])] = out.arrays.back();
    }
  return out;
}

// Adds one multipole's samples (amplitude a, phase p) into the sums, with
// h_lm = prefactor a exp(-i (p - m alpha)) for m > 0, h_l,-m = (-1)^l conj(h_lm)
// and h+ - i hx = sum h_lm -2Y_lm(iota, azimuth). -2Y_lm(iota, azimuth) is
// -2Y_lm(iota, 0) exp(i m azimuth), real at zero azimuth: the sum turns each
// h_lm by m azimuth and takes the real harmonics. With hpos and hneg (may be
// null) also stores h_lm and h_l,-m (not turned by the azimuth).
void add_multipole(int k, const double *a, const double *p, size_t n, double iota, double alpha, double azimuth,
                   double prefactor, double *hp, double *hc, std::complex<double> *hpos, std::complex<double> *hneg) {
  const int l = LINDEX[k], m = MINDEX[k];
  const double sign = (l % 2 == 0) ? 1. : -1.;
  double y, ym, unused;
  spinsphericalharm(&y, &unused, -2, l, m, 0., iota);
  spinsphericalharm(&ym, &unused, -2, l, -m, 0., iota);
  const double wp = y + sign * ym, wc = y - sign * ym;
  const double cw = std::cos(m * azimuth), sw = std::sin(m * azimuth);
  for (size_t j0 = 0; j0 < n; j0 += kInterruptStretch) {
    eob_interrupt_point();
    const size_t j1 = std::min(n, j0 + kInterruptStretch);
    for (size_t j = j0; j < j1; j++) {
      const double A = prefactor * a[j], psi = p[j] - m * alpha;
      const double c = std::cos(psi), s = std::sin(psi);
      // cos and sin of psi - m azimuth
      const double co = c * cw + s * sw, so = s * cw - c * sw;
      hp[j] += wp * A * co;
      hc[j] += wc * A * so;
      if (hpos) hpos[j] = {A * c, -(A * s)};
      if (hneg) hneg[j] = {sign * (A * c), sign * (A * s)};
    }
  }
}

// sin^2 of a quarter turn times x: the taper rising from 0 at x = 0 to 1 at x = 1.
double rise_weight(double x) {
  const double s = std::sin(0.5 * Pi * x);
  return s * s;
}

// The FFT method's conditioning of h+ and hx on the grid times t (the
// samples' own, k step): samples within `rise` of the first are tapered from
// it, those within `fall` of the last towards it.
void taper(const double *t, size_t n, double rise, double fall, double step, double *hp, double *hc) {
  if (n == 0) return;
  const double first = t[0], last = t[n - 1];
  for (size_t i = 0; i < n && t[i] - first < rise; i++) {
    const double w = rise_weight((t[i] - first) / std::max(rise, step));
    hp[i] *= w;
    hc[i] *= w;
  }
  if (!(fall > 0.)) return;
  for (size_t i = n; i-- > 0 && t[i] > last - fall;) {
    const double w = rise_weight((last - t[i]) / fall);
    hp[i] *= w;
    hc[i] *= w;
  }
}

// A uniform grid t_i = (k0 + i) step, i < count, around a run's origin,
// checked against the run's times lo .. hi: the caller's grid may overstep
// the data by rounding (such points are taken at the ends); anything
// farther out is a wrong grid.
void check_grid(double lo, double hi, double origin, py::ssize_t k0, py::ssize_t count, double step) {
  if (!(std::isfinite(origin) && std::isfinite(step) && step > 0.))
    throw py::value_error("the grid needs a finite origin and a finite step > 0");
  if (count < 0 || count > INT_MAX) throw py::value_error("count is out of range: allowed 0 to INT_MAX");
  if (std::llabs(static_cast<long long>(k0)) > (1LL << 52) - INT_MAX)
    throw py::value_error("k0 is out of range: the grid's indices must be exact in floating point");
  const auto at = [&](py::ssize_t i) { return origin + static_cast<double>(k0 + i) * step; };
  if (count > 0 && (at(0) < lo - step || at(count - 1) > hi + step))
    throw py::value_error("the grid reaches more than one step beyond the times of the data");
}

void check_conditioning(double rise, double fall, py::ssize_t period, py::ssize_t count) {
  if (!(std::isfinite(rise) && std::isfinite(fall) && fall >= 0.))
    throw py::value_error("rise must be finite and fall finite and >= 0");
  if (period < 0 || (period > 0 && count > period))
    throw py::value_error("period is out of range: allowed 0 or at least count");
}

// The multipoles resampled at the grid times (k0 + i) step from the origin
// and summed in the order given into sum_p and sum_c; times gets k step.
// Per multipole q, where(q, pos, neg) may say where its h_lm and h_l,-m go
// (else null), and done(q) follows once they are there.
template <class Where, class Done>
void grid_sums(const double *tt, py::ssize_t n, const std::vector<Multipole> &hs, double origin, py::ssize_t k0,
               size_t count, double step, double inclination, double alpha, double azimuth, double prefactor,
               double *times, double *sum_p, double *sum_c, Where &&where, Done &&done) {
  const double lo = tt[0], hi = tt[n - 1];
  std::vector<double> x(count), a(count), p(count);
  for (size_t i = 0; i < count; i++) {
    times[i] = static_cast<double>(k0 + static_cast<py::ssize_t>(i)) * step;
    x[i] = std::fmin(std::fmax(origin + times[i], lo), hi);
  }
  std::fill(sum_p, sum_p + count, 0.);
  std::fill(sum_c, sum_c + count, 0.);
  // The toolkit's spline reads its data without writing it.
  double *tk = const_cast<double *>(tt);
  for (size_t q = 0; q < hs.size(); q++) {
    interp_spline(tk, const_cast<double *>(hs[q].amplitude.data()), static_cast<int>(n), x.data(),
                  static_cast<int>(count), a.data());
    interp_spline(tk, const_cast<double *>(hs[q].phase.data()), static_cast<int>(n), x.data(),
                  static_cast<int>(count), p.data());
    std::complex<double> *hpos = nullptr, *hneg = nullptr;
    where(q, hpos, hneg);
    add_multipole(hs[q].k, a.data(), p.data(), count, inclination, alpha, azimuth, prefactor, sum_p, sum_c, hpos,
                  hneg);
    done(q);
  }
}

// Sample k of a grid from k0 at k mod period, zeros elsewhere: the negative
// times at the end.
template <class T>
void wrap(const T *in, size_t count, py::ssize_t k0, py::ssize_t period, T *out) {
  std::fill(out, out + period, T(0.));
  const py::ssize_t s = ((k0 % period) + period) % period;
  for (size_t i = 0; i < count; i++) out[static_cast<size_t>((s + static_cast<py::ssize_t>(i)) % period)] = in[i];
}

py::tuple uniform_series(py::handle t_in, py::sequence multipoles, double origin, py::ssize_t k0, py::ssize_t count,
                         double step, double inclination, double alpha, double prefactor, bool modes, double rise,
                         double fall, py::ssize_t period, double azimuth) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  std::vector<Multipole> hs = read_multipoles(multipoles, n);
  const double *tt = t.data();
  check_grid(tt[0], tt[n - 1], origin, k0, count, step);
  check_conditioning(rise, fall, period, count);
  const bool conditioned = period != 0 || rise > 0. || fall > 0.;
  if (conditioned && modes) throw py::value_error("the multipoles are not returned tapered or on a periodic grid");

  const py::ssize_t size_out = period > 0 ? period : count;
  py::array_t<double> times(count), hp(size_out), hc(size_out);
  ModeOutputs out = mode_outputs(hs, count, modes);
  double *pt = times.mutable_data(), *php = hp.mutable_data(), *phc = hc.mutable_data();
  unlocked_interruptible([&] {
    const size_t size = static_cast<size_t>(count);
    std::vector<double> sp, sc;
    // On a periodic grid the sums are made in order, then wrapped.
    double *sum_p = php, *sum_c = phc;
    if (period > 0) {
      sp.resize(size);
      sc.resize(size);
      sum_p = sp.data();
      sum_c = sc.data();
    }
    grid_sums(tt, n, hs, origin, k0, size, step, inclination, alpha, azimuth, prefactor, pt, sum_p, sum_c,
              [&](size_t q, std::complex<double> *&pos, std::complex<double> *&neg) {
                pos = out.data(2 * q);
                neg = out.data(2 * q + 1);
              },
              [](size_t) {});
    taper(pt, size, rise, fall, step, sum_p, sum_c);
    if (period > 0) {
      wrap(sp.data(), size, k0, period, php);
      wrap(sc.data(), size, k0, period, phc);
    }
  });
  return py::make_tuple(times, hp, hc, out.dict);
}

// The real discrete Fourier transform X_j = sum_k x_k exp(-2 pi i j k / n),
// j = 0 .. n/2, by FFTW. Its planner is not thread-safe and its execution
// is: a plan is made once per size, under a lock, and kept for the life of
// the process. FFTW_ESTIMATE plans are the same in every process, so the
// spectra are reproducible; the plans are made on FFTW's aligned buffers,
// which every transform then uses.
class RealTransform {
 public:
  explicit RealTransform(py::ssize_t n)
      : n_(n), in_(fftw_alloc_real(static_cast<size_t>(n))), out_(fftw_alloc_complex(static_cast<size_t>(n / 2 + 1))) {
    if (!in_ || !out_) throw std::bad_alloc();
    plan_ = plan(static_cast<int>(n), in_.get(), out_.get());
  }
  double *input() { return in_.get(); }
  // Transforms input() and returns the n/2 + 1 values.
  const std::complex<double> *operator()() {
    fftw_execute_dft_r2c(plan_, in_.get(), out_.get());
    return reinterpret_cast<const std::complex<double> *>(out_.get());
  }

 private:
  struct Free {
    void operator()(void *p) const { fftw_free(p); }
  };
  static fftw_plan plan(int n, double *in, fftw_complex *out) {
    static std::mutex lock;
    static std::unordered_map<int, fftw_plan> *plans = new std::unordered_map<int, fftw_plan>;  // never freed
    std::lock_guard<std::mutex> guard(lock);
    fftw_plan &p = (*plans)[n];
    if (!p) p = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    if (!p) throw std::runtime_error("FFTW made no plan for a real transform of " + std::to_string(n) + " samples");
    return p;
  }
  py::ssize_t n_;
  std::unique_ptr<double, Free> in_;
  std::unique_ptr<fftw_complex, Free> out_;
  fftw_plan plan_;
};

// The FFT method's spectrum of a run: the series of _uniform_series with
// its conditioning on the periodic grid, transformed, cut to the band and
// read at the frequencies asked for, in one call with the interpreter lock
// released once. h+ and hx are real transforms; each multipole's complex
// h_lm is transformed as its real and imaginary parts, whose spectra at j
// give those of h_lm at j and at -j, and so h~_lm(f) and, by
// h_l,-m = (-1)^l conj(h_lm), h~_l,-m(f).
py::tuple fft_spectrum(py::handle t_in, py::sequence multipoles, double origin, py::ssize_t k0, py::ssize_t count,
                       double step, double inclination, double alpha, double prefactor, double rise, double fall,
                       py::ssize_t period, double azimuth, py::object frequencies, double delta_f, py::ssize_t count_f,
                       double f_lower, double f_max, bool with_modes) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  std::vector<Multipole> hs = read_multipoles(multipoles, n);
  const double *tt = t.data();
  check_grid(tt[0], tt[n - 1], origin, k0, count, step);
  check_conditioning(rise, fall, period, count);
  if (period < 2 || period > MAX_GRID_SAMPLES)
    throw py::value_error("period is out of range: allowed 2 to MAX_GRID_SAMPLES");
  if (!(std::isfinite(delta_f) && delta_f > 0.)) throw py::value_error("delta_f must be finite and > 0");
  if (std::isnan(f_lower) || std::isnan(f_max)) throw py::value_error("f_lower and f_max must be numbers");
  const py::ssize_t half = period / 2;
  // The frequencies: the grid j delta_f, j < count_f, or those given (on
  // that grid, read at the nearest j).
  const bool grid = frequencies.is_none();
  Samples f;
  if (grid) {
    if (count_f < 1 || count_f > half + 1)
      throw py::value_error("count_f is out of range: allowed 1 to period / 2 + 1");
    f = Samples(count_f);
  } else {
    f = samples(frequencies, "frequencies", -1);
    count_f = f.shape(0);
  }
  const size_t nf = static_cast<size_t>(count_f);
  ComplexSamples hp(count_f), hc(count_f);
  ModeOutputs out = mode_outputs(hs, count_f, with_modes);
  double *pf = f.mutable_data();
  std::complex<double> *php = hp.mutable_data(), *phc = hc.mutable_data();
  unlocked_interruptible([&] {
    const size_t size = static_cast<size_t>(count);
    // j of each frequency in the band, -1 outside it.
    std::vector<py::ssize_t> j(nf);
    for (size_t i = 0; i < nf; i++) {
      if (grid) pf[i] = static_cast<double>(i) * delta_f;
      const bool band = pf[i] >= f_lower && pf[i] <= f_max;
      j[i] = !band ? -1 : grid ? static_cast<py::ssize_t>(i)
                                  : static_cast<py::ssize_t>(std::fmin(std::nearbyint(pf[i] / delta_f), half));
    }
    RealTransform fft(period);
    // The series at j (in the band) of a real series on the grid.
    const auto spectrum = [&](const double *x, std::complex<double> *to) {
      wrap(x, size, k0, period, fft.input());
      const std::complex<double> *X = fft();
      for (size_t i = 0; i < nf; i++) to[i] = j[i] < 0 ? std::complex<double>(0.) : X[j[i]];
    };
    std::vector<double> times(size), sp(size), sc(size), window, part;
    std::vector<std::complex<double>> h, re(with_modes ? nf : 0), im(with_modes ? nf : 0);
    if (with_modes) {
      // The multipoles are conditioned as h+ and hx are: the same taper.
      for (size_t i = 0; i < size; i++) times[i] = static_cast<double>(k0 + static_cast<py::ssize_t>(i)) * step;
      window.assign(size, 1.);
      part.resize(size);
      taper(times.data(), size, rise, fall, step, window.data(), part.data());
      h.resize(size);
    }
    const auto transform_mode = [&](size_t q) {
      for (size_t i = 0; i < size; i++) part[i] = h[i].real() * window[i];
      spectrum(part.data(), re.data());
      for (size_t i = 0; i < size; i++) part[i] = h[i].imag() * window[i];
      spectrum(part.data(), im.data());
      // h~_lm(f) = R + i I and h~_lm(-f) = conj(R) + i conj(I), with R and I
      // the spectra of its real and imaginary parts at f.
      const double sign = (LINDEX[hs[q].k] % 2 == 0) ? 1. : -1.;
      std::complex<double> *pos = out.data(2 * q), *neg = out.data(2 * q + 1);
      for (size_t i = 0; i < nf; i++) {
        if (j[i] < 0) {
          pos[i] = neg[i] = 0.;
          continue;
        }
        const std::complex<double> R = re[i], I = im[i];
        pos[i] = {R.real() - I.imag(), R.imag() + I.real()};
        neg[i] = {sign * (R.real() + I.imag()), sign * (R.imag() - I.real())};
      }
    };
    grid_sums(
        tt, n, hs, origin, k0, size, step, inclination, alpha, azimuth, prefactor, times.data(), sp.data(), sc.data(),
        [&](size_t, std::complex<double> *&pos, std::complex<double> *&) {
          if (with_modes) pos = h.data();
        },
        [&](size_t q) {
          if (with_modes) transform_mode(q);
        });
    taper(times.data(), size, rise, fall, step, sp.data(), sc.data());
    spectrum(sp.data(), php);
    spectrum(sc.data(), phc);
  });
  return py::make_tuple(f, hp, hc, out.dict);
}

// The natural cubic spline through (x_i, y_i), i < n (x increasing, n >= 2),
// evaluated at the increasing points xq (inside [x_0, x_n-1] or continued by
// the end pieces): the second derivatives by the tridiagonal system, then
// y_i + b dx + c dx^2 + d dx^3 on each piece.
void natural_spline_at(const double *x, const double *y, size_t n, const double *xq, size_t nq, double *out) {
  std::vector<double> h(n - 1), m(n, 0.), diag(n), rhs(n);
  for (size_t i = 0; i + 1 < n; i++) h[i] = x[i + 1] - x[i];
  if (n > 2) {
    // Thomas' algorithm for h_i-1 m_i-1 + 2 (h_i-1 + h_i) m_i + h_i m_i+1 = 6 (slope_i - slope_i-1).
    for (size_t i = 1; i + 1 < n; i++) {
      diag[i] = 2. * (h[i - 1] + h[i]);
      rhs[i] = 6. * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1]);
    }
    for (size_t i = 2; i + 1 < n; i++) {
      const double w = h[i - 1] / diag[i - 1];
      diag[i] -= w * h[i - 1];
      rhs[i] -= w * rhs[i - 1];
    }
    m[n - 2] = rhs[n - 2] / diag[n - 2];
    for (size_t i = n - 2; i-- > 1;) m[i] = (rhs[i] - h[i] * m[i + 1]) / diag[i];
  }
  size_t i = 0;
  for (size_t q = 0; q < nq; q++) {
    while (i + 2 < n && xq[q] >= x[i + 1]) i++;
    const double dx = xq[q] - x[i];
    const double b = (y[i + 1] - y[i]) / h[i] - h[i] * (2. * m[i] + m[i + 1]) / 6.;
    const double c = 0.5 * m[i], d = (m[i + 1] - m[i]) / (6. * h[i]);
    out[q] = y[i] + dx * (b + dx * (c + dx * d));
  }
}

// numpy's unwrap of a phase, in place: jumps of more than pi turned into
// the equivalent step within [-pi, pi].
void unwrap(double *p, size_t n) {
  double correction = 0., previous = n > 0 ? p[0] : 0.;
  for (size_t i = 1; i < n; i++) {
    const double dd = p[i] - previous;
    previous = p[i];
    double mod = std::fmod(dd + Pi, TwoPi);  // Python's modulo: the sign of the divisor
    if (mod != 0. && mod < 0.) mod += TwoPi;
    double ddmod = mod - Pi;
    if (ddmod == -Pi && dd > 0.) ddmod = Pi;
    const double step = std::fabs(dd) < Pi ? 0. : ddmod - dd;
    correction += step;
    p[i] = p[i] + correction;
  }
}

// The FFT method at any frequencies: each multipole's series (tapered as
// the FFT method tapers) on a periodic grid of `period` samples, transformed,
// its amplitude and unwrapped phase on the transform's frequencies j step_f,
// j0 <= j < j1, splined (natural cubic) to the frequencies f[lo:hi], at f and
// at -f; summed with the harmonics to h~+ and h~x. Outputs as long as f, zero
// outside [lo, hi). One call, the interpreter lock released once.
py::tuple fft_interpolated(py::handle t_in, py::sequence multipoles, double origin, py::ssize_t k0, py::ssize_t count,
                           double step, double inclination, double alpha, double prefactor, double rise, double fall,
                           py::ssize_t period, double azimuth, py::ssize_t j0, py::ssize_t j1, py::handle freq_in,
                           py::ssize_t lo, py::ssize_t hi, bool with_modes) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  std::vector<Multipole> hs = read_multipoles(multipoles, n);
  const double *tt = t.data();
  check_grid(tt[0], tt[n - 1], origin, k0, count, step);
  check_conditioning(rise, fall, period, count);
  if (period < 2 || period > MAX_GRID_SAMPLES)
    throw py::value_error("period is out of range: allowed 2 to MAX_GRID_SAMPLES");
  if (j0 < 0 || j1 - j0 < 2 || j1 > period / 2 + 1)
    throw py::value_error("j0 and j1 must satisfy 0 <= j0, j0 + 2 <= j1 <= period / 2 + 1");
  Samples f = samples(freq_in, "frequencies", -1);
  const py::ssize_t nf = f.shape(0);
  if (lo < 0 || lo > hi || hi > nf) throw py::value_error("lo and hi must satisfy 0 <= lo <= hi <= len(frequencies)");
  ComplexSamples hp(nf), hc(nf);
  // {(l, m): h~_lm, (l, -m): h~_l,-m} of each multipole, in that order.
  ModeOutputs out = mode_outputs(hs, nf, with_modes);
  std::complex<double> *php = hp.mutable_data(), *phc = hc.mutable_data();
  const double *pf = f.data();
  std::vector<double> harmonic(2 * hs.size()), sign(hs.size());
  for (size_t q = 0; q < hs.size(); q++) {
    double unused;
    const int l = LINDEX[hs[q].k], m = MINDEX[hs[q].k];
    spinsphericalharm(&harmonic[2 * q], &unused, -2, l, m, 0., inclination);
    spinsphericalharm(&harmonic[2 * q + 1], &unused, -2, l, -m, 0., inclination);
    sign[q] = (l % 2 == 0) ? 1. : -1.;
  }
  unlocked_interruptible([&] {
    const size_t size = static_cast<size_t>(count), ng = static_cast<size_t>(j1 - j0),
                 nb = static_cast<size_t>(hi - lo);
    std::fill(php, php + nf, std::complex<double>(0.));
    std::fill(phc, phc + nf, std::complex<double>(0.));
    for (size_t q = 0; q < 2 * hs.size(); q++)
      if (std::complex<double> *x = out.data(q)) std::fill(x, x + nf, std::complex<double>(0.));
    const double step_f = 1. / (static_cast<double>(period) * step);
    std::vector<double> grid(ng), times(size), sp(size), sc(size), window(size, 1.), part(size);
    for (size_t i = 0; i < ng; i++) grid[i] = static_cast<double>(j0 + static_cast<py::ssize_t>(i)) * step_f;
    for (size_t i = 0; i < size; i++) times[i] = static_cast<double>(k0 + static_cast<py::ssize_t>(i)) * step;
    taper(times.data(), size, rise, fall, step, window.data(), part.data());
    std::vector<std::complex<double>> h(size), re(ng), im(ng), H(nb), Hm(nb);
    std::vector<double> amp(ng), phase(ng), amp_at(nb), phase_at(nb);
    RealTransform fft(period);
    const auto spectrum = [&](const double *x, std::complex<double> *to) {
      wrap(x, size, k0, period, fft.input());
      const std::complex<double> *X = fft();
      std::copy(X + j0, X + j1, to);
    };
    // Amplitude and unwrapped phase of z on the grid, splined to f[lo:hi].
    const auto at_frequencies = [&](const std::vector<std::complex<double>> &z, std::vector<std::complex<double>> &to) {
      for (size_t i = 0; i < ng; i++) {
        amp[i] = std::hypot(z[i].real(), z[i].imag());
        phase[i] = std::atan2(z[i].imag(), z[i].real());
      }
      unwrap(phase.data(), ng);
      natural_spline_at(grid.data(), amp.data(), ng, pf + lo, nb, amp_at.data());
      natural_spline_at(grid.data(), phase.data(), ng, pf + lo, nb, phase_at.data());
      to.resize(nb);
      for (size_t i = 0; i < nb; i++) to[i] = {amp_at[i] * std::cos(phase_at[i]), amp_at[i] * std::sin(phase_at[i])};
    };
    std::vector<std::complex<double>> zf(ng), zm(ng), N, P;
    const auto transform_mode = [&](size_t q) {
      for (size_t i = 0; i < size; i++) part[i] = h[i].real() * window[i];
      spectrum(part.data(), re.data());
      for (size_t i = 0; i < size; i++) part[i] = h[i].imag() * window[i];
      spectrum(part.data(), im.data());
      // h~_lm at f and at -f from the spectra R and I of its real and imaginary parts.
      for (size_t i = 0; i < ng; i++) {
        const std::complex<double> R = re[i], I = im[i];
        zf[i] = {R.real() - I.imag(), R.imag() + I.real()};
        zm[i] = {R.real() + I.imag(), -R.imag() + I.real()};
      }
      at_frequencies(zf, N);  // h~_lm(f)
      at_frequencies(zm, P);  // h~_lm(-f)
      // H = h~+ - i h~x at f and Hm at -f: sum h~_lm Y_lm + h~_l,-m Y_l,-m, h_l,-m = (-1)^l conj(h_lm).
      const int m = MINDEX[hs[q].k];
      const std::complex<double> y = harmonic[2 * q] * std::polar(1., m * azimuth),
                                 ym = harmonic[2 * q + 1] * std::polar(1., -m * azimuth);
      const double s = sign[q];
      for (size_t i = 0; i < nb; i++) {
        H[i] += y * N[i] + ym * (s * std::conj(P[i]));
        Hm[i] += y * P[i] + ym * (s * std::conj(N[i]));
      }
      if (with_modes) {
        std::complex<double> *pos = out.data(2 * q) + lo, *neg = out.data(2 * q + 1) + lo;
        for (size_t i = 0; i < nb; i++) {
          pos[i] = N[i];
          neg[i] = s * std::conj(P[i]);
        }
      }
    };
    grid_sums(
        tt, n, hs, origin, k0, size, step, inclination, alpha, azimuth, prefactor, times.data(), sp.data(), sc.data(),
        [&](size_t, std::complex<double> *&pos, std::complex<double> *&) { pos = h.data(); }, transform_mode);
    for (size_t i = 0; i < nb; i++) {
      php[lo + i] = 0.5 * (H[i] + std::conj(Hm[i]));
      phc[lo + i] = std::complex<double>(0., 0.5) * (H[i] - std::conj(Hm[i]));
    }
  });
  return py::make_tuple(hp, hc, out.dict);
}

py::tuple polarizations(py::sequence multipoles, double inclination, double alpha, double prefactor, bool modes,
                        double azimuth) {
  std::vector<Multipole> hs = read_multipoles(multipoles, -1);
  if (hs.empty()) throw py::value_error("no multipoles to sum");
  const py::ssize_t n = hs[0].amplitude.shape(0);
  py::array_t<double> hp(n), hc(n);
  ModeOutputs out = mode_outputs(hs, n, modes);
  double *php = hp.mutable_data(), *phc = hc.mutable_data();
  unlocked_interruptible([&] {
    std::fill(php, php + n, 0.);
    std::fill(phc, phc + n, 0.);
    for (size_t q = 0; q < hs.size(); q++)
      add_multipole(hs[q].k, hs[q].amplitude.data(), hs[q].phase.data(), static_cast<size_t>(n), inclination, alpha,
                    azimuth, prefactor, php, phc, out.data(2 * q), out.data(2 * q + 1));
  });
  return py::make_tuple(hp, hc, out.dict);
}

// What the front reads from one multipole of a run: its phase's spline, the
// sample of its largest |amplitude| and the highest angular frequency it
// carries (at the knots where |amplitude| is at least 1e-3 of that).
py::tuple multipole_reading(py::handle t_in, py::handle amplitude, py::handle phase) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  Samples a = samples(amplitude, "amplitude", n), p = samples(phase, "phase", n);
  py::array_t<double> b(n - 1), c(n), d(n - 1);
  quorvelins_py::MultipoleReading r;
  {
    py::gil_scoped_release nogil;
    r = quorvelins_py::read_multipole(t.data(), a.data(), p.data(), n, b.mutable_data(), c.mutable_data(),
                                      d.mutable_data());
  }
  return py::make_tuple(b, c, d, r.peak, r.top);
}

// _multipole_reading of several multipoles of a run, with one release of the lock.
py::list multipole_readings(py::handle t_in, py::sequence multipoles) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  std::vector<Multipole> hs = read_multipoles(multipoles, n);
  std::vector<py::array_t<double>> b, c, d;
  for (size_t q = 0; q < hs.size(); q++) {
    b.emplace_back(n - 1);
    c.emplace_back(n);
    d.emplace_back(n - 1);
  }
  std::vector<double *> pb, pc, pd;
  for (size_t q = 0; q < hs.size(); q++) {
    pb.push_back(b[q].mutable_data());
    pc.push_back(c[q].mutable_data());
    pd.push_back(d[q].mutable_data());
  }
  std::vector<quorvelins_py::MultipoleReading> r(hs.size());
  {
    py::gil_scoped_release nogil;
    for (size_t q = 0; q < hs.size(); q++)
      r[q] = quorvelins_py::read_multipole(t.data(), hs[q].amplitude.data(), hs[q].phase.data(), n, pb[q], pc[q],
                                           pd[q]);
  }
  py::list out;
  for (size_t q = 0; q < hs.size(); q++) out.append(py::make_tuple(b[q], c[q], d[q], r[q].peak, r[q].top));
  return out;
}

// The first i < stop with values[i] >= threshold, or -1.
py::ssize_t first_at_least(py::handle values_in, double threshold, py::ssize_t stop) {
  Samples values = samples(values_in, "values", -1);
  const double *v = values.data();
  stop = std::min(stop, values.shape(0));
  for (py::ssize_t i = 0; i < stop; i++)
    if (v[i] >= threshold) return i;
  return -1;
}

// The weights of the model's fourth-order derivative (D0_x_4) on the grid x:
// df[i] = sum_j w[5 i + j] f[s(i) + j], s(i) the first of the five points
// of sample i's stencil. They depend on the grid alone, so that the
// derivatives of several series on one grid take them once; the sums are
// D0_x_4's own, in its order, so the derivatives are bitwise its values.
struct Derivative4 {
  std::vector<double> w;
  int n;
  explicit Derivative4(const double *x, int n_) : w(5 * static_cast<size_t>(n_)), n(n_) {
    for (int i = 0; i < 2; i++) ends(x, i, 0, i);
    // The inner samples, centred stencils: a loop free of branches on i.
    double *out = w.data();
    for (int i = 2; i < n - 2; i++)
      for (int j = 0; j < 5; j++) out[5 * static_cast<size_t>(i) + j] = l_deriv(x + i - 2, 2, j);
    for (int i = n - 2; i < n; i++) ends(x, i, n - 5, i - (n - 5));
  }
  void ends(const double *x, int i, int s, int at) {
    for (int j = 0; j < 5; j++) w[5 * static_cast<size_t>(i) + j] = l_deriv(x + s, at, j);
  }
  int first(int i) const { return i < 2 ? 0 : (i < n - 2 ? i - 2 : n - 5); }
  void operator()(const double *f, double *df) const {
    for (int i = 0; i < n; i++) {
      const double *wi = w.data() + 5 * static_cast<size_t>(i), *fi = f + first(i);
      double d = 0.;
      for (int j = 0; j < 5; j++) d += wi[j] * fi[j];
      df[i] = d;
    }
  }
};

// The stationary-phase approximation of a run's multipoles at the given
// frequencies, in the front's convention (h~ = integral h
// exp(-2 pi i f t) dt, times from `origin`): the model's own construction
// (frequency and its rate by the fourth-order derivative on the run's
// grid, the natural cubic spline in frequency, the Newtonian power law
// past the peak of the rate up to `half`), in seconds and hertz, with
// `unit` the model's unit of time (s). The rate's initial increasing run
// starts at the first sample from which it increases: the derivative's
// one-sided end stencils may make the first samples fall. Returns h+, hx,
// per multipole the times at which that run starts and ends, so that
// the caller can refuse a waveform the approximation does not give, and,
// with `modes`, each multipole's h~_l,-m (the one stationary at f > 0).
// Only the frequencies [start, stop) are computed; the others are zero, so
// that a caller's band needs no copies in and out.
py::tuple stationary_phase(py::handle t_in, py::sequence multipoles_in, double origin, py::handle freq_in,
                           double half, double unit, double inclination, double alpha, double prefactor,
                           bool with_modes, double azimuth, py::ssize_t start, py::ssize_t stop, double grid) {
  Samples t = knots(t_in);
  const py::ssize_t n = t.shape(0);
  if (n < 5) throw py::value_error("t must hold at least 5 samples");
  std::vector<Multipole> modes = read_multipoles(multipoles_in, n);
  Samples fin = samples(freq_in, "frequencies", -1);
  const py::ssize_t nf = fin.shape(0);
  if (nf < 1 || nf > MAX_GRID_SAMPLES) throw py::value_error("frequencies must hold 1 .. MAX_GRID_SAMPLES values");
  if (stop < 0) stop = nf;
  if (start < 0 || start > stop || stop > nf)
    throw py::value_error("start and stop must satisfy 0 <= start <= stop <= len(frequencies)");
  if (!(grid >= 0. && std::isfinite(grid))) throw py::value_error("grid must be finite and >= 0");
  if (grid > 0. && !(fin.writeable() && fin.ptr() == freq_in.ptr()))
    throw py::value_error("with grid, frequencies must be a writeable contiguous float64 array");
  // The spline reads them in place.
  double *freq = const_cast<double *>(fin.data()) + start;
  const py::ssize_t nb = stop - start;
  if (grid == 0.)
    for (py::ssize_t i = 0; i < nb; i++)
      if (!std::isfinite(freq[i]) || (i > 0 && !(freq[i] > freq[i - 1])))
        throw py::value_error("frequencies must be finite and strictly increasing");
  ComplexSamples hp(nf), hc(nf);
  // h~_l,-m of each multipole; h~_lm (m > 0) is stationary at f < 0 only.
  std::vector<ComplexSamples> hneg;
  if (with_modes)
    for (size_t q = 0; q < modes.size(); q++) hneg.emplace_back(nf);
  std::vector<std::complex<double> *> out_neg;
  for (ComplexSamples &x : hneg) out_neg.push_back(x.mutable_data());
  py::list runs;
  std::vector<std::pair<double, double>> spans(modes.size());
  std::complex<double> *P = hp.mutable_data(), *X = hc.mutable_data();
  const double *tt = t.data();
  unlocked_interruptible([&] {
    if (grid > 0.) {
      double *all = freq - start;
      for (py::ssize_t i = 0; i < nf; i++) all[i] = static_cast<double>(i) * grid;
    }
    std::fill(P, P + nf, std::complex<double>(0.));
    std::fill(X, X + nf, std::complex<double>(0.));
    for (std::complex<double> *x : out_neg) std::fill(x, x + nf, std::complex<double>(0.));
    P += start;
    X += start;
    for (std::complex<double> *&x : out_neg) x += start;
    const int N = static_cast<int>(n);
    std::vector<double> tv(tt, tt + N), F(N), Fdot(N), A(N), Psi(N), Ai(nb), Pi_(nb);
    const Derivative4 derivative(tv.data(), N);
    for (size_t q = 0; q < modes.size(); q++) {
      eob_interrupt_point();
      const Multipole &h = modes[q];
      const int l = LINDEX[h.k], m = MINDEX[h.k];
      const double *a = h.amplitude.data(), *ph = h.phase.data();
      derivative(ph, F.data());
      derivative(F.data(), Fdot.data());
      for (int i = 0; i < N; i++) {
        F[i] /= TwoPi;
        Fdot[i] /= TwoPi;
      }
      int i0 = 0;
      while (i0 + 1 < N && !(Fdot[i0 + 1] > Fdot[i0] && Fdot[i0] > 0.)) i0++;
      int ipk = i0;
      while (ipk + 1 < N && Fdot[ipk + 1] > Fdot[ipk]) ipk++;
      spans[q] = {tv[i0], tv[ipk]};
      const int len = N - i0;
      if (len < 4 || nb == 0) continue;
      for (int i = i0; i < N; i++) {
        Psi[i] = TwoPi * F[i] * (tv[i] - origin) - ph[i] - Pi / 4.;
        A[i] = (Fdot[i] > 0.) ? a[i] / std::sqrt(Fdot[i]) : 0.;
      }
      // Past the peak of the rate: the frequency grows on to the top of the
      // grid with the amplitude of a Newtonian chirp and the phase of the
      // stationary point frozen at the peak.
      if (ipk + 1 < N) {
        const double Fpk = F[ipk], Apk = A[ipk], Psipk = Psi[ipk], tpk = tv[ipk] - origin;
        if (half <= F[ipk + 1]) {
          for (int j = ipk + 1; j < N; j++) {
            F[j] = Fpk + (j - ipk) / unit;
            A[j] = Apk;
          }
        } else {
          const int nstep = std::max(1, N - 1 - (ipk + 1));
          const double step = (half - Fpk) / nstep;
          for (int j = ipk + 1; j < N; j++) {
            F[j] = Fpk + (j - ipk) * step;
            A[j] = Apk * std::pow(Fpk / F[j], 3.3333333333333335);
            Psi[j] = Psipk + TwoPi * tpk * (F[j] - Fpk);
          }
        }
      }
      interp_spline_checklim(F.data() + i0, A.data() + i0, len, freq, static_cast<int>(nb), Ai.data());
      interp_spline_checklim(F.data() + i0, Psi.data() + i0, len, freq, static_cast<int>(nb), Pi_.data());
      // Frequencies below the multipole's first: continued linearly, as the
      // model does, along the line through its first two samples, so that
      // the value at a frequency does not depend on the others asked for.
      if (F[i0 + 1] > F[i0]) {
        const double sa = (A[i0 + 1] - A[i0]) / (F[i0 + 1] - F[i0]), sp = (Psi[i0 + 1] - Psi[i0]) / (F[i0 + 1] - F[i0]);
        for (py::ssize_t j = 0; j < nb && freq[j] <= F[i0]; j++) {
          Ai[j] = A[i0] + sa * (freq[j] - F[i0]);
          Pi_[j] = Psi[i0] + sp * (freq[j] - F[i0]);
        }
      }
      const double sign = (l % 2 == 0) ? 1. : -1.;
      double y, ym, unused;
      spinsphericalharm(&y, &unused, -2, l, m, 0., inclination);
      spinsphericalharm(&ym, &unused, -2, l, -m, 0., inclination);
      const double wp = 0.5 * (y + sign * ym), wc = 0.5 * (y - sign * ym);
      // h~+ - i h~x = sum (-1)^l -2Y_l,-m(iota, 0) z: each z is h~_l,-m turned
      // by the observer's azimuth, -2Y_l,-m(iota, azimuth) = -2Y_l,-m(iota, 0) exp(-i m azimuth).
      std::complex<double> *neg = with_modes ? out_neg[q] : nullptr;
      const std::complex<double> unturn = sign * std::polar(1., m * azimuth);
      for (py::ssize_t j = 0; j < nb; j++) {
        if (Ai[j] == 0.) continue;
        const double psi = Pi_[j] + m * alpha;
        const std::complex<double> z = prefactor * Ai[j] * std::complex<double>(std::cos(psi), -std::sin(psi));
        P[j] += wp * z;
        X[j] += std::complex<double>(0., -wc) * z;
        if (neg) neg[j] = unturn * z;
      }
    }
  });
  for (const auto &sp : spans) runs.append(py::make_tuple(sp.first, sp.second));
  py::list negative;
  for (ComplexSamples &x : hneg) negative.append(x);
  return py::make_tuple(hp, hc, runs, negative);
}

}  // namespace

quorvelins_py::MultipoleReading quorvelins_py::read_multipole(const double *pt, const double *pa, const double *pp,
                                                              py::ssize_t n, double *pb, double *pc, double *pd) {
  MultipoleReading r;
  spline_coefficients(pt, pp, static_cast<int>(n), pb, pc, pd);
  for (py::ssize_t i = 1; i < n; i++)
    if (std::fabs(pa[i]) > std::fabs(pa[r.peak])) r.peak = i;
  const double floor = 1e-3 * std::fabs(pa[r.peak]);
  const double h = pt[n - 1] - pt[n - 2];
  for (py::ssize_t i = 0; i < n; i++) {
    if (!(std::fabs(pa[i]) >= floor)) continue;
    const double rate = i < n - 1 ? pb[i] : pb[n - 2] + h * (2. * pc[n - 2] + 3. * h * pd[n - 2]);
    r.top = std::fmax(r.top, std::fabs(rate));
  }
  return r;
}

void init_quorvelins_series(py::module_ &m) {
  m.def("_stationary_phase", &stationary_phase, "t"_a, "multipoles"_a, "origin"_a, "frequencies"_a, "half"_a,
        "unit"_a, "inclination"_a, "alpha"_a, "prefactor"_a, py::kw_only(), "modes"_a = false, "azimuth"_a = 0.,
        "start"_a = 0, "stop"_a = -1, "grid"_a = 0.,
        R"(Private to the quorvelins front: the stationary-phase h+, hx of a run's multipoles.

_stationary_phase(t, multipoles, origin, frequencies, half, unit, inclination, alpha, prefactor,
                  *, modes=False, azimuth=0, start=0, stop=-1, grid=0) -> (hp, hc, runs, negative)

t in seconds and multipoles (k, amplitude, phase) as _uniform_series takes
them; h~(f) = integral h(t) exp(-2 pi i f t) dt at the frequencies (Hz,
strictly increasing), with t
from origin, h_lm = prefactor * amplitude * exp(-i (phase - m alpha)),
h+ - i hx = sum h_lm -2Y_lm(inclination, 0). Past the peak of each
multipole's frequency rate the model's power-law extension up to half (Hz)
continues it (unit: the model's unit of time in s). runs lists, per
multipole, the times (s) at which its rate's increasing run starts and ends.
With modes, negative lists per multipole h~_l,-m(f) (zero where the
approximation gives nothing): h_l,-m = (-1)^l conj(h_lm) turned by
alpha - azimuth instead of alpha, so that h~+ - i h~x = sum h~_l,-m
-2Y_l,-m(inclination, azimuth); else negative is empty. h~_lm (m > 0) is
stationary at negative frequencies only. Only frequencies[start:stop] (stop
-1: to the end) are computed, the arrays returned zero elsewhere. With
grid > 0, frequencies (a writeable contiguous float64 array, its contents
not read) is first filled with i * grid, in place. The interpreter lock is
released while it computes.)");
  m.def("_uniform_series", &uniform_series, "t"_a, "multipoles"_a, "origin"_a, "k0"_a, "count"_a, "step"_a,
        "inclination"_a, "alpha"_a, "prefactor"_a, "modes"_a, py::kw_only(), "rise"_a = 0., "fall"_a = 0.,
        "period"_a = 0, "azimuth"_a = 0.,
        R"(Private to the quorvelins front: a run's multipoles on a uniform grid, summed to polarizations.

_uniform_series(t, multipoles, origin, k0, count, step, inclination, alpha, prefactor, modes,
                *, rise=0, fall=0, period=0, azimuth=0) -> (times, hp, hc, hlm)

t: the run's times (strictly increasing, at least 3); multipoles: a sequence
of (k, amplitude, phase), the model's multipole index and its samples at t,
as EOBRunPy returns them (contiguous float64 arrays are read without a copy).
Each series is resampled with the model's natural cubic spline (the one a
run uses for its uniform grid) at the times origin + k * step for
k = k0 .. k0 + count - 1 (points beyond the data by less than one step are
taken at its ends), and summed in the order given: h_lm = prefactor *
amplitude * exp(-i (phase - m alpha)) for m > 0, h_l,-m = (-1)^l conj(h_lm),
h+ - i hx = sum h_lm -2Y_lm(inclination, azimuth). times holds k * step; hlm
is {(l, +-m): complex h_lm} if modes, else {}.

The FFT method's conditioning of h+ and hx (not with modes): the samples
less than rise after the first are multiplied by sin^2(pi/2 x), x their
time after the first over max(rise, step); those less than fall before the
last by sin^2(pi/2 x), x their time before the last over fall; with period
> 0 (at least count) hp and hc hold period samples, sample k at k mod
period and zeros elsewhere. The interpreter lock is released while it
computes.)");
  m.def("_fft_spectrum", &fft_spectrum, "t"_a, "multipoles"_a, "origin"_a, "k0"_a, "count"_a, "step"_a,
        "inclination"_a, "alpha"_a, "prefactor"_a, py::kw_only(), "rise"_a, "fall"_a, "period"_a, "azimuth"_a,
        "frequencies"_a, "delta_f"_a, "count_f"_a, "f_lower"_a, "f_max"_a, "modes"_a,
        R"(Private to the quorvelins front: the FFT method's spectrum of a run, in one call.

_fft_spectrum(t, multipoles, origin, k0, count, step, inclination, alpha, prefactor, *, rise, fall,
              period, azimuth, frequencies, delta_f, count_f, f_lower, f_max, modes) -> (f, hp, hc, hlm)

The series of _uniform_series(t, multipoles, origin, k0, count, step,
inclination, alpha, prefactor, False, rise=rise, fall=fall, period=period,
azimuth=azimuth) and its discrete Fourier transform X_j = sum_k x_k
exp(-2 pi i j k / period), at the frequencies f: j delta_f for
j < count_f if frequencies is None (count_f at most period / 2 + 1), else
the frequencies given, each read at the nearest j (at most period / 2).
hp and hc are zero where f < f_lower or f > f_max. With modes, hlm is
{(l, +-m): h~_lm(f)}: each multipole of _uniform_series, tapered as h+ and
hx are and transformed alike, so that h~+ - i h~x = sum h~_lm
-2Y_lm(inclination, 0); else {}. The interpreter lock is released while it
computes.)");
  m.def("_multipole_reading", &multipole_reading, "t"_a, "amplitude"_a, "phase"_a,
        R"(Private to the quorvelins front: what it reads from one multipole of a run.

_multipole_reading(t, amplitude, phase) -> (b, c, d, peak, top)

t strictly increasing (at least 3 samples), amplitude and phase the
multipole's samples at t. On [t_i, t_i+1] the natural cubic spline of the
phase (the one _uniform_series resamples with) is phase_i + b_i dx +
c_i dx^2 + d_i dx^3, dx = t - t_i (b and d hold len(t) - 1 values, c
len(t), zero at both ends); peak is the first index of the largest
|amplitude|; top the largest |d phase / dt| at the knots where |amplitude|
is at least 1e-3 of its largest. One call, with the interpreter lock
released, so that reading a run does not hand the lock around.)");
  m.def("_fft_interpolated", &fft_interpolated, "t"_a, "multipoles"_a, "origin"_a, "k0"_a, "count"_a, "step"_a,
        "inclination"_a, "alpha"_a, "prefactor"_a, py::kw_only(), "rise"_a, "fall"_a, "period"_a, "azimuth"_a, "j0"_a,
        "j1"_a, "frequencies"_a, "lo"_a, "hi"_a, "modes"_a,
        R"(Private to the quorvelins front: the FFT method at any frequencies, in one call.

_fft_interpolated(t, multipoles, origin, k0, count, step, inclination, alpha, prefactor, *, rise, fall,
                  period, azimuth, j0, j1, frequencies, lo, hi, modes) -> (hp, hc, hlm)

Each multipole h_lm of _uniform_series(t, multipoles, origin, k0, count,
step, inclination, alpha, prefactor, True), tapered by rise and fall as the
FFT method tapers h+ and hx, on a periodic grid of period samples (sample
k at k mod period), its discrete Fourier transform X_j: the amplitude and
unwrapped phase of X_j and of X_-j, j0 <= j < j1, at the frequencies
j / (period step), by natural cubic splines at frequencies[lo:hi]: h~_lm(f)
and h~_lm(-f). h~+ - i h~x = sum h~_lm -2Y_lm(inclination, azimuth) +
h~_l,-m -2Y_l,-m(inclination, azimuth), h_l,-m = (-1)^l conj(h_lm); hlm is
{(l, m): h~_lm, (l, -m): h~_l,-m} with modes, else {}. All arrays as long
as frequencies, zero outside [lo, hi). The interpreter lock is released
while it computes.)");
  m.def("_multipole_readings", &multipole_readings, "t"_a, "multipoles"_a,
        R"(Private to the quorvelins front: _multipole_reading of each (k, amplitude, phase), in one call.

_multipole_readings(t, multipoles) -> [(b, c, d, peak, top), ...]

The interpreter lock is released once for all of them.)");
  m.def("_first_at_least", &first_at_least, "values"_a, "threshold"_a, "stop"_a,
        R"(Private to the quorvelins front: the first i < stop with values[i] >= threshold, or -1.

A plain loop that keeps the interpreter lock: over the knots of a run it is
shorter than numpy's comparison, which hands the lock to another thread and
queues for it again.)");
  m.def("_polarizations", &polarizations, "multipoles"_a, "inclination"_a, "alpha"_a, "prefactor"_a, "modes"_a,
        py::kw_only(), "azimuth"_a = 0.,
        R"(Private to the quorvelins front: the sum of _uniform_series on the multipoles' own samples.

_polarizations(multipoles, inclination, alpha, prefactor, modes, *, azimuth=0) -> (hp, hc, hlm)

multipoles: a sequence of (k, amplitude, phase) of equal lengths; no
resampling. The interpreter lock is released while it sums.)");
}

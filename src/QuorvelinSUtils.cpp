// Error reporting, the output directory, the numerical toolkit, spin-weighted
// spherical harmonics and the sums of multipoles into polarizations.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <signal.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "QuorvelinS.h"

const char *const eob_error_msg[NERROR] = {"ok",
                                           "out of memory",
                                           "error opening file",
                                           "error while making directory",
                                           "root finder failed.",
                                           "ODE solver failed."};
const char *const root_errors[ROOT_ERRORS] = {"none", "root is not bracketed.", "root finder did not converged.",
                                              "root finder failed."};
const char *const eob_var[EOB_DYNAMICS_NVARS] = {"r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E"};

// ---------------------------------------------------------------------------
// Errors, directories, date
// ---------------------------------------------------------------------------

std::string FatalError::report() const {
  return "Error: " + std::string(what()) + "  (" + file_ + ", line " + std::to_string(line_) + ")\n";
}

// Fatal conditions unwind to the front end instead of ending the process, so
// that a bad parameter never takes down a Python interpreter.
void errorexit(const char *file, int line, const char *s) { throw FatalError(s, file, line); }

void errorexits(const char *file, int line, const char *s, const char *t) {
  throw FatalError(std::string(s) + " " + t, file, line);
}

void errorexitf(const char *file, int line, const char *fmt, ...) {
  char msg[2 * STRLEN];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  throw FatalError(msg, file, line);
}

// ---------------------------------------------------------------------------
// Warnings
// ---------------------------------------------------------------------------

QV_TLS static thread_local WarningCollector *warning_collector = nullptr;

WarningCollector::WarningCollector() : outer_(warning_collector) { warning_collector = this; }

WarningCollector::~WarningCollector() { warning_collector = outer_; }

std::vector<std::string> WarningCollector::take() {
  std::vector<std::string> out;
  out.swap(messages_);
  return out;
}

void eob_warningf(const char *fmt, ...) {
  char msg[2 * STRLEN];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (warning_collector) {
    warning_collector->add(msg);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: %s\n", msg);
  }
}

QV_TLS thread_local void (*eob_interrupt_hook)(void) = nullptr;

// ---------------------------------------------------------------------------
// Temporary output files
// ---------------------------------------------------------------------------

namespace {

// A slot is claimed (Busy) while its path is copied in and readable (Ready)
// after; the handler unlinks only Ready paths, with nothing but atomics and
// unlink, both safe in a signal handler. A file renamed into place before its
// slot is released is unlinked in vain (ENOENT), which is harmless.
enum TmpSlotState : int { TmpFree, TmpBusy, TmpReady };
struct TmpSlot {
  std::atomic<int> state{TmpFree};
  char path[2 * STRLEN + 128];
};
constexpr int kTmpSlots = 64;
TmpSlot tmp_slots[kTmpSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void remove_tmpfiles_and_reraise(int sig) {
  eob_tmpfile_remove_all();
  // The handler was reset on entry (SA_RESETHAND): the signal, delivered again
  // when the handler returns, ends the process as it would have.
  raise(sig);
}

}  // namespace

int eob_tmpfile_register(const char *path) {
  if (path == nullptr || std::strlen(path) >= sizeof(TmpSlot::path)) return -1;
  for (int i = 0; i < kTmpSlots; i++) {
    int expected = TmpFree;
    if (!tmp_slots[i].state.compare_exchange_strong(expected, TmpBusy)) continue;
    std::strcpy(tmp_slots[i].path, path);
    tmp_slots[i].state.store(TmpReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void eob_tmpfile_unregister(int slot) {
  if (slot >= 0 && slot < kTmpSlots) tmp_slots[slot].state.store(TmpFree, std::memory_order_release);
}

void eob_tmpfile_remove_all(void) {
  for (TmpSlot &s : tmp_slots)
    if (s.state.load(std::memory_order_acquire) == TmpReady) unlink(s.path);
}

void eob_install_signal_cleanup(void) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = remove_tmpfiles_and_reraise;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old;
    // A signal the caller chose to ignore stays ignored (as under nohup).
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

unsigned long long eob_hash_bytes(unsigned long long h, const void *data, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Creates the directory with its parents through the file-system interface,
// never a command interpreter; an existing directory is success.
int system_mkdir(const char *name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > STRLEN - 1) return 1;
  std::error_code ec;
  const std::filesystem::path dir(name);
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec) ? 0 : 1;
}

// Weekday and month names fixed in English, independent of the locale.
void print_date_time(void) {
  static const char *const wday[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const mon[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::printf("%.3s %.3s %2d %.2d:%.2d:%.2d %d\n", wday[tm.tm_wday % 7], mon[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour,
              tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
}

int usable_cpus(void) {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void parallel_chunks(int n, int min_chunk, const std::function<void(int, int)> &f) {
  const int threads = std::min({8, usable_cpus(), n / std::max(1, min_chunk)});
  if (threads < 2) {
    f(0, n);
    return;
  }
  std::vector<std::thread> pool;
  std::atomic<bool> out_of_memory{false};
  for (int t = 0; t < threads; t++) {
    const int lo = static_cast<int>(static_cast<long>(n) * t / threads);
    const int hi = static_cast<int>(static_cast<long>(n) * (t + 1) / threads);
    pool.emplace_back([&, lo, hi] {
      try {
        f(lo, hi);
      } catch (const std::bad_alloc &) {
        out_of_memory = true;
      }
    });
  }
  for (auto &th : pool) th.join();
  if (out_of_memory) errorexit(__FILE__, __LINE__, "Out of memory.");
}

// ---------------------------------------------------------------------------
// Mass ratio and units
// ---------------------------------------------------------------------------

double q_to_nu(double q) {
  if (q <= 0.) return 0.;
  return q / ((1. + q) * (1. + q));
}

double nu_to_X1(double nu) {
  if (nu < 0. || nu > 0.25) errorexit(__FILE__, __LINE__, "sym mass ratio is defined 0<= nu <= 1/4.");
  return 0.5 * (1. + std::sqrt(1. - 4. * nu));
}

double time_units_factor(double M) { return 1. / (M * MSUN_S); }

double time_units_conversion(double M, double t) { return t / (M * MSUN_S); }

// Orbital frequency in units of 1/M is half the gravitational-wave one.
double radius0(double M, double fHz) {
  const double x = Pi * M * MSUN_S * fHz;
  return std::cbrt(1. / (x * x));
}

// ---------------------------------------------------------------------------
// Special functions
// ---------------------------------------------------------------------------

static constexpr double f35[36] = {1.0,
                                   1.0,
                                   2.0,
                                   6.0,
                                   24.0,
                                   120.0,
                                   720.0,
                                   5040.0,
                                   40320.0,
                                   362880.0,
                                   3628800.0,
                                   39916800.0,
                                   479001600.0,
                                   6227020800.0,
                                   87178291200.0,
                                   1307674368000.0,
                                   20922789888000.0,
                                   355687428096000.0,
                                   6402373705728000.0,
                                   1.21645100408832e+17,
                                   2.43290200817664e+18,
                                   5.109094217170944e+19,
                                   1.1240007277776077e+21,
                                   2.585201673888498e+22,
                                   6.204484017332394e+23,
                                   1.5511210043330986e+25,
                                   4.0329146112660565e+26,
                                   1.0888869450418352e+28,
                                   3.0488834461171387e+29,
                                   8.841761993739702e+30,
                                   2.6525285981219107e+32,
                                   8.222838654177922e+33,
                                   2.631308369336935e+35,
                                   8.683317618811886e+36,
                                   2.9523279903960416e+38,
                                   1.0333147966386145e+40};

double Eulerlog(double x, int m) {
  const double logm = (m >= 1 && m <= 7) ? Logm[m] : std::log(static_cast<double>(m));
  return EulerGamma_plus_log2 + logm + 0.5 * std::log(x);
}

double fact(int n) {
  if (n < 0) errorexit(__FILE__, __LINE__, " computing a negative factorial.\n");
  if (n <= 35) return f35[n];
  double f = f35[35];
  for (int k = 36; k <= n; k++) f *= k;
  return f;
}

// ---------------------------------------------------------------------------
// Interpolation
// ---------------------------------------------------------------------------

// GSL's default handler aborts the process; every GSL call that can fail is
// checked where it is made instead. Once per process, so threads never race on it.
void gsl_error_handler_off_once() {
  static std::once_flag once;
  std::call_once(once, [] { gsl_set_error_handler_off(); });
}

namespace {

struct SplineFree {
  void operator()(gsl_spline *s) const { gsl_spline_free(s); }
};
struct AccelFree {
  void operator()(gsl_interp_accel *a) const { gsl_interp_accel_free(a); }
};

// Natural cubic spline of (t, y), one pass over the data.
std::unique_ptr<gsl_spline, SplineFree> natural_spline(const double *t, const double *y, int n, const char *caller) {
  gsl_error_handler_off_once();
  std::unique_ptr<gsl_spline, SplineFree> spline;
  if (n >= 3) spline.reset(gsl_spline_alloc(gsl_interp_cspline, static_cast<size_t>(n)));
  if (!spline || gsl_spline_init(spline.get(), t, y, static_cast<size_t>(n)) != GSL_SUCCESS)
    errorexits(__FILE__, __LINE__,
               "cubic spline failed (at least 3 points with strictly increasing abscissae needed) in", caller);
  return spline;
}

// The data natural_spline accepts (its message otherwise), checked without
// building the spline.
void require_spline_data(const double *t, int n, const char *caller) {
  bool ok = n >= 3;
  for (int i = 1; i < n && ok; i++) ok = t[i - 1] < t[i];
  if (!ok)
    errorexits(__FILE__, __LINE__,
               "cubic spline failed (at least 3 points with strictly increasing abscissae needed) in", caller);
}

// GSL's spline of checked data, built when first asked for: the walk and the
// coefficients below need it only where a knot's coefficient is zero.
class LazySpline {
 public:
  LazySpline(const double *t, const double *y, int n, const char *caller) : t_(t), y_(y), n_(n), caller_(caller) {}
  const gsl_spline *get() {
    if (!spline_) spline_ = natural_spline(t_, y_, n_, caller_);
    return spline_.get();
  }

 private:
  const double *t_, *y_;
  int n_;
  const char *caller_;
  std::unique_ptr<gsl_spline, SplineFree> spline_;
};

// A grid point t0 + i dt that lands a few ulps beyond the data is taken at
// the end point; GSL would otherwise return NaN for it. Points truly outside
// the data are a caller's error.
double clamp_to_data(double x, double lo, double hi) {
  if (!(x < lo || x > hi)) return x;
  const double tol = 64. * DBL_EPSILON * std::max({std::fabs(lo), std::fabs(hi), hi - lo});
  if (x < lo && lo - x <= tol) return lo;
  if (x > hi && x - hi <= tol) return hi;
  errorexit(__FILE__, __LINE__, "spline evaluated outside the range of its data");
}

// Half the second derivatives c of GSL's natural cubic spline of (t, y) at
// the knots (n >= 3, t increasing), formed as GSL's initialisation forms
// them and its symmetric tridiagonal solver solves for them, in the same
// order: bitwise the 0.5 * gsl_spline_eval_deriv2 at each knot, without
// evaluating the spline there nor the solver's allocations. A zero, whose
// sign that evaluation sets, is taken from it (spline() gives the spline,
// built then).
template <class SplineOf>
void natural_spline_knots(SplineOf spline, const double *t, const double *y, int n, double *c) {
  const int N = n - 2;
  c[0] = c[n - 1] = 0.;
  constexpr int kStack = 256;
  double stack[6 * kStack];
  std::unique_ptr<double[]> heap;  // not zero-filled: every entry is written first
  double *w = stack;
  if (N > kStack) {
    heap.reset(new double[static_cast<size_t>(6 * N)]);
    w = heap.get();
  }
  double *g = w, *diag = g + N, *offdiag = diag + N, *gamma = offdiag + N, *alpha = gamma + N, *z = alpha + N;
  for (int i = 0; i < N; i++) {
    const double h_i = t[i + 1] - t[i];
    const double h_ip1 = t[i + 2] - t[i + 1];
    const double ydiff_i = y[i + 1] - y[i];
    const double ydiff_ip1 = y[i + 2] - y[i + 1];
    const double g_i = (h_i != 0.0) ? 1.0 / h_i : 0.0;
    const double g_ip1 = (h_ip1 != 0.0) ? 1.0 / h_ip1 : 0.0;
    offdiag[i] = h_ip1;
    diag[i] = 2.0 * (h_ip1 + h_i);
    g[i] = 3.0 * (ydiff_ip1 * g_ip1 - ydiff_i * g_i);
  }
  double *x = c + 1;
  if (N == 1) {
    x[0] = g[0] / diag[0];
  } else {
    // A = L D L^t: gamma the lower diagonal of L, alpha the diagonal of D.
    alpha[0] = diag[0];
    gamma[0] = offdiag[0] / alpha[0];
    for (int i = 1; i < N - 1; i++) {
      alpha[i] = diag[i] - offdiag[i - 1] * gamma[i - 1];
      gamma[i] = offdiag[i] / alpha[i];
    }
    alpha[N - 1] = diag[N - 1] - offdiag[N - 2] * gamma[N - 2];
    z[0] = g[0];
    for (int i = 1; i < N; i++) z[i] = g[i] - gamma[i - 1] * z[i - 1];
    for (int i = 0; i < N; i++) z[i] = z[i] / alpha[i];
    x[N - 1] = z[N - 1];
    for (int i = N - 2; i >= 0; i--) x[i] = z[i] - gamma[i] * x[i + 1];
  }
  for (int i = 1; i < n - 1; i++)
    if (c[i] == 0.) c[i] = 0.5 * gsl_spline_eval_deriv2(spline(), t[i], nullptr);
}

// GSL's coefficients b_i, d_i of y_i + b_i dx + c_i dx^2 + d_i dx^3 on the
// interval [t_i, t_i+1], from the half second derivatives c at the knots.
QV_INLINE void interval_coefficients(const double *t, const double *y, const double *c, int i, double *b, double *d) {
  const double dx = t[i + 1] - t[i];
  const double dy = y[i + 1] - y[i];
  *b = (dy / dx) - dx * (c[i + 1] + 2.0 * c[i]) / 3.0;
  *d = (c[i + 1] - c[i]) / (3.0 * dx);
}

// GSL's natural cubic spline evaluated by walking its intervals in the order
// of the points instead of searching for every point: each interval's
// coefficients are formed once, with GSL's formulas in GSL's order, so that
// every value is bitwise the one gsl_spline_eval returns. The coefficients
// c_i (half the second derivative at the knots) come from GSL itself, exactly,
// and are zero at the natural ends; where an inner one is zero its sign is
// lost, and the two intervals around it are left to GSL.
class SplineWalk {
 public:
  SplineWalk(LazySpline &spline, gsl_interp_accel *acc, const double *t, const double *y, int n)
      : spline_(spline), acc_(acc), t_(t), y_(y), n_(n), c_(static_cast<size_t>(n), 0.),
        by_gsl_(static_cast<size_t>(n - 1), 0) {
    natural_spline_knots([&spline] { return spline.get(); }, t, y, n, c_.data());
    for (int i = 1; i < n - 1; i++)
      if (c_[i] == 0.) by_gsl_[i - 1] = by_gsl_[i] = 1;
    enter(0);
  }

  QV_INLINE double operator()(double x) {
    if (x >= x_hi_ || x < x_lo_) locate(x);
    if (by_gsl_[i_]) return gsl_spline_eval(spline_.get(), x, acc_);
    return eval(x);
  }

  // Evaluates x[j], x[j+1], ... while they stay in the current interval (and
  // in the data); returns the index of the first point not evaluated.
  QV_INLINE int run(const double *x, int j, int nx, double *yx) const {
    if (by_gsl_[i_]) return j;
    const double hi = t_[n_ - 1];
    int end = j;
    while (end < nx && x[end] >= x_lo_ && x[end] < x_hi_ && x[end] <= hi) end++;
    // No branch left in the loop, so that it vectorises.
    const double x_lo = x_lo_, y_lo = y_lo_, b = b_, c = ci_, d = d_;
    for (int k = j; k < end; k++) {
      const double delx = x[k] - x_lo;
      yx[k] = y_lo + delx * (b + delx * (c + delx * d));
    }
    return end;
  }

 private:
  // The interval GSL's search finds: the last i <= n - 2 with t[i] <= x.
  QV_INLINE void locate(double x) {
    int i = i_;
    if (x >= t_[i]) {
      while (i < n_ - 2 && x >= t_[i + 1]) i++;
    } else {
      i = std::max(0, static_cast<int>(std::upper_bound(t_, t_ + n_ - 1, x) - t_) - 1);
    }
    enter(i);
  }

  QV_INLINE double eval(double x) const {
    const double delx = x - x_lo_;
    return y_lo_ + delx * (b_ + delx * (ci_ + delx * d_));
  }

  QV_INLINE void enter(int i) {
    i_ = i;
    x_lo_ = t_[i];
    x_hi_ = (i == n_ - 2) ? HUGE_VAL : t_[i + 1];  // the last interval also holds t[n-1]
    y_lo_ = y_[i];
    ci_ = c_[i];
    interval_coefficients(t_, y_, c_.data(), i, &b_, &d_);
  }

  LazySpline &spline_;
  gsl_interp_accel *acc_;
  const double *t_, *y_;
  int n_;
  std::vector<double> c_;
  std::vector<char> by_gsl_;
  int i_ = 0;
  double x_lo_ = 0., x_hi_ = 0., y_lo_ = 0., b_ = 0., ci_ = 0., d_ = 0.;
};

// Evaluates at ti[0..ni-1]; with checklim, 0 outside the open interval (t[0], t[n-1]).
QV_KERNEL void spline_series(double *t, double *y, int n, double *ti, int ni, double *yi, bool checklim, const char *caller) {
  require_spline_data(t, n, caller);
  LazySpline spline(t, y, n, caller);
  std::unique_ptr<gsl_interp_accel, AccelFree> acc(gsl_interp_accel_alloc());
  if (!acc) errorexit(__FILE__, __LINE__, "Out of memory");
  SplineWalk walk(spline, acc.get(), t, y, n);
  const double lo = t[0], hi = t[n - 1];
  for (int i = 0, next_interrupt_point = 0; i < ni;) {
    if (i >= next_interrupt_point) {
      eob_interrupt_point();
      next_interrupt_point = i + (1 << 16);
    }
    if (checklim && (ti[i] <= lo || ti[i] >= hi)) {
      yi[i++] = 0.;
      continue;
    }
    yi[i] = walk(clamp_to_data(ti[i], lo, hi));
    i++;
    if (!checklim) i = walk.run(ti, i, ni, yi);
  }
}

}  // namespace

double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc, int i) {
  return gsl_spline_eval(spline, clamp_to_data(x[i], spline->interp->xmin, spline->interp->xmax), acc);
}

void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi) {
  spline_series(t, y, n, ti, ni, yi, false, "interp_spline_omp");
}

void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi) {
  spline_series(t, y, n, ti, ni, yi, true, "interp_spline_checklim");
}

void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi) {
  spline_series(t, y, n, ti, ni, yi, false, "interp_spline");
}

// The same spline as coefficients: on [t_i, t_i+1] (i < n - 1) it is
// y_i + b_i dx + c_i dx^2 + d_i dx^3, and c also holds c_n-1 = 0.
void spline_coefficients(const double *t, const double *y, int n, double *b, double *c, double *d) {
  require_spline_data(t, n, "spline_coefficients");
  LazySpline spline(t, y, n, "spline_coefficients");
  natural_spline_knots([&spline] { return spline.get(); }, t, y, n, c);
  for (int i = 0; i < n - 1; i++) interval_coefficients(t, y, c, i, &b[i], &d[i]);
}

// Work arrays of the toolkit: automatic storage for the sizes the model
// uses, the heap beyond, so that no n can overflow the stack.
namespace {
template <size_t NSTACK>
class WorkArray {
 public:
  explicit WorkArray(int n) : p_(stack_) {
    if (n > static_cast<int>(NSTACK)) {
      heap_.resize(static_cast<size_t>(n));
      p_ = heap_.data();
    }
  }
  double *data() { return p_; }
  double &operator[](int i) { return p_[i]; }

 private:
  double stack_[NSTACK];
  std::vector<double> heap_;
  double *p_;
};
}  // namespace

void baryc_weights(int n, double *x, double *omega) {
  for (int i = 0; i < n; i++) {
    double prod = 1.;
    for (int j = 0; j < n; j++)
      if (j != i) prod *= (x[i] - x[j]);
    omega[i] = 1. / prod;
  }
}

double baryc_f_weights(double xx, int n, double *f, double *x, double *omega) {
  for (int i = 0; i < n; i++)
    if (std::fabs(xx - x[i]) <= 1.e-12) return f[i];
  double num = 0., den = 0.;
  for (int i = 0; i < n; i++) {
    const double wi = omega[i] / (xx - x[i]);
    num += wi * f[i];
    den += wi;
  }
  return num / den;
}

double baryc_f(double xx, int n, double *f, double *x) {
  WorkArray<64> omega(n);
  baryc_weights(n, x, omega.data());
  return baryc_f_weights(xx, n, f, x, omega.data());
}

int find_point_bisection(double x, int n, double *xp, int o) {
  if (n < 2 * o) errorexit(__FILE__, __LINE__, "not enough point to interpolate");
  if (x <= xp[o - 1]) return 0;
  if (x > xp[n - o]) return n - 2 * o;
  int lo = o - 1, hi = n - o;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (xp[mid] > x)
      hi = mid;
    else
      lo = mid;
  }
  return hi - o;
}

double interp1d(const int order, double xx, int nx, double *f, double *x) {
  const int ord = std::min(order, nx);
  const int i = find_point_bisection(xx, nx, x, ord / 2);
  return baryc_f(xx, ord, f + i, x + i);
}

// ---------------------------------------------------------------------------
// Derivatives
// ---------------------------------------------------------------------------

int D0(double *f, double dx, int n, double *df) {
  const double h = 1. / (12. * dx);
  for (int i = 2; i < n - 2; i++) df[i] = (8. * (f[i + 1] - f[i - 1]) - f[i + 2] + f[i - 2]) * h;
  df[0] = (-25. * f[0] + 48. * f[1] - 36. * f[2] + 16. * f[3] - 3. * f[4]) * h;
  df[1] = (-3. * f[0] - 10. * f[1] + 18. * f[2] - 6. * f[3] + f[4]) * h;
  df[n - 2] = -(-3. * f[n - 1] - 10. * f[n - 2] + 18. * f[n - 3] - 6. * f[n - 4] + f[n - 5]) * h;
  df[n - 1] = -(-25. * f[n - 1] + 48. * f[n - 2] - 36. * f[n - 3] + 16. * f[n - 4] - 3. * f[n - 5]) * h;
  return 0;
}

int D2(double *f, double dx, int n, double *d2f) {
  const double h = 1. / (12. * dx * dx);
  for (int i = 2; i < n - 2; i++) d2f[i] = (16. * (f[i + 1] + f[i - 1]) - 30. * f[i] - (f[i + 2] + f[i - 2])) * h;
  d2f[0] = (45. * f[0] - 154. * f[1] + 214. * f[2] - 156. * f[3] + 61. * f[4] - 10. * f[5]) * h;
  d2f[1] = (10. * f[0] - 15. * f[1] - 4. * f[2] + 14. * f[3] - 6. * f[4] + f[5]) * h;
  d2f[n - 2] = (10. * f[n - 1] - 15. * f[n - 2] - 4. * f[n - 3] + 14. * f[n - 4] - 6. * f[n - 5] + f[n - 6]) * h;
  d2f[n - 1] =
      (45. * f[n - 1] - 154. * f[n - 2] + 214. * f[n - 3] - 156. * f[n - 4] + 61. * f[n - 5] - 10. * f[n - 6]) * h;
  return 0;
}

int D0_x_2(double *f, double *x, int n, double *df) {
  for (int i = 1; i < n - 1; i++) df[i] = (f[i + 1] - f[i - 1]) / (x[i + 1] - x[i - 1]);
  df[0] = (f[1] - f[0]) / (x[1] - x[0]);
  df[n - 1] = (f[n - 1] - f[n - 2]) / (x[n - 1] - x[n - 2]);
  return 0;
}

double d4(double *x, double *y, int i) {
  double d = 0.;
  for (int j = 0; j < 5; j++) d += l_deriv(x, i, j) * y[j];
  return d;
}

int D0_x_4(double *f, double *x, int n, double *df) {
  df[0] = d4(x, f, 0);
  df[1] = d4(x, f, 1);
  for (int i = 2; i < n - 2; i++) df[i] = d4(x + i - 2, f + i - 2, 2);
  df[n - 2] = d4(x + n - 5, f + n - 5, 3);
  df[n - 1] = d4(x + n - 5, f + n - 5, 4);
  return 0;
}

// ---------------------------------------------------------------------------
// Integrals
// ---------------------------------------------------------------------------

double cumtrapz(double *f, double *x, const int n, double *sum) {
  if (n < 1) return 0.;
  sum[0] = 0.;
  for (int i = 1; i < n; i++) {
    const double h = x ? x[i] - x[i - 1] : 1.;
    sum[i] = sum[i - 1] + h * (f[i] + f[i - 1]) / 2.;
  }
  return sum[n - 1];
}

double cumint3(double *f, double *x, const int n, double *sum) {
  // Ghost points: the cubic through four points does not depend on their
  // order, so the end intervals use the cubic of the four end points.
  WorkArray<256> xe(n + 2), fe(n + 2);
  for (int i = 0; i < n; i++) {
    xe[i + 1] = x[i];
    fe[i + 1] = f[i];
  }
  xe[0] = x[3];
  fe[0] = f[3];
  xe[n + 1] = x[n - 4];
  fe[n + 1] = f[n - 4];

  sum[0] = 0.;
  for (int i = 0; i < n - 1; i++) {
    const double a = xe[i + 1] - xe[i];
    const double b = xe[i + 2] - xe[i + 1];
    const double c = xe[i + 3] - xe[i + 2];
    const double d = fe[i + 1] - fe[i];
    const double e = fe[i + 2] - fe[i + 1];
    const double h = fe[i + 3] - fe[i + 2];
    const double num = b * c * (2. * c + b) * (b + c) * d - a * c * (c - a) * (2. * a + 3. * b + 2. * c) * e -
                       a * b * (2. * a + b) * (a + b) * h;
    const double den = a * c * (a + b) * (b + c) * (a + b + c);
    const double z = b * (fe[i + 1] + fe[i + 2]) / 2. + (b * b / 12.) * num / den;
    sum[i + 1] = sum[i] + z;
  }
  return sum[n - 1];
}

// ---------------------------------------------------------------------------
// Maximum location
// ---------------------------------------------------------------------------

// Lagrange polynomial through f[0..np-1] at nodes x0 + (k - c) dx, at xx.
static double lagrange_uniform(int np, double dx, double x0, const double *f, double xx) {
  const int c = (np - 1) / 2;
  double val = 0.;
  for (int j = 0; j < np; j++) {
    double num = 1., den = 1.;
    for (int k = 0; k < np; k++) {
      if (k == j) continue;
      num *= xx - (x0 + (k - c) * dx);
      den *= (j - k) * dx;
    }
    val += f[j] * num / den;
  }
  return val;
}

double find_max(const int n, double dx, double x0, double *f, double *fmax) {
  const int c = (n - 1) / 2;
  double d1, d2;
  if (n == 3) {
    d1 = (f[c + 1] - f[c - 1]) / 2.;
    d2 = f[c - 1] - 2. * f[c] + f[c + 1];
  } else if (n == 5) {
    d1 = 8. * (f[c + 1] - f[c - 1]) - (f[c + 2] - f[c - 2]);
    d2 = 16. * (f[c + 1] + f[c - 1]) - 30. * f[c] - (f[c + 2] + f[c - 2]);
  } else if (n == 7) {
    d1 = (45. * (f[c + 1] - f[c - 1]) - 9. * (f[c + 2] - f[c - 2]) + (f[c + 3] - f[c - 3])) / 60.;
    d2 = (2. * (f[c + 3] + f[c - 3]) - 27. * (f[c + 2] + f[c - 2]) + 270. * (f[c + 1] + f[c - 1]) - 490. * f[c]) / 180.;
  } else {
    errorexit(__FILE__, __LINE__, "Implemented only n = 3,5,7");
  }
  const double xmax = (d2 == 0.) ? x0 : x0 - dx * d1 / d2;
  if (fmax != nullptr) {
    if (n == 7) errorexit(__FILE__, __LINE__, "Implemented only n = 3,5");
    *fmax = lagrange_uniform(n, dx, x0, f, xmax);
  }
  return xmax;
}

double find_max_grid(double *x, double *f) {
  double s[4];
  for (int k = 0; k < 4; k++) s[k] = (f[k + 1] - f[k]) / (x[k + 1] - x[k]);
  const double d1 = (s[1] + s[2]) / 2.;
  const double d2 = ((s[2] - s[0]) / (x[2] - x[1]) + (s[3] - s[1]) / (x[3] - x[2])) / 4.;
  // A flat top has no Newton step: the middle sample is the best estimate.
  if (d2 == 0.) return x[2];
  return x[2] - d1 / d2;
}

// The windows of find_max_spline and spline_value_at: at most
// 2 FIND_MAX_SPLINE_HALF + 2 samples.
constexpr int kSplineWindow = 2 * FIND_MAX_SPLINE_HALF + 2;

// Second derivatives M[1..m-2] of the natural spline (zero at both ends,
// M[0] and M[m-1] left as they are) through the m <= kSplineWindow samples
// (xs, fs), by the tridiagonal recursion.
static void natural_spline_window(const double *xs, const double *fs, const int m, double *M) {
  double diag[kSplineWindow], rhs[kSplineWindow];
  for (int j = 1; j < m - 1; j++) {
    const double hl = xs[j] - xs[j - 1], hr = xs[j + 1] - xs[j];
    diag[j] = 2. * (hl + hr);
    rhs[j] = 6. * ((fs[j + 1] - fs[j]) / hr - (fs[j] - fs[j - 1]) / hl);
    if (j > 1) {
      const double w = hl / diag[j - 1];
      diag[j] -= w * hl;
      rhs[j] -= w * rhs[j - 1];
    }
  }
  for (int j = m - 2; j >= 1; j--) M[j] = (rhs[j] - (xs[j + 1] - xs[j]) * M[j + 1]) / diag[j];
}

// Peak of samples on any grid: the maximum of the natural cubic spline through
// the samples around the detected one. Unlike a stencil centred on that
// sample, it hardly depends on which of two nearly equal samples was found,
// so the peak time moves smoothly with the binary's parameters.
double find_max_spline(const double *x, const double *f, const int n, const int i, double *fmax) {
  if (n < 1 || i < 0 || i >= n) errorexit(__FILE__, __LINE__, "find_max_spline: sample index outside the series");
  const int lo = std::max(0, i - FIND_MAX_SPLINE_HALF);
  const int hi = std::min(n - 1, i + FIND_MAX_SPLINE_HALF);
  const int m = hi - lo + 1;
  const double *xs = x + lo, *fs = f + lo;

  double M[kSplineWindow] = {0.};
  natural_spline_window(xs, fs, m, M);

  // The largest of the samples and of the spline's critical points.
  double xbest = xs[i - lo], fbest = fs[i - lo];
  for (int j = 0; j < m; j++)
    if (fs[j] > fbest) xbest = xs[j], fbest = fs[j];
  for (int j = 0; j < m - 1; j++) {
    const double h = xs[j + 1] - xs[j];
    // S'(xs[j] + s h) = a s^2 + b s + c for s in [0, 1].
    const double a = 0.5 * h * (M[j + 1] - M[j]);
    const double b = h * M[j];
    const double c = (fs[j + 1] - fs[j]) / h - h * (2. * M[j] + M[j + 1]) / 6.;
    double roots[2];
    int nroots = 0;
    if (a == 0.) {
      if (b != 0.) roots[nroots++] = -c / b;
    } else {
      const double disc = b * b - 4. * a * c;
      if (disc >= 0.) {
        const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
        roots[nroots++] = q / a;
        if (q != 0.) roots[nroots++] = c / q;
      }
    }
    for (int r = 0; r < nroots; r++) {
      const double s = roots[r];
      if (!(s >= 0. && s <= 1.)) continue;
      const double A = 1. - s, B = s;
      const double val = A * fs[j] + B * fs[j + 1] + ((A * A * A - A) * M[j] + (B * B * B - B) * M[j + 1]) * h * h / 6.;
      if (val > fbest) xbest = xs[j] + s * h, fbest = val;
    }
  }
  if (fmax != nullptr) *fmax = fbest;
  return xbest;
}

// First sample at or after tm, the last one when none. A time that equals a
// sample analytically may come out a rounding error above it; within a
// millionth of the step it counts as reached, so the choice does not flip.
int first_sample_at_or_after(const double *t, const int n, const double tm) {
  for (int j = 0; j < n - 1; j++)
    if (t[j] >= tm - 1e-6 * (t[j + 1] - t[j])) return j;
  return n - 1;
}

double spline_value_at(const double *t, const double *y, const int n, double x) {
  if (n < 1) errorexit(__FILE__, __LINE__, "spline_value_at: no samples");
  if (n == 1 || !(x > t[0])) return y[0];
  if (!(x < t[n - 1])) return y[n - 1];
  // The interval holding x, then the window around it.
  const int i = static_cast<int>(std::upper_bound(t, t + n, x) - t) - 1;
  const int lo = std::max(0, i - FIND_MAX_SPLINE_HALF);
  const int hi = std::min(n - 1, i + 1 + FIND_MAX_SPLINE_HALF);
  const int m = hi - lo + 1;
  const double *xs = t + lo, *fs = y + lo;

  // A few hundred operations: the matching reads a dozen quantities per
  // mode this way.
  double M[kSplineWindow] = {0.};
  natural_spline_window(xs, fs, m, M);

  const int j = i - lo;
  const double h = xs[j + 1] - xs[j];
  const double A = (xs[j + 1] - x) / h, B = 1. - A;
  return A * fs[j] + B * fs[j + 1] + ((A * A * A - A) * M[j] + (B * B * B - B) * M[j + 1]) * h * h / 6.;
}

double local_cubic_at(const double *t, const double *y, const int n, double x) {
  if (n < 1) errorexit(__FILE__, __LINE__, "local_cubic_at: no samples");
  if (n < 4) return spline_value_at(t, y, n, x);
  const int i = static_cast<int>(std::upper_bound(t, t + n, x) - t) - 1;
  const int lo = std::min(std::max(i - 1, 0), n - 4);
  double v = 0.;
  for (int a = lo; a < lo + 4; a++) {
    double w = 1.;
    for (int b = lo; b < lo + 4; b++)
      if (b != a) w *= (x - t[b]) / (t[a] - t[b]);
    v += w * y[a];
  }
  return v;
}

// ---------------------------------------------------------------------------
// Phase unwrapping
// ---------------------------------------------------------------------------

void unwrap(double *p, const int size) {
  double corr = 0.;
  double prev = size > 0 ? p[0] : 0.;
  for (int j = 1; j < size; j++) {
    const double cur = p[j];
    if (cur < prev) corr += TwoPi;
    prev = cur;
    p[j] = cur + corr;
  }
}

void unwrap_HM(double *p, const int size) {
  double corr = 0.;
  double prev = size > 0 ? p[0] : 0.;
  for (int j = 1; j < size; j++) {
    const double cur = p[j];
    if (cur > prev + TwoPi)
      corr -= TwoPi;
    else if (cur < prev - Pi)
      corr += TwoPi;
    prev = cur;
    p[j] = cur + corr;
  }
}

// The turn count of each sample is computed where it is used, so no work
// array is needed.
void unwrap_proxy(double *p, double *r, const int size, const int shift0) {
  if (size < 1) return;
  if (shift0) {
    const double shift = r[0] - p[0];
    for (int i = 0; i < size; i++) p[i] += shift;
  }
  const double p0 = p[0];
  for (int i = 0; i < size; i++) {
    const double turns = std::floor((r[i] - r[0]) / TwoPi);
    p[i] -= TwoPi * std::floor((p[i] - p0) / TwoPi);
    p[i] += TwoPi * turns;
  }
}

// ---------------------------------------------------------------------------
// Spin-weighted spherical harmonics
// ---------------------------------------------------------------------------

double wigner_d_function(int l, int m, int s, double i) {
  const double c = std::cos(0.5 * i);
  const double s2 = std::sin(0.5 * i);
  const int kmin = std::max(0, m - s);
  const int kmax = std::min(l + m, l - s);
  double sum = 0.;
  for (int k = kmin; k <= kmax; k++) {
    const double num = std::pow(-1., k) * std::pow(c, 2 * l + m - s - 2 * k) * std::pow(s2, 2 * k + s - m);
    const double den = fact(k) * fact(l + m - k) * fact(l - s - k) * fact(s - m + k);
    sum += num / den;
  }
  return std::sqrt(fact(l + m) * fact(l - m) * fact(l + s) * fact(l - s)) * sum;
}

int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i) {
  if (l < 0 || m < -l || m > l) errorexit(__FILE__, __LINE__, " wrong (l,m) inside spinspharmY\n");
  const double Y = std::pow(-1., -s) * std::sqrt((2. * l + 1.) / (4. * Pi)) * wigner_d_function(l, m, -s, i);
  *rY = Y * std::cos(m * phi);
  *iY = Y * std::sin(m * phi);
  return 0;
}

// ---------------------------------------------------------------------------
// Polarizations
// ---------------------------------------------------------------------------

namespace {
// -2Y_lm and -2Y_l,-m of one multipole, evaluated once per run of a sum.
struct ModeHarmonics {
  int k;
  double sign;  // (-1)^l
  double Yr, Yi, Ymr, Ymi;
};

ModeHarmonics mode_harmonics(int k, double phi, double iota) {
  ModeHarmonics h;
  h.k = k;
  h.sign = (LINDEX[k] % 2 == 0) ? 1. : -1.;
  spinsphericalharm(&h.Yr, &h.Yi, -2, LINDEX[k], MINDEX[k], phi, iota);
  spinsphericalharm(&h.Ymr, &h.Ymi, -2, LINDEX[k], -MINDEX[k], phi, iota);
  return h;
}
}  // namespace

// The modes of use_mode_lm, in its order ([] or [-1]: all 35). Only modes
// that the multipoles carry (active in their kmask) are summed: the others
// have no samples.
QV_KERNEL void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance, double amplitude_prefactor, double phi,
                 double iota, Waveform *hpc) {
  (void)nu;
  (void)distance;
  if (EOBPars == nullptr) errorexit(__FILE__, __LINE__, "compute_hpc: the run parameters (EOBPars) are not set");
  const int n = hlm->size;
  if (hpc->size < n) errorexit(__FILE__, __LINE__, "compute_hpc: polarization container shorter than the multipoles");

  const std::vector<int> &sel = EOBPars->use_mode_lm;
  const bool all = sel.empty() || (sel.size() == 1 && sel[0] == -1);
  int nmodes = 0;
  ModeHarmonics modes[KMAX];
  bool seen[KMAX] = {false};
  const int nsel = all ? KMAX : static_cast<int>(sel.size());
  for (int s = 0; s < nsel; s++) {
    const int k = all ? s : sel[s];
    if (k < 0 || k >= KMAX || seen[k] || !hlm->kmask[k]) continue;
    seen[k] = true;
    modes[nmodes++] = mode_harmonics(k, phi, iota);
  }

  // Blocks of samples: the phases' sines and cosines of one mode first, then
  // the sums, in loops without calls that vectorise. Each sample still sums
  // its modes from 0 in the order above, so the bits are the same.
  constexpr int B = 512;
  double cs[B], sn[B], Sr[B], Si[B];
  const double *t = hlm->time.data();
  double *time = hpc->time.data(), *real = hpc->real.data(), *imag = hpc->imag.data();
  // An interrupt is looked for between stretches of blocks, outside the block loop.
  for (int s0 = 0; s0 < n; s0 += 256 * B) {
    eob_interrupt_point();
    const int s1 = std::min(n, s0 + 256 * B);
    for (int j0 = s0; j0 < s1; j0 += B) {
      const int m = std::min(B, n - j0);
      for (int j = 0; j < m; j++) {
        time[j0 + j] = M * t[j0 + j];
        Sr[j] = 0.;
        Si[j] = 0.;
      }
      for (int q = 0; q < nmodes; q++) {
        const ModeHarmonics h = modes[q];
        const double *ampli = hlm->ampli[h.k].data() + j0, *phase = hlm->phase[h.k].data() + j0;
        for (int j = 0; j < m; j++) {
          cs[j] = std::cos(phase[j]);
          sn[j] = std::sin(phase[j]);
        }
        for (int j = 0; j < m; j++) {
          const double A = amplitude_prefactor * ampli[j];
          const double cp = cs[j], sp = sn[j];
          // exp(-ip) Y + (-1)^l exp(+ip) Y'
          const double re = (cp * h.Yr + sp * h.Yi) + h.sign * (cp * h.Ymr - sp * h.Ymi);
          const double im = (cp * h.Yi - sp * h.Yr) + h.sign * (cp * h.Ymi + sp * h.Ymr);
          Sr[j] += A * re;
          Si[j] += A * im;
        }
      }
      for (int j = 0; j < m; j++) {
        real[j0 + j] = Sr[j];
        imag[j0 + j] = -Si[j];
      }
    }
  }
}

void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance, double amplitude_prefactor, double phi,
                    double iota, WaveformFD *hpc) {
  (void)nu;
  (void)distance;
  if (EOBPars == nullptr) errorexit(__FILE__, __LINE__, "compute_hpc_FD: the run parameters (EOBPars) are not set");
  const int n = hflm->size;
  if (hpc->size < n)
    errorexit(__FILE__, __LINE__, "compute_hpc_FD: polarization container shorter than the multipoles");

  if (!EOBPars->use_geometric_units) {
    const double to_Hz = time_units_factor(M / MSUN_S);
    for (int j = 0; j < n; j++) hflm->freq[j] *= to_Hz;
  }

  int nmodes = 0;
  ModeHarmonics modes[KMAX];
  for (int k = 0; k < KMAX; k++)
    if (hflm->kmask[k]) modes[nmodes++] = mode_harmonics(k, phi, iota);

  for (int j = 0; j < n; j++) {
    if ((j & 0xfff) == 0) eob_interrupt_point();
    hpc->freq[j] = hflm->freq[j];
    double Pr = 0., Pi_ = 0., Xr = 0., Xi = 0.;
    for (int q = 0; q < nmodes; q++) {
      const ModeHarmonics &h = modes[q];
      const double A = 0.5 * amplitude_prefactor * hflm->ampli[h.k][j];
      const double p = hflm->phase[h.k][j];
      const double zr = std::cos(p), zi = std::sin(p);
      // conj(Y) + (-1)^l Y' and conj(Y) - (-1)^l Y'
      const double wpr = h.Yr + h.sign * h.Ymr, wpi = -h.Yi + h.sign * h.Ymi;
      const double wxr = h.Yr - h.sign * h.Ymr, wxi = -h.Yi - h.sign * h.Ymi;
      Pr += A * (zr * wpr - zi * wpi);
      Pi_ += A * (zr * wpi + zi * wpr);
      // i z w = i (zr wr - zi wi) - (zr wi + zi wr)
      Xr += A * (-(zr * wxi + zi * wxr));
      Xi += A * (zr * wxr - zi * wxi);
    }
    hpc->preal[j] = Pr;
    hpc->pimag[j] = Pi_;
    hpc->creal[j] = Xr;
    hpc->cimag[j] = Xi;
  }
}

// QuorvelinS: effective-one-body waveforms of compact binaries.
// Chief header: records, enumerations, option and index tables, prototypes.
//
// State that a run shares between its areas (the parameter record, the NQC
// coefficient sets, the model slots, the first-call caches, nNegAmp) is
// thread_local, so that independent runs on different threads never meet.
#pragma once

#include <gsl/gsl_spline.h>  // gsl_spline, gsl_interp_accel are typedefs: no forward declaration

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The Python module reaches the run's thread-local state by the initial-exec
// model: the general model pays a __tls_get_addr call per access. Only this
// library's own variables take it (they total a few hundred bytes, which a
// library loaded at run time may claim from the static block); those of
// other libraries (libstdc++'s) keep theirs, which they may lack there.
#ifdef QUORVELINS_TLS_INITIAL_EXEC
#define QV_TLS [[gnu::tls_model("initial-exec")]]
#else
#define QV_TLS
#endif

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

#ifndef Pi
#define Pi (3.14159265358979323846264338328)
#endif
#define TwoPi (6.283185307179586476925286766559)
#define Sqrt2 (1.41421356237309504880168872421)
#define EulerGamma (0.5772156649015329)

// G M_sun / c^3 in seconds, G M_sun / c^2 in metres, 1 Mpc in metres.
#define MSUN_S (4.925491025543576e-6)
#define MSUN_M (1476.6250614046494)
#define MPC_M (3.085677581491367e22)

// Longest text a record string field holds (the C record had char[1024]).
#define STRLEN (1024)

// The numerical kernels of the right-hand side, the flux and the multipoles
// are built twice, for x86-64-v3 (AVX2, FMA, BMI2) and for the baseline, and
// the loader picks the clone the processor runs. Both give the same bits:
// the build never fuses a product into a sum (-ffp-contract=off) and never
// reorders a floating-point expression.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QUORVELINS_NO_CLONES)
#define QV_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_KERNEL
#endif
// Small helpers of the kernels, inlined into each clone (a baseline helper
// is otherwise called, not inlined, from the x86-64-v3 clone).
#define QV_INLINE [[gnu::always_inline]] inline

// Exact equality of two doubles as bit patterns (-0 differs from +0, a NaN
// equals itself), the key of the memoised evaluations.
inline bool same_bits(double a, double b) {
  return std::bit_cast<unsigned long long>(a) == std::bit_cast<unsigned long long>(b);
}

// The arguments a kernel's per-run constants were last computed for (the
// run's parameters reach the kernels as arguments): matches() is true when
// every one is bitwise the same, so that the constants can be reused.
template <int N>
struct ArgumentKey {
  bool set = false;
  double v[N];
  bool matches(const double (&a)[N]) const {
    // One pass without early exits, which the compiler vectorises.
    unsigned long long differ = set ? 0 : 1;
    for (int i = 0; i < N; i++) differ |= std::bit_cast<unsigned long long>(v[i]) ^ std::bit_cast<unsigned long long>(a[i]);
    return differ == 0;
  }
  void store(const double (&a)[N]) {
    for (int i = 0; i < N; i++) v[i] = a[i];
    set = true;
  }
};

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

// Thrown by errorexit/errorexits. what() is the bare message; the command
// line adds "Error: " and the location, Python raises it as QuorvelinSError.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string &message, const std::string &file, int line)
      : std::runtime_error(message), file_(file), line_(line) {}
  const std::string &file() const { return file_; }
  int line() const { return line_; }
  // "Error: <message>  (<file>, line <n>)\n", the command line's report.
  std::string report() const;

 private:
  std::string file_;
  int line_;
};

[[noreturn]] void errorexit(const char *file, int line, const char *s);
[[noreturn]] void errorexits(const char *file, int line, const char *s, const char *t);
// errorexit with a printf-style message, for messages that quote values.
[[gnu::format(printf, 3, 4)]] [[noreturn]] void errorexitf(const char *file, int line, const char *fmt, ...);
int system_mkdir(const char *name);
// Switches GSL's aborting error handler off (once per process; idempotent).
void gsl_error_handler_off_once(void);
void print_date_time(void);

// ---------------------------------------------------------------------------
// Warnings
// ---------------------------------------------------------------------------

// A condition the run goes on with (an input clamped, ignored or replaced).
// It is written to standard error as "Warning: <message>\n", unless the
// calling thread holds a WarningCollector: then the front end gets it (Python
// raises it through warnings.warn), so that one mechanism serves both.
[[gnu::format(printf, 1, 2)]] void eob_warningf(const char *fmt, ...);

class WarningCollector {
 public:
  WarningCollector();
  ~WarningCollector();
  WarningCollector(const WarningCollector &) = delete;
  WarningCollector &operator=(const WarningCollector &) = delete;
  void add(std::string message) { messages_.push_back(std::move(message)); }
  // The messages collected so far (without "Warning: "); the collector is emptied.
  std::vector<std::string> take();

 private:
  WarningCollector *outer_;
  std::vector<std::string> messages_;
};

// ---------------------------------------------------------------------------
// Interrupting a run
// ---------------------------------------------------------------------------

// Ends a run that its front end interrupted (Python's Ctrl-C). The run's
// containers are all owned, so unwinding releases everything.
class RunInterrupted : public std::exception {
 public:
  const char *what() const noexcept override { return "run interrupted"; }
};

// The calling thread's interrupt hook, null unless a front end that can be
// interrupted installs one for a run (the program and C++ callers do not).
// The run's long loops reach eob_interrupt_point() after every few
// microseconds to milliseconds of work; the hook decides, cheaply, whether
// to look for an interrupt, and throws RunInterrupted to end the run. It
// must not change anything the run computes.
QV_TLS extern thread_local void (*eob_interrupt_hook)(void);
inline void eob_interrupt_point() {
  if (eob_interrupt_hook) [[unlikely]]
    eob_interrupt_hook();
}

// ---------------------------------------------------------------------------
// Temporary output files
// ---------------------------------------------------------------------------

// Output files are written under a temporary name and renamed when complete.
// The names in use are kept in a registry that a signal handler can read, so
// that the program removes them when SIGINT or SIGTERM ends it.
int eob_tmpfile_register(const char *path);  // a slot, or -1 when every slot is taken
void eob_tmpfile_unregister(int slot);
void eob_tmpfile_remove_all(void);  // async-signal-safe
// The command-line program's handlers: remove the temporary files, then end
// the process by the same signal.
void eob_install_signal_cleanup(void);

// 64-bit FNV-1a, for the run identity in the output headers.
inline constexpr unsigned long long EOB_HASH_SEED = 14695981039346656037ull;
unsigned long long eob_hash_bytes(unsigned long long h, const void *data, size_t n);

// ---------------------------------------------------------------------------
// Limits on sizes computed from input
// ---------------------------------------------------------------------------

// Samples of the run's own series: the integration, the post-adiabatic grid
// and the growth chunk. A quasi-circular run from 10 Hz needs a few 1e4.
inline constexpr int MAX_RUN_SAMPLES = 4000000;
// Samples of a resampled grid (the uniform time grid, the frequency grid).
// 2^25 = 3.4e7 holds a binary neutron star from 5 Hz at 4096 Hz (2.5e7
// samples over its 6000 s) or from 10 Hz at 16384 Hz (1.6e7); each series of
// that length takes 270 MB, so larger grids exhaust memory rather than serve
// an analysis.
inline constexpr int MAX_GRID_SAMPLES = 1 << 25;

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

enum { OK, ERROR_OUTOFMEM, ERROR_FILEOPEN, ERROR_MKDIR, ERROR_ROOTFINDER, ERROR_ODEINT, NERROR };
extern const char *const eob_error_msg[NERROR];

enum { ROOT_ERRORS_NO, ROOT_ERRORS_BRACKET, ROOT_ERRORS_MAXITS, ROOT_ERRORS_NOSUCC, ROOT_ERRORS };
extern const char *const root_errors[ROOT_ERRORS];

// ---------------------------------------------------------------------------
// Options and their vocabularies
// ---------------------------------------------------------------------------

enum { DEFAULT_PARS_BBH, DEFAULT_PARS_BNS, DEFAULT_PARS_BHNS, DEFAULT_PARS_NOPT };
enum { FIRSTCALL_EOBWAVFLMV1, FIRSTCALL_EOBWAVFLMHM, FIRSTCALL_EOBDYNSGS, NFIRSTCALL };

enum { TIDES_OFF, TIDES_NNLO, TIDES_QUORVELIN, TIDES_QUORVELIN3, TIDES_QUORVELIN_BHNS, TIDES_NOPT };
enum { TIDES_GM_OFF, TIDES_GM_PN, TIDES_GM_GSF, TIDES_GM_NOPT };
enum { Lambda234_fits_NO, Lambda234_fits_YAGI13, Lambda234_fits_GODZIEBA20, Lambda234_fits_NOPT };
enum { CENTRAD_LO, CENTRAD_NLO, CENTRAD_NNLO, CENTRAD_NNLOS4, CENTRAD_NOSPIN, CENTRAD_NOTIDES, CENTRAD_NOPT };
enum { ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON, ECCFREQ_NOPT };
enum { ECCICS_0PA, ECCICS_1PA, ECCICS_NOPT };
enum { ODE_TSTEP_UNIFORM, ODE_TSTEP_ADAPTIVE, ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO, ODE_TSTEP_NOPT };
// Embedded Runge-Kutta pair of the integration: Fehlberg 4(5), the model's own,
// or Prince-Dormand 8(9), which reaches the same tolerance in fewer right-hand sides.
enum { ODE_INTEGRATOR_RKF45, ODE_INTEGRATOR_RK8PD, ODE_INTEGRATOR_NOPT };
enum { USEFLM_SSLO, USEFLM_SSNLO, USEFLM_SSNNLO, USEFLM_HM, USEFLM_NOPT };
enum { NQC_NO, NQC_AUTO, NQC_MANUAL, NQC_NOPT };
enum { NQC_FLX_NONE, NQC_FLX_NRFIT_NOSPIN_201602, NQC_FLX_NRFIT_SPIN_202002, NQC_FLX_FROMFILE, NQC_FLX_NOPT };
enum {
  NQC_HLM_NONE,
  NQC_HLM_NRFIT_NOSPIN_201602,
  NQC_HLM_NRFIT_SPIN_202002,
  NQC_HLM_FROMFILE,
  NQC_HLM_COMPUTE,
  NQC_HLM_NOPT
};
enum { DOMAIN_TD, DOMAIN_FD_22, DOMAIN_FD_HM, DOMAIN_NOPT };

// Option strings, indexed by the enumerator; the entry at *_NOPT, where the
// vocabulary has one, is "undefined". Defined in QuorvelinSPars.cpp.
extern const char *const tides_opt[TIDES_NOPT + 1];
extern const char *const tides_gravitomagnetic_opt[TIDES_GM_NOPT + 1];
extern const char *const centrifugal_radius_opt[CENTRAD_NOPT];
extern const char *const ecc_freq_opt[ECCFREQ_NOPT];
extern const char *const ecc_ics_opt[ECCICS_NOPT + 1];
extern const char *const ode_tstep_opt[ODE_TSTEP_NOPT + 1];
extern const char *const ode_integrator_opt[ODE_INTEGRATOR_NOPT + 1];
extern const char *const use_flm_opt[USEFLM_NOPT];
extern const char *const nqc_opt[NQC_NOPT];
extern const char *const nqc_flx_opt[NQC_FLX_NOPT];
extern const char *const nqc_hlm_opt[NQC_HLM_NOPT];

// The reference manual's entry for each key of the Python dictionary: its
// meaning, unit and the bounds the input checks enforce. The manual takes
// the defaults from the default sets and the option names from the tables
// above, so that it says what the code does. Defined in QuorvelinSPars.cpp.
struct ParameterDoc {
  const char *key;
  const char *meaning;
  const char *unit = "";  // "" for numbers without a unit, options and flags
  // Enforced bounds; NaN where there is none.
  double low = __builtin_nan(""), high = __builtin_nan("");
  bool low_open = false, high_open = false;
  const char *rule = "";  // when the bounds apply, or what they cannot say
};
extern const ParameterDoc parameter_docs[];
extern const int parameter_docs_size;

// ---------------------------------------------------------------------------
// Multipole index: k = l(l-1)/2 + m - 2, 2 <= l <= 8, 1 <= m <= l
// ---------------------------------------------------------------------------

#define KMAX (35)
inline constexpr int LINDEX[KMAX] = {2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                     6, 6, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr int MINDEX[KMAX] = {1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 3, 4, 5, 1, 2, 3, 4,
                                     5, 6, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8};

void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on);
void set_multipolar_idx_mask_old(int *kmask, int n);

// Dynamics series, integrator state and initial-data vector.
enum { EOB_RAD, EOB_PHI, EOB_PPHI, EOB_MOMG, EOB_DDOTR, EOB_PRSTAR, EOB_OMGORB, EOB_E0, EOB_DYNAMICS_NVARS };
extern const char *const eob_var[EOB_DYNAMICS_NVARS];
enum { EOB_EVOLVE_RAD, EOB_EVOLVE_PHI, EOB_EVOLVE_PRSTAR, EOB_EVOLVE_PPHI, EOB_EVOLVE_NVARS };
enum { EOB_ID_RAD, EOB_ID_PHI, EOB_ID_PPHI, EOB_ID_PRSTAR, EOB_ID_PR, EOB_ID_J, EOB_ID_E0, EOB_ID_OMGJ, EOB_ID_NVARS };

// ---------------------------------------------------------------------------
// Run parameters
// ---------------------------------------------------------------------------

struct EOBParameters {
  double M, nu, q, X1, X2, chi1, chi2, S1, S2, S, Sstar, a1, a2, aK, aK2;
  double ecc, r_hyp, H_hyp, j_hyp;
  double C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2;
  double a6c, cN3LO, rLR, rLSO;
  double LambdaAl2, LambdaAl3, LambdaAl4, LambdaBl2, LambdaBl3, LambdaBl4;
  double SigmaAl2, SigmaBl2;
  double kapA2, kapA3, kapA4, kapB2, kapB3, kapB4, kapT2, kapT3, kapT4;
  double japA2, japA3, japA4, japB2, japB3, japB4, japT2, japT3, japT4;
  double khatA2, khatB2;
  double bar_alph2_1, bar_alph2_2, bar_alph3_1, bar_alph3_2, bar_alph2j_1;
  double kapA2j, kapB2j, kapT2j;
  double rLR_tidal, pGSF_tidal, Mbhf, abhf, r0;
  double initial_frequency, distance, inclination, polarization, coalescence_angle;
  int use_tidal, use_spins, use_tidal_gravitomagnetic, use_lambda234_fits, use_geometric_units, use_speedytail;
  double dt_merger_interp, dt_interp, srate_interp;
  int interp_uniform_grid;
  std::vector<int> use_mode_lm;  // multipole indices k to compute
  int use_mode_lm_size;          // kept equal to use_mode_lm.size()
  int ecc_freq, ecc_ics;
  int postadiabatic_dynamics, postadiabatic_dynamics_stop, postadiabatic_dynamics_N, postadiabatic_dynamics_size;
  double postadiabatic_dynamics_rmin;
  int centrifugal_radius, use_flm;
  int compute_LR, compute_LSO, compute_LR_guess, compute_LSO_guess, compute_ringdown;
  int nqc, nqc_coefs_flx, nqc_coefs_hlm;
  std::string nqc_coefs_flx_file, nqc_coefs_hlm_file, output_dir;  // at most STRLEN-1 characters
  int output_hpc, output_multipoles, output_dynamics, output_nqc, output_nqc_coefs, output_ringdown;
  std::vector<int> output_lm;
  int output_lm_size;
  double srate, dt;
  int size, ringdown_extend_array;
  int ode_timestep, ode_integrator;
  double ode_abstol, ode_reltol, ode_tmax;
  int ode_stop_afterNdt, ode_stop, ode_stop_MOmgpeak, ode_stop_radius;
  int openmp_threads, openmp_timeron;
  int firstcall[NFIRSTCALL];
  double delta_t0_sigmoid_NQC, alpha_sigmoid_NQC, delta_t0_sigmoid_Newt, alpha_sigmoid_Newt;
  int domain;
  double df, tc;
  // Hash of the parameters as the run starts (eob_set_params), written into
  // the output headers so that files of different runs can be told apart.
  unsigned long long run_id;
};

QV_TLS extern thread_local EOBParameters *EOBPars;

void EOBParameters_alloc(EOBParameters **eobp);
void EOBParameters_free(EOBParameters *eobp);
void EOBParameters_defaults(int choose, EOBParameters *eobp);
// Validates what the model needs to be finite and terminating; FatalError
// naming the key and the allowed range otherwise. Called by eob_set_params.
void EOBParameters_validate(const EOBParameters *eobp);
// Hash of the input fields (every key of the parameter files, the domain, df
// and the sigmoid parameters), seeded with EOB_HASH_SEED.
unsigned long long EOBParameters_hash(const EOBParameters *eobp);
// x truncated toward zero; NaN or a value no int holds is fatal, naming the key.
int eob_float_to_int(const char *key, double x);

// Parameter database (libconfig).
void par_db_init(void);
void par_db_free(void);
void par_add_i(const char *key, int val);
void par_add_b(const char *key, int val);
void par_add_d(const char *key, double val);
void par_add_s(const char *key, const char *val);
void par_add_arrayi(const char *key, const int *a, int size);
void par_add_arrayd(const char *key, const double *a, int size);
int par_get_i(const char *key);
int par_get_b(const char *key);
double par_get_d(const char *key);
const char *par_get_s(const char *key);
int *par_get_arrayi(const char *key, int *n);     // caller releases with free()
double *par_get_arrayd(const char *key, int *n);  // caller releases with free()
void par_set_i(const char *key, int val);
void par_set_b(const char *key, int val);
void par_set_d(const char *key, double val);
void par_set_s(const char *key, const char *val);
void par_set_arrayi(const char *key, const int *array, int n);
void par_set_arrayd(const char *key, const double *array, int n);
void par_file_parse(const char *fname);
void par_file_parse_merge(const char *fname);
void par_db_screen(int pr);
// first_line, when given, heads the file (a comment, e.g. the run identity).
void par_db_write_file(const char *name, const char *first_line = nullptr);
// The text par_db_write_file writes.
std::string par_db_text(const char *first_line = nullptr);
void par_db_from_EOBPar(EOBParameters *eobp);
void EOBParameters_set_from_db(EOBParameters *eobp);
void par_db_default(void);
void par_db_default_fromfile(void);

// Derived parameters and model slots.
void eob_set_params(int default_choice, int firstcall);
// The derived parameters that follow from the spins, again after chi1 or chi2
// changed (the spin combinations and the spin-dependent calibration).
void eob_set_spin_params(EOBParameters *p);
void eob_set_params_old(char *s, int n);

// ---------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------

struct Waveform {
  int size;
  std::vector<double> time, real, imag, ampli, phase;
  std::string name;
};

struct WaveformFD {
  int size;
  std::vector<double> freq, preal, pimag, creal, cimag, ampli, phase;
  std::string name;
};

struct Waveform_lm {
  int size;
  std::vector<double> time;
  std::vector<double> ampli[KMAX];  // empty for inactive slots
  std::vector<double> phase[KMAX];
  std::string name;
  int kmask[KMAX];
};

struct WaveformFD_lm {
  int size;
  std::vector<double> freq;
  std::vector<double> ampli[KMAX], phase[KMAX], F[KMAX], Fdot[KMAX];
  std::string name;
  int kmask[KMAX];
};

struct Waveform_lm_t {
  double time, freq;
  double ampli[KMAX], phase[KMAX];
  int kmask[KMAX];
  // Set by the run driver, which keeps only the modes of kmask: the assembly
  // may then skip the costly factors of the others. Unset, all 35 modes are
  // evaluated, whatever kmask holds.
  bool kmask_only = false;
  // With kmask_only: whether kmask leaves out a mode with a residual phase
  // or a power of v_Omega (l <= 5), whose factors are then skipped too (a
  // mask with all of them gains nothing from testing them).
  bool partial_factors = false;
};

// Keeps the assembly to the modes of h's kmask (the run driver's records).
void Waveform_lm_t_keep_mask_only(Waveform_lm_t *h);

using eob_wav_flm_fn = void (*)(double x, double nu, double *rholm, double *flm);
using eob_wav_flm_s_fn = void (*)(double x, double nu, double X1, double X2, double chi1, double chi2, double a1,
                                  double a2, double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm);

// The resummed amplitudes and the tidal multipoles of a run's last flux
// evaluation, with all they were computed from (x, the binary's parameters
// in the Dynamics, the amplitude slots): the multipoles at the state an
// integration step ends on are those of the step's last flux evaluation.
struct AmplitudeMemo {
  static constexpr int NKEY = 18;
  ArgumentKey<NKEY> key;
  eob_wav_flm_fn flm_slot = nullptr;
  eob_wav_flm_s_fn flm_s_slot = nullptr;
  bool tidal_set = false;
  double rholm[KMAX], flm[KMAX], tidal[KMAX];
};

struct Dynamics {
  std::string name;
  int store, noflx;
  double t, r, phi, pphi, prstar, ddotr, Omg, Omg_orb;
  double rdot, r2dot, r3dot, r4dot, r5dot;
  double Omegadot, Omega2dot, Omega3dot, Omega4dot;
  double tOmg_pk;
  double H, Heff, Heff_orb, E;
  double jhat, r_omega, psi, v_phi;
  double A, dA, d2A, B, dB;
  double MOmg, MOmg_prev, tMOmgpeak;
  double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS], y0[EOB_ID_NVARS];
  double dt, t_stop, ti;
  int ode_timestep;
  bool ode_stop, ode_stop_MOmgpeak, ode_stop_radius;
  int size;
  std::vector<double> time;
  std::vector<double> data[EOB_DYNAMICS_NVARS];
  double M, nu, q, X1, X2, chi1, chi2, S1, S2, S, Sstar, a1, a2, aK2;
  double ecc, r_hyp, H_hyp, j_hyp;
  double C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2;
  double a6c, cN3LO, rLR, rLSO;
  double kapA2, kapA3, kapA4, kapB2, kapB3, kapB4, kapT2, kapT3, kapT4;
  double khatA2, khatB2;
  double bar_alph2_1, bar_alph2_2, bar_alph3_1, bar_alph3_2, bar_alph2j_1;
  double kapA2j, kapB2j, kapT2j;
  double rLR_tidal, pGSF_tidal, Mbhf, abhf;
  int use_tidal, use_spins, use_tidal_gravitomagnetic;
  AmplitudeMemo amplitudes;
};

struct NQCcoefs {
  double a1[KMAX], a2[KMAX], a3[KMAX], b1[KMAX], b2[KMAX], b3[KMAX];
  double n[KMAX][6];
  int activemode[KMAX];
  int maxk;
  int add;
};

struct NQCdata {
  NQCcoefs *flx;
  NQCcoefs *hlm;
};

QV_TLS extern thread_local NQCdata *NQC;

void Waveform_alloc(Waveform **wav, int size, const char *name);
// As Waveform_alloc without the amplitude and phase columns (left empty), which
// only the waveform file needs, for a caller that writes every entry of time,
// real and imag (their contents are undefined: a thread's reused memory).
void Waveform_alloc_reim(Waveform **wav, int size, const char *name);
// Sizes the amplitude and phase columns of such a Waveform to its size, for a
// caller that writes them (contents undefined until then).
void Waveform_ampli_phase_alloc(Waveform *wav);
void Waveform_free(Waveform *wav);
void Waveform_push(Waveform **wav, int size);
void Waveform_rmap(Waveform *h, int mode, int unw);
void Waveform_interp(Waveform *h, int size, double t0, double dt, const char *name);
void Waveform_interp_ap(Waveform *h, int size, double t0, double dt, const char *name);
void WaveformFD_alloc(WaveformFD **wav, int size, const char *name);
void WaveformFD_free(WaveformFD *wav);
void WaveformFD_push(WaveformFD **wav, int size);
void WaveformFD_rmap(WaveformFD *h, int mode, int unw);
void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name);
void Waveform_lm_free(Waveform_lm *wav);
void Waveform_lm_push(Waveform_lm **wav, int size);
void Waveform_lm_extract(Waveform_lm *hlma, double to, double tn, Waveform_lm **hlmb, const char *name);
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to);
void Waveform_lm_interp(Waveform_lm *hlm, int size, double t0, double dt, const char *name);
void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name);
void WaveformFD_lm_free(WaveformFD_lm *wav);
void WaveformFD_lm_push(WaveformFD_lm **wav, int size);
void Waveform_lm_t_alloc(Waveform_lm_t **wav);
void Waveform_lm_t_free(Waveform_lm_t *wav);
void Dynamics_alloc(Dynamics **dyn, int size, const char *name);
void Dynamics_free(Dynamics *dyn);
void Dynamics_push(Dynamics **dyn, int size);
void Dynamics_extract(Dynamics *dyna, double to, double tn, Dynamics **dynb, const char *name);
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to);
void Dynamics_interp(Dynamics *dyn, int size, double t0, double dt, const char *name);
void Dynamics_set_params(Dynamics *dyn);
void NQCdata_alloc(NQCdata **nqc);
void NQCdata_free(NQCdata *nqc);
int get_uniform_size(double tN, double t0, double dt);

// Gives a series the caller no longer needs to the calling thread's store of
// long series (4 MB and more, at most 256 MB per thread), which the thread's
// next containers reuse; the free functions do this with their containers'
// series. Shorter series, and any beyond the bound, are left to the caller.
void release_long_series(std::vector<double> &v);

// RAII owners for the containers, for code that must release on every path.
struct ContainerDeleter {
  void operator()(Waveform *p) const { Waveform_free(p); }
  void operator()(WaveformFD *p) const { WaveformFD_free(p); }
  void operator()(Waveform_lm *p) const { Waveform_lm_free(p); }
  void operator()(WaveformFD_lm *p) const { WaveformFD_lm_free(p); }
  void operator()(Waveform_lm_t *p) const { Waveform_lm_t_free(p); }
  void operator()(Dynamics *p) const { Dynamics_free(p); }
  void operator()(NQCdata *p) const { NQCdata_free(p); }
  void operator()(EOBParameters *p) const { EOBParameters_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, ContainerDeleter>;

// The calling thread's own instance of a cache of the areas, value-initialised
// on the heap at its first use and released when the thread ends. Only a
// pointer per cache lives in thread-local storage, which keeps that small
// enough for the Python module to use the initial-exec model: a dlopen'ed
// library's share of the static block is a few hundred bytes, and the general
// model pays a __tls_get_addr call per access.
template <class T>
T *thread_cache_create() {
  QV_TLS static thread_local std::unique_ptr<T> owner;
  owner = std::make_unique<T>();
  return owner.get();
}
template <class T>
inline T &thread_cache() {
  QV_TLS static thread_local T *instance = nullptr;
  if (__builtin_expect(instance == nullptr, 0)) instance = thread_cache_create<T>();
  return *instance;
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

// x as printf's "%.<prec>e" writes it in the C locale (the bytes of
// std::to_chars in scientific form), into out[0..63]; returns the end.
char *format_scientific(char *out, double x, int prec);
void Waveform_output(Waveform *wav);
void WaveformFD_output(WaveformFD *wav);
void Dynamics_output(Dynamics *dyn);
void Waveform_lm_output(Waveform_lm *wav);
void Waveform_lm_output_reim(Waveform_lm *wav);
void WaveformFD_lm_output(WaveformFD_lm *wav);
void WaveformFD_lm_output_reim(WaveformFD_lm *wav);
// A text file `name` in output_dir, written as the others are (under a
// temporary name, renamed when complete).
void eob_text_output(const char *name, const std::string &text);

// ---------------------------------------------------------------------------
// Numerical toolkit
// ---------------------------------------------------------------------------

// gamma_E + log 2, and log m at index m = 1..7, of the Euler logarithms.
inline constexpr double EulerGamma_plus_log2 = 1.2703628454614782;
// How long (M) the higher-multipole model integrates past the orbital-frequency
// peak it detects, on steps of 0.1 M, unless the stop radius ends it first.
inline constexpr double kHMPostPeakSpan = 10.;
inline constexpr double Logm[8] = {0.,
                                   0.,
                                   0.6931471805599453,
                                   1.0986122886681098,
                                   1.3862943611198906,
                                   1.6094379124341003,
                                   1.791759469228055,
                                   1.9459101490553132};

// The processors this process may run on (its affinity mask).
int usable_cpus(void);
// f(lo, hi) over a partition of [0, n) into at most 8 ranges of at least
// min_chunk, run on as many threads (f must only write its own range).
void parallel_chunks(int n, int min_chunk, const std::function<void(int, int)> &f);
double q_to_nu(double q);
double nu_to_X1(double nu);
double time_units_factor(double M);
double time_units_conversion(double M, double t);
double radius0(double M, double fHz);
double Eulerlog(double x, int m);
double fact(int n);
void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi);
double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc, int i);
void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi);
void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi);
void spline_coefficients(const double *t, const double *y, int n, double *b, double *c, double *d);
double baryc_f(double xx, int n, double *f, double *x);
void baryc_weights(int n, double *x, double *omega);
double baryc_f_weights(double xx, int n, double *f, double *x, double *omega);
int find_point_bisection(double x, int n, double *xp, int o);
double interp1d(const int order, double xx, int nx, double *f, double *x);
int D0(double *f, double dx, int n, double *df);
int D2(double *f, double dx, int n, double *d2f);
int D0_x_2(double *f, double *x, int n, double *df);
int D0_x_4(double *f, double *x, int n, double *df);
double d4(double *x, double *y, int i);
// Weight of f[j] in the derivative at x[i] of the polynomial through the
// five points x[0..4]. Inline so that loops over a run's samples (the
// Python module's derivative weights) inline and vectorise it: the same
// products in the same order everywhere, so the same bits.
QV_INLINE double l_deriv(const double *x, int i, int j) {
  double D = 1.;
  for (int k = 0; k < 5; k++)
    if (k != j) D *= (x[j] - x[k]);
  if (i != j) {
    double num = 1.;
    for (int k = 0; k < 5; k++)
      if (k != i && k != j) num *= (x[i] - x[k]);
    return num / D;
  }
  double sum = 0.;
  for (int c = 0; c < 5; c++) {
    if (c == j) continue;
    double prod = 1.;
    for (int k = 0; k < 5; k++)
      if (k != j && k != c) prod *= (x[j] - x[k]);
    sum += prod;
  }
  return sum / D;
}
double cumtrapz(double *f, double *x, const int n, double *sum);
double cumint3(double *f, double *x, const int n, double *sum);
double find_max(const int n, double dx, double x0, double *f, double *fmax);
double find_max_grid(double *x, double *f);
// Abscissa (and with fmax the value) of the maximum of the natural cubic
// spline through the samples i - FIND_MAX_SPLINE_HALF ... i + FIND_MAX_SPLINE_HALF
// of (x, f), clipped to the n samples; i is the sample where a peak was
// detected. Sixteen samples a side make the result all but independent of
// which of two neighbouring samples is i: for a peak a few M wide sampled every
// 0.1 M it moves by 3e-11 M (by 4e-6 M with eight).
constexpr int FIND_MAX_SPLINE_HALF = 16;
double find_max_spline(const double *x, const double *f, int n, int i, double *fmax);
// First of the n increasing times t at or after tm (to a millionth of the
// step), the last one when none.
int first_sample_at_or_after(const double *t, int n, double tm);
// Value at x (clamped to [t[0], t[n-1]]) of the natural cubic spline through
// the samples within FIND_MAX_SPLINE_HALF of x: a quantity read between
// samples, which moves smoothly as x moves across them.
double spline_value_at(const double *t, const double *y, int n, double x);
// Value at x of the cubic through the four samples around it (the first or
// last four near the ends): unlike a natural spline it has no end condition,
// so a reading near the last sample does not depend on where that sample falls.
double local_cubic_at(const double *t, const double *y, int n, double x);
void unwrap(double *p, const int size);
void unwrap_HM(double *p, const int size);
void unwrap_proxy(double *p, double *r, const int size, const int shift0);

// ---------------------------------------------------------------------------
// Spherical harmonics, polarizations, frequency domain
// ---------------------------------------------------------------------------

double wigner_d_function(int l, int m, int s, double i);
int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i);
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance, double amplitude_prefactor, double phi,
                 double iota, Waveform *hpc);
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance, double amplitude_prefactor, double phi,
                    double iota, WaveformFD *hpc);
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm);
void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0, const double df, const char *name);
void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df, const char *name);
void time_shift_FD(WaveformFD *hpc, double tc);

// ---------------------------------------------------------------------------
// Model slots (wired by eob_set_params)
// ---------------------------------------------------------------------------

using eob_wav_hlm_fn = void (*)(Dynamics *dyn, Waveform_lm_t *hlm);
// With kmask, only the modes k with kmask[k] set are computed (the others'
// entries are not to be read); a null kmask computes all 35.
using eob_wav_hlmNewt_fn = void (*)(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt,
                                    const int *kmask);
using eob_wav_deltalm_fn = void (*)(double Hreal, double Omega, double nu, double *dlm, const int *kmask);
using eob_wav_hlmNQC_find_a1a2a3_mrg_fn = void (*)(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc,
                                                   Dynamics *dyn, Waveform_lm *hlm);
using eob_wav_ringdown_fn = void (*)(Dynamics *dyn, Waveform_lm *hlm);
using eob_dyn_s_get_rc_fn = void (*)(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                                     double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal,
                                     double *rc, double *drc_dr, double *d2rc_dr2);

QV_TLS extern thread_local eob_wav_hlm_fn eob_wav_hlm;
QV_TLS extern thread_local eob_wav_hlmNewt_fn eob_wav_hlmNewt;
QV_TLS extern thread_local eob_wav_flm_fn eob_wav_flm;
QV_TLS extern thread_local eob_wav_flm_s_fn eob_wav_flm_s;
QV_TLS extern thread_local eob_wav_deltalm_fn eob_wav_deltalm;
QV_TLS extern thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn eob_wav_hlmNQC_find_a1a2a3_mrg;
QV_TLS extern thread_local eob_wav_ringdown_fn eob_wav_ringdown;
QV_TLS extern thread_local eob_dyn_s_get_rc_fn eob_dyn_s_get_rc;

// The key of the amplitude memo for the flux's amplitudes at x.
inline void amplitude_memo_key(const Dynamics *dyn, double x, double (&key)[AmplitudeMemo::NKEY]) {
  const double k[AmplitudeMemo::NKEY] = {x,
                                         dyn->nu,
                                         dyn->X1,
                                         dyn->X2,
                                         dyn->chi1,
                                         dyn->chi2,
                                         dyn->a1,
                                         dyn->a2,
                                         dyn->C_Q1,
                                         dyn->C_Q2,
                                         (double)dyn->use_tidal,
                                         (double)dyn->use_spins,
                                         dyn->khatA2,
                                         dyn->khatB2,
                                         dyn->kapA2j,
                                         dyn->kapB2j,
                                         dyn->kapT2j,
                                         (double)dyn->use_tidal_gravitomagnetic};
  for (int i = 0; i < AmplitudeMemo::NKEY; i++) key[i] = k[i];
}

// Whether the memo holds the amplitudes of x for this Dynamics and slots.
inline bool amplitude_memo_holds(const Dynamics *dyn, double x) {
  const AmplitudeMemo &m = dyn->amplitudes;
  double key[AmplitudeMemo::NKEY];
  amplitude_memo_key(dyn, x, key);
  return m.key.matches(key) && m.flm_slot == eob_wav_flm && m.flm_s_slot == eob_wav_flm_s;
}

// Sign of each determined mode's first amplitude sample (NQC -> HM ringdown).
QV_TLS extern thread_local int nNegAmp[KMAX];

// Where modes matched at the end of the dynamics are held, as that moves with
// the binary (six steps before the stop-radius crossing or the end of the
// post-peak span), and
// the last integrated samples of the corrected modes (NQC -> HM ringdown).
// Unknown for runs that end otherwise.
struct MergerEnd {
  static constexpr int NTAIL = 12;
  bool known = false;
  double t_end = 0.;
  double binary[4] = {};  // nu, chi1, chi2, Mbhf of the run it belongs to
  int n = 0;
  double t[NTAIL] = {};
  double ampli[KMAX][NTAIL] = {};
  double phase[KMAX][NTAIL] = {};
};
// This thread's record, on the heap: a module loaded at run time has little
// room for thread-local data.
MergerEnd &merger_end_state();

// ---------------------------------------------------------------------------
// Conservative dynamics
// ---------------------------------------------------------------------------

void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A);
void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B);
void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H, double *Heff,
             double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi);
void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT);
void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B);
// A, B and dA/dr of eob_metric_s (bitwise the same) without the second
// derivatives and dB/dr.
void eob_metric_s_first(double r, Dynamics *dyn, double *A, double *B, double *dA);

#define EOB_DYN_S_GET_RC_ARGS                                                                                      \
  double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, \
      double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2
void eob_dyn_s_get_rc_LO(EOB_DYN_S_GET_RC_ARGS);
void eob_dyn_s_get_rc_NLO(EOB_DYN_S_GET_RC_ARGS);
void eob_dyn_s_get_rc_NNLO(EOB_DYN_S_GET_RC_ARGS);
void eob_dyn_s_get_rc_NNLO_S4(EOB_DYN_S_GET_RC_ARGS);
void eob_dyn_s_get_rc_NOSPIN(EOB_DYN_S_GET_RC_ARGS);
void eob_dyn_s_get_rc_NOTIDES(EOB_DYN_S_GET_RC_ARGS);

void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2, double prstar, double pph, double nu,
                  double chi1, double chi2, double X1, double X2, double cN3LO, double *ggm);
// Entries 0..13 of eob_dyn_s_GS with d2rc_dr2 = 0 (the values and the first
// derivatives), bitwise the same, for callers that read no more.
void eob_dyn_s_GS_first(double r, double rc, double drc_dr, double prstar, double nu, double cN3LO, double *ggm);
void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar, double S, double Sstar,
               double chi1, double chi2, double X1, double X2, double aK2, double c3, double A, double dA, double *H,
               double *Heff, double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi,
               double *d2Heff_dprstar20);
// The entries of eob_dyn_s_GS's ggm that the spinning Hamiltonian reads, and
// eob_ham_s on them, for a caller that has them at the same (r, rc, drc_dr,
// d2rc_dr2 = 0, prstar, nu, c3) already.
struct HamGGM {
  double GS, GSs, dGS_dprstar, dGSs_dprstar, dGS_dr, dGSs_dr, dGSs_dpph, d2GS_dprstar20, d2GSs_dprstar20;
};
HamGGM eob_ham_s_ggm(const double *ggm);
void eob_ham_s_with_ggm(const HamGGM &g, double nu, double rc, double drc_dr, double pphi, double prstar, double S,
                        double Sstar, double A, double dA, double *H, double *Heff, double *Heff_orb, double *dHeff_dr,
                        double *dHeff_dprstar, double *dHeff_dpphi, double *d2Heff_dprstar20);

int eob_dyn_rhs(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d);
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d);
double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn);

double eob_dyn_fLR(double r, void *params);
double eob_dyn_fLSO(double r, void *params);
int eob_dyn_adiabLR(Dynamics *dyn, double *rLR);
int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO);

// ---------------------------------------------------------------------------
// Radiation reaction
// ---------------------------------------------------------------------------

double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                      double pr_star, double ddotr, Dynamics *dyn);
double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                    double pr_star, double ddotr, Dynamics *dyn);
void eob_flx_FlmNewt(double x, double nu, double *Nlm);
double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu);
double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1, double X2, double chi1,
                             double chi2);
void eob_flx_Tlm(double w, double *MTlm);

// Eccentric and hyperbolic orbits: azimuthal and radial radiation reaction.
// eob_flx_Fphi_ecc leaves rdot, r2dot, r3dot, Omegadot, Omega2dot in dyn
// (r4dot, r5dot, Omega3dot, Omega4dot = 0) for the eccentric multipoles.
void eob_flx_Flux_ecc(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
                      double pr_star, double pphi, double rdot, double ddotr, double *Fphi, double *Fr, Dynamics *dyn);
double eob_flx_Fr_ecc_BD(double r, double prstar, double pphi, Dynamics *dyn);
double Fphi_NewtPref(double r, double Omg, double rdot, double r2dot, double r3dot, double Omgdot, double Omg2dot);
double eob_flx_Fphi_ecc(double r, double prstar, double pphi, double Omg, double rdot, double Fphi, double Fr,
                        Dynamics *dyn);

// ---------------------------------------------------------------------------
// Inspiral multipoles
// ---------------------------------------------------------------------------

extern const double ChlmNewt_ampli[KMAX];
extern const double ChlmNewt_phase[KMAX];
extern const double CNlm[KMAX];

// Velocity order l + eps of the Newtonian multipole of mode k (eps = 1 for odd l + m).
inline constexpr int newtonian_order[KMAX] = {3, 2, 3, 4, 3, 5, 4, 5, 4, 5, 6, 5, 6, 5, 7, 6, 7, 6,
                                              7, 6, 7, 8, 7, 8, 7, 8, 7, 9, 8, 9, 8, 9, 8, 9, 8};

void eob_wav_hlmNewt_v1(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt,
                        const int *kmask = nullptr);
void eob_wav_hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt,
                        const int *kmask = nullptr);
void eob_wav_hhatlmTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm);
void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm);
void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm, const int *kmask = nullptr);
void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm, const int *kmask = nullptr);
void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm);
void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm);
#define EOB_WAV_FLM_S_ARGS                                                                                             \
  double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2, double C_Q1, double C_Q2, \
      int usetidal, double *rholm, double *flm
void eob_wav_flm_s_SSLO(EOB_WAV_FLM_S_ARGS);
void eob_wav_flm_s_SSNLO(EOB_WAV_FLM_S_ARGS);
void eob_wav_flm_s_HM(EOB_WAV_FLM_S_ARGS);
void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm);
void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlmNewt_ecc(Dynamics *dyn, Waveform_lm_t *hlmNewt);
void eob_wav_hlmNewt_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlmNewt);
void eob_wav_hlm_ecc(Dynamics *dyn, Waveform_lm_t *hlm);
void eob_wav_hlm_ecc_sigmoid(Dynamics *dyn, Waveform_lm_t *hlm);

// ---------------------------------------------------------------------------
// NQC, merger and ringdown
// ---------------------------------------------------------------------------

void eob_nqc_setcoefs(NQCdata *nqc);
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc);
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc);
double get_a1_fit_22(double nu, double chi1, double chi2);
double get_a2_fit_22(double nu, double chi1, double chi2);
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname);
void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr, NQCcoefs *nqc,
                    Waveform_lm_t *hlmnqc);
// The (2,2) amplitude factor of eob_wav_hlmNQC alone (1 when the mode is not
// active), which is all the flux takes of it.
double eob_wav_hlmNQC_ampli22(double r, double prstar, double Omega, double ddotr, const NQCcoefs *nqc);

void eob_wav_hlmNQC_find_a1a2a3_mrg_22(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn,
                                       Waveform_lm *hlm);
void eob_wav_hlmNQC_find_a1a2a3_mrg_HM(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn,
                                       Waveform_lm *hlm);
void eob_wav_hlmNQC_find_a1a2a3(Dynamics *dyn, Waveform_lm *h, Waveform_lm *hnqc);

void eob_nqc_point(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp);
void eob_nqc_point_HM(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp);
void eob_nqc_point_postpeak(double Mbh, double c1A, double c2A, double c3A, double c4A, double c1phi, double c2phi,
                            double c3phi, double c4phi, double alpha1, double omega1, double *A_tmp, double *dA_tmp,
                            double *omg_tmp, double *domg_tmp);
void eob_nqc_deltat_lm(Dynamics *dyn, double *Dt_lm);
double eob_nqc_dtfit(const double chi, const double chi0);
double eob_nqc_timeshift(double nu, double chi1);
// Peak time of "MOmega_orb" for the merger matching: the run's tOmg_pk when it
// lies within half a step of the detected peak sample ipk of the times t (n
// samples), else that sample's time. The higher-multipole determination and
// ringdown count their matching times from it, so that they do not move
// with the placement of the samples.
double eob_nqc_peak_time(const Dynamics *dyn, const double *t, int n, int ipk);

void eob_wav_ringdown_template(double x, double a1, double a2, double a3, double a4, double b1, double b2, double b3,
                               double b4, double sigmar, double sigmai, double *psi);
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm);
void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm);

#define QNM_FIT_ARGS                                                                                        \
  double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh, double abh, double *a1, \
      double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4, double *sigmar,   \
      double *sigmai
void QNMHybridFitCab(QNM_FIT_ARGS);
void QNMHybridFitCab_HM(QNM_FIT_ARGS);
void QNM_coefs(double af, double *alpha21, double *alpha1, double *omega1);

// ---------------------------------------------------------------------------
// Initial data and post-adiabatic inspiral
// ---------------------------------------------------------------------------

struct DHeff0_tmp_params {
  double rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3;
};
struct Omegaorb0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
};

double eob_dyn_r0_Kepler(double f0);
double eob_dyn_r0_eob(double f0, Dynamics *dyn);
void eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]);
void eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]);
double eob_dyn_DHeff0(double x, void *params);
double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3, double pph,
                            double rorb, double A, double dA, double rc, double drc_dr, double ak2, double S,
                            double Ss);
double eob_dyn_Omegaorb0(double r, void *params);
double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl);

// Eccentric (apastron start, semi-latus rectum r0) and hyperbolic initial data.
struct Omegaecc0_tmp_params {
  double omg_orb0;
  Dynamics *dyn;
};
double eob_dyn_r0_ecc(double f0, Dynamics *dyn);
double eob_dyn_Omegaecc0(double r, void *params);
double eob_dyn_bisecOmegaecc0(Dynamics *dyn, double omg_orb0, double r0_kepl);
double eob_dyn_ecc_j0(double r0, Dynamics *dyn);
void eob_dyn_ic_ecc(double r0, Dynamics *dyn, double y_init[]);
void eob_dyn_ic_ecc_PA(double r0, Dynamics *dyn, double y_init[]);
// 0 on success, 1 when no real radial momentum exists (y_init untouched).
int eob_dyn_ic_hyp(double r0, double H_ADM, double j_ADM, Dynamics *dyn, double y_init[]);

int eob_dyn_Npostadiabatic(Dynamics *dyn, const double r0);
double eob_dyn_pa_circ_discriminant(double A, double dA, double uc2, double dAuc2_dr, double dG_dr);

// ---------------------------------------------------------------------------
// Calibration, remnant and tidal fits
// ---------------------------------------------------------------------------

double eob_a6c_fit(double nu);
double eob_a6c_fit_HM(double nu);
double eob_a6c_fit_ecc(double nu);
double eob_c3_fit_global(double nu, double a1, double a2);
double eob_c3_fit_HM(double nu, double a1, double a2);
double eob_c3_fit_ecc(double nu, double a1, double a2);
double pph_lso_orbital(double nu);
double pph_lso_spin(double nu, double a0);
double horizon_radius(double nu);
double get_mrg_timestep(double q, double chi1, double chi2);
double eob_approxLR(double nu);

void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin);
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2);
double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2);

double Yagi13_fit_barlamdel(double barlam2, int ell);
double Godzieba20_fit_barlamdel(double barlam2, int ell);
double JFAPG_fit_Sigma_Irrotational(double barlam2);
double JFAPG_fit_Sigma_Static(double barlam2);
double logQ(double x);
double Yagi14_fit_Coct(double C_Q);
double Yagi14_fit_Chex(double C_Q);
double Yagi13_fit_barsigmalambda(double barlam2);

// ---------------------------------------------------------------------------
// Run driver
// ---------------------------------------------------------------------------

// Time of the peak of the series "MOmega_orb" of dyn, as the run locates it
// after the integration (its tOmg_pk).
double orbital_frequency_peak(Dynamics *dyn);

// Right-hand-side evaluations of the calling thread's last EOBRun (benchmarks).
QV_TLS extern thread_local long EOBRun_rhs_evaluations;

// One waveform from EOBPars. In the time domain hpc may be null: a caller
// that reads the multipoles alone is spared the polarizations (the waveform
// file, when asked for, is still written).
int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes, Dynamics **dynf,
           int default_choice, int firstcall);
// What explains the calling thread's last EOBRun that failed inside the run
// (a status other than OK), as a sentence naming the keys that control it;
// empty after a run that succeeded.
const std::string &EOBRun_failure(void);

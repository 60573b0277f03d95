// Parameters: default sets, parameter files through the database, params.txt,
// derived parameters, units, validation and the model slots.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "QuorvelinS.h"
#include "qv_test_fatal.h"

namespace {

// NaN fails each ordered comparison, so a range check written as "reject if x < lower" would let
// it through. Feeding NaN and the infinities to the validation cases below tells whether a check
// also tests for finiteness.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Reads a whole file into a string by streaming its buffer. A file that cannot be opened gives an
// empty string and no error, so the expected text has to be compared by the caller.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory that lives as long as the object: the constructor creates it and the
// destructor removes it with everything inside. Keep one owner and do not copy it, because each
// copy would delete the same directory when it goes out of scope.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the six X characters in place with a unique suffix, so the template has to
    // be a writable array and has to end in exactly those characters. A pointer to a string
    // literal would not do.
    char tmpl[] = "/tmp/qv_pars_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  // Puts text into a file below the directory and returns its full path. The parent directories
  // are created first, so name may contain slashes; the test of the default file uses that for a
  // path several levels deep. An existing file of the same name is replaced.
  std::string write(const std::string &name, const std::string &text) const {
    const std::string file = path + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The stream is a temporary destroyed at the semicolon, which flushes and closes the file. A
    // reader that opens the returned path therefore finds the complete text.
    std::ofstream(file) << text;
    return file;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Default sets and option tables
// ---------------------------------------------------------------------------

TEST(Defaults, BlackHoleSet) {
  // The allocator hands the record back through the pointer argument. Owned then takes it over for
  // clean-up, while p stays as the plain pointer used for access, so p must not be used after own
  // has gone.
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  Owned<EOBParameters> own(p);
  EOBParameters_defaults(DEFAULT_PARS_BBH, p);

  // The doubles are compared exactly, without a tolerance, because defaults are stored literals
  // and not results of arithmetic. A changed last digit in a default is meant to show up here.
  EXPECT_EQ(p->M, 1.0);
  EXPECT_EQ(p->q, 1.0);
  EXPECT_EQ(p->initial_frequency, 0.004);
  EXPECT_EQ(p->pGSF_tidal, 4.0);
  EXPECT_EQ(p->use_tidal, TIDES_OFF);
  EXPECT_EQ(p->use_spins, 1);
  EXPECT_EQ(p->use_geometric_units, 1);
  // The vector and its separate size field describe the same list and have to agree. Code that
  // changes one must change the other, or the derivation refuses the record with "use_mode_lm_size
  // must equal the length of use_mode_lm".
  EXPECT_EQ(p->use_mode_lm, std::vector<int>{1});
  EXPECT_EQ(p->use_mode_lm_size, 1);
  EXPECT_EQ(p->output_lm, std::vector<int>{1});
  EXPECT_EQ(p->output_lm_size, 1);
  EXPECT_EQ(p->output_dir, "./data");
  EXPECT_EQ(p->output_hpc, 1);
  EXPECT_EQ(p->use_flm, USEFLM_HM);
  EXPECT_EQ(p->centrifugal_radius, CENTRAD_NLO);
  // Under the auto policy the two NQC sources below are starting values. The derivation chooses
  // them again from the spin and tide settings: with spins it ends at this same pair, without
  // spins at the two 201602 fits, and with tides at none.
  EXPECT_EQ(p->nqc, NQC_AUTO);
  EXPECT_EQ(p->nqc_coefs_flx, NQC_FLX_NRFIT_SPIN_202002);
  EXPECT_EQ(p->nqc_coefs_hlm, NQC_HLM_COMPUTE);
  EXPECT_EQ(p->ecc_freq, ECCFREQ_AVERAGE);
  EXPECT_EQ(p->ecc_ics, ECCICS_1PA);
  EXPECT_EQ(p->postadiabatic_dynamics, 1);
  EXPECT_EQ(p->postadiabatic_dynamics_N, 8);
  EXPECT_EQ(p->postadiabatic_dynamics_size, 800);
  EXPECT_EQ(p->postadiabatic_dynamics_rmin, 14.0);
  EXPECT_EQ(p->compute_LR_guess, 3);
  EXPECT_EQ(p->compute_LSO_guess, 6);
  // srate and dt are independent at this stage and need not match: 4096 is no inverse of 0.5. The
  // derivation makes them consistent, in geometric units by replacing srate with 1/dt = 2, in
  // physical units by computing dt from srate and the mass.
  EXPECT_EQ(p->srate, 4096.0);
  EXPECT_EQ(p->srate_interp, 4096.0);
  EXPECT_EQ(p->dt, 0.5);
  EXPECT_EQ(p->dt_interp, 0.5);
  EXPECT_EQ(p->dt_merger_interp, 0.5);
  EXPECT_EQ(p->size, 500);
  EXPECT_EQ(p->ringdown_extend_array, 500);
  EXPECT_EQ(p->ode_timestep, ODE_TSTEP_ADAPTIVE);
  EXPECT_EQ(p->ode_integrator, ODE_INTEGRATOR_RKF45);
  EXPECT_EQ(p->ode_abstol, 1e-13);
  EXPECT_EQ(p->ode_reltol, 1e-11);
  EXPECT_EQ(p->ode_tmax, 2.0e8);
  EXPECT_EQ(p->ode_stop_afterNdt, 4);
  EXPECT_EQ(p->ode_stop_radius, 1);
  EXPECT_EQ(p->delta_t0_sigmoid_NQC, 100.0);
  EXPECT_EQ(p->alpha_sigmoid_Newt, 0.02);
  EXPECT_EQ(p->df, 1.0);
  // Left to the derivation and the front ends.
  EXPECT_EQ(p->nu, 0.);
  EXPECT_EQ(p->firstcall[0] + p->firstcall[1] + p->firstcall[2], 0);
}

// Checks the model choices one by one, then copies them from the black-hole record and compares
// the parameter files written from both records. What the comparison covers is thus the fields
// that have a key in that file, so a new default gets checked here once the database knows it.
TEST(Defaults, NeutronStarSetDiffersOnlyInModelChoices) {
  EOBParameters *bbh = nullptr, *bns = nullptr;
  EOBParameters_alloc(&bbh);
  EOBParameters_alloc(&bns);
  Owned<EOBParameters> own1(bbh), own2(bns);
  EOBParameters_defaults(DEFAULT_PARS_BBH, bbh);
  EOBParameters_defaults(DEFAULT_PARS_BNS, bns);

  EXPECT_EQ(bns->use_tidal, TIDES_QUORVELIN3);
  EXPECT_EQ(bns->use_tidal_gravitomagnetic, TIDES_GM_PN);
  EXPECT_EQ(bns->use_lambda234_fits, Lambda234_fits_YAGI13);
  EXPECT_EQ(bns->centrifugal_radius, CENTRAD_NNLO);
  EXPECT_EQ(bns->use_flm, USEFLM_SSNLO);
  EXPECT_EQ(bns->nqc, NQC_NO);
  EXPECT_EQ(bns->nqc_coefs_flx, NQC_FLX_NONE);
  EXPECT_EQ(bns->nqc_coefs_hlm, NQC_HLM_NONE);
  EXPECT_EQ(bns->use_spins, 1);

  // Everything else is shared: the two sets give the same parameter file
  // once the model choices are aligned.
  bns->use_tidal = bbh->use_tidal;
  // These assignments have to name each choice checked above. One left out would appear as a
  // differing line in the two files and fail the final comparison, and so would a new default on
  // which the two sets disagree.
  bns->use_tidal_gravitomagnetic = bbh->use_tidal_gravitomagnetic;
  bns->use_lambda234_fits = bbh->use_lambda234_fits;
  bns->centrifugal_radius = bbh->centrifugal_radius;
  bns->use_flm = bbh->use_flm;
  bns->nqc = bbh->nqc;
  bns->nqc_coefs_flx = bbh->nqc_coefs_flx;
  bns->nqc_coefs_hlm = bbh->nqc_coefs_hlm;
  TempDir dir;
  // There is one database for the process, so the records take turns: open it, fill it from the
  // record, write, close. Both records get the same output_dir because that value is itself a line
  // of the file, as well as the place where the file goes.
  for (EOBParameters *p : {bbh, bns}) {
    p->output_dir = dir.path;
    par_db_init();
    par_db_from_EOBPar(p);
    par_db_write_file(p == bbh ? "bbh.txt" : "bns.txt");
    par_db_free();
  }
  EXPECT_EQ(slurp(dir.path + "/bbh.txt"), slurp(dir.path + "/bns.txt"));
}

// BHNS is a named choice without a default set, NOPT is the end marker of the choices and -1 lies
// below them; the three must be refused with the same message. Freeing a null record must be
// harmless, so that clean-up code needs no test of its own.
TEST(Defaults, UnknownChoiceIsFatalAndFreeAcceptsNull) {
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  Owned<EOBParameters> own(p);
  // The casts give the braced list a single element type, int. With enumerators and a plain -1
  // mixed, the loop could not deduce its type.
  for (int choice : {(int)DEFAULT_PARS_BHNS, (int)DEFAULT_PARS_NOPT, -1})
    EXPECT_EQ(fatal_message([&] { EOBParameters_defaults(choice, p); }), "unknown default parameter choice.");
  EOBParameters_free(nullptr);
}

// Each table is indexed by the value of its enumerator, so the order of the strings has to follow
// the order of the enumerators. Where a table has an entry at NOPT it reads "undefined"; the
// writer falls back on that word for a value out of range, such as use_tidal = 7 in a later test.
TEST(OptionTables, UndefinedClosesTheVocabulariesThatHaveIt) {
  EXPECT_STREQ(tides_opt[TIDES_QUORVELIN3], "QUORVELIN3");
  EXPECT_STREQ(tides_opt[TIDES_NOPT], "undefined");
  EXPECT_STREQ(tides_gravitomagnetic_opt[TIDES_GM_NOPT], "undefined");
  EXPECT_STREQ(ecc_ics_opt[ECCICS_NOPT], "undefined");
  EXPECT_STREQ(ode_tstep_opt[ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO], "adaptive+uniform_after_LSO");
  EXPECT_STREQ(ode_tstep_opt[ODE_TSTEP_NOPT], "undefined");
  EXPECT_STREQ(centrifugal_radius_opt[CENTRAD_NOTIDES], "NOTIDES");
  EXPECT_STREQ(ecc_freq_opt[ECCFREQ_APASTRON], "apastron");
  EXPECT_STREQ(use_flm_opt[USEFLM_HM], "HM");
  EXPECT_STREQ(nqc_opt[NQC_MANUAL], "manual");
  EXPECT_STREQ(nqc_flx_opt[NQC_FLX_NRFIT_NOSPIN_201602], "nrfit_nospin201602");
  EXPECT_STREQ(nqc_hlm_opt[NQC_HLM_COMPUTE], "compute");
}

// ---------------------------------------------------------------------------
// Parameter files
// ---------------------------------------------------------------------------

// A database loaded from the black-hole defaults, as the command line has it
// before it merges the user's file.
class ParFile : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the directory and the record are not shared
  // between tests. Within one test, successive calls of read() overwrite the same run.par.
  TempDir dir;
  Owned<EOBParameters> rec;

  void SetUp() override { reset(); }
  void TearDown() override { par_db_free(); }

  // Brings the record and the database back to the black-hole defaults. The database has to be
  // filled before a merge, because the merge accepts a key when it already exists there with a
  // matching type; on an empty database even "M = 20.0;" would be an unknown parameter. Pointers
  // taken from rec earlier are stale afterwards.
  void reset() {
    EOBParameters *p = nullptr;
    EOBParameters_alloc(&p);
    rec.reset(p);
    EOBParameters_defaults(DEFAULT_PARS_BBH, p);
    par_db_init();
    par_db_from_EOBPar(p);
  }

  // Merges the file and copies the database back into the record; returns
  // the fatal message, "" on success.
  std::string read(const std::string &text) {
    const std::string file = dir.write("run.par", text);
    // Both steps run under one fatal_message because they refuse different things. "M = [1, 2];"
    // passes the merge, since a key can take an array, and fails when the record asks for M as a
    // float.
    return fatal_message([&] {
      par_file_parse_merge(file.c_str());
      EOBParameters_set_from_db(rec.get());
    });
  }
};

// Drives the path from file text through the merge and the read-back, one table row at a time. A
// row either names part of the expected message or gives a check on the resulting record. To add a
// type rule, add a row; the loop at the end stays as it is.
TEST_F(ParFile, TypeRulesAndReadBack) {
  struct Case {
    std::string file;
    // The text is searched for anywhere in the message, so a row may quote just its telling part.
    // The rows for the L suffix, for instance, mostly stop after "is a 64-bit integer".
    const char *error;  // nullptr: accepted
    std::function<void(const EOBParameters &)> check;
  };
  // The two strings sit on either side of the length limit for file and directory names: 1024
  // characters must be refused and 1023 must come back unchanged.
  const std::string long_dir(1024, 'd');
  const std::string just_fits(1023, 'd');
  const std::vector<Case> cases = {
      // numbers: integers for integer keys, floats for float keys, no conversion
      {"M = 20.0;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.M, 20.0); }},
      {"M = 2e1;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.M, 20.0); }},
      {"M = 20;", "unknown parameter/wrong type for M", nullptr},
      {"use_spins = 0;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.use_spins, 0); }},
      {"use_spins = 0.0;", "unknown parameter/wrong type for use_spins", nullptr},
      {"use_spins = true;", "unknown parameter/wrong type for use_spins", nullptr},
      // 64-bit settings (the L suffix) are no parameter type, whatever their value
      {"size = 5L;", "unkown parameter type. size is a 64-bit integer (a literal with the L suffix)", nullptr},
      {"use_spins = 5000000000L;", "unkown parameter type. use_spins is a 64-bit integer", nullptr},
      {"use_mode_lm = [4L];", "unkown parameter type. use_mode_lm is a 64-bit integer", nullptr},
      {"M = 5L;", "unkown parameter type. M is a 64-bit integer", nullptr},
      // plain literals libconfig would wrap (4294967297 to 1): refused with the key
      {"postadiabatic_dynamics_N = 4294967297;",
       "postadiabatic_dynamics_N = 4294967297 is outside the integer range -2147483648..2147483647", nullptr},
      {"use_mode_lm = [1, 4294967297];", "use_mode_lm = 4294967297 is outside the integer range", nullptr},
      {"use_mode_lm = [1099511627776];", "use_mode_lm = 1099511627776 is outside the integer range", nullptr},
      {"size = -2147483649;", "size = -2147483649 is outside the integer range", nullptr},
      {"size = 99999999999999999999;", "size = 99999999999999999999 is outside the integer range", nullptr},
      {"output_hpc = 0xFFFFFFFF;", "output_hpc = 0xFFFFFFFF is outside the integer range", nullptr},
      {"size = 2147483647; use_spins = -2147483648; ringdown_extend_array = 0x10;", nullptr,
       [](const EOBParameters &p) {
         // -2147483648 is the lowest value allowed and must survive, while the row with
         // -2147483649 is one too low. Hexadecimal literals are judged by their value, not by
         // their bits: 0x10 arrives as 16, and 0xFFFFFFFF is refused as 4294967295 instead of
         // becoming -1.
         EXPECT_EQ(p.use_spins, INT_MIN);
         EXPECT_EQ(p.ringdown_extend_array, 16);
       }},
      // the scan sees literals only: not in comments, strings or floats
      {"# size = 4294967297;\n/* 4294967297 */ output_dir = \"4294967297\"; M = 4294967297.0; q = 1e300;", nullptr,
       [](const EOBParameters &p) {
         // The same digits that are refused as an integer literal are fine as text and as a float.
         // 4294967297.0 is far below 2^53, so a double holds it exactly and the check can ask for
         // equality.
         EXPECT_EQ(p.output_dir, "4294967297");
         EXPECT_EQ(p.M, 4294967297.0);
       }},
      // lists and groups are no parameter values: the key says which
      {"use_mode_lm = (0, 1);",
       "unkown parameter type. use_mode_lm is a list ( ... ); parameters take an integer (without the L suffix), a "
       "float, a string or an array [ ... ]",
       nullptr},
      {"group = { M = 1.0; };", "unkown parameter type. group is a group { ... }", nullptr},
      {"no_such_key = 1;", "unknown parameter/wrong type for no_such_key", nullptr},
      // strings and options
      {"tides = \"QUORVELIN3\";", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.use_tidal, TIDES_QUORVELIN3); }},
      {"tides = 3;", "unknown parameter/wrong type for tides", nullptr},
      {"use_tidal = 3;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.use_tidal, TIDES_OFF); }},
      {"use_flm = \"SSNNLO\";", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.use_flm, USEFLM_SSNNLO); }},
      {"ode_timestep = \"adaptive+uniform_after_LSO\"; nqc = \"manual\"; nqc_coefs_hlm = \"fromfile\";"
       "nqc_coefs_flx = \"nrfit_nospin201602\"; ecc_freq = \"apastron\"; ecc_ics = \"0PA\";"
       "centrifugal_radius = \"NOTIDES\"; tides_gravitomagnetic = \"GSF\"; ode_integrator = \"rk8pd\";",
       nullptr,
       [](const EOBParameters &p) {
         // Option strings are turned into the position of the matching entry in their table. The
         // row sets many keys at once to show that each string is looked up in the table of its
         // own key.
         EXPECT_EQ(p.ode_timestep, ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO);
         EXPECT_EQ(p.ode_integrator, ODE_INTEGRATOR_RK8PD);
         EXPECT_EQ(p.nqc, NQC_MANUAL);
         EXPECT_EQ(p.nqc_coefs_hlm, NQC_HLM_FROMFILE);
         EXPECT_EQ(p.nqc_coefs_flx, NQC_FLX_NRFIT_NOSPIN_201602);
         EXPECT_EQ(p.ecc_freq, ECCFREQ_APASTRON);
         EXPECT_EQ(p.ecc_ics, ECCICS_0PA);
         EXPECT_EQ(p.centrifugal_radius, CENTRAD_NOTIDES);
         EXPECT_EQ(p.use_tidal_gravitomagnetic, TIDES_GM_GSF);
       }},
      {"postadiabatic_dynamics = \"no\";", nullptr,
       [](const EOBParameters &p) { EXPECT_EQ(p.postadiabatic_dynamics, 0); }},
      {"postadiabatic_dynamics = \"No\"; postadiabatic_dynamics_stop = \"whatever\";", nullptr,
       [](const EOBParameters &p) {
         // These two keys are switches kept as strings. Exactly "no" turns one off, as the row
         // above shows; the match is case-sensitive, so "No" counts as on, and so does "whatever".
         // They do not pass through the fallback of the option tables.
         EXPECT_EQ(p.postadiabatic_dynamics, 1);
         EXPECT_EQ(p.postadiabatic_dynamics_stop, 1);
       }},
      {"output_dir = \"/tmp/out\"; nqc_coefs_hlm_file = \"c.txt\";", nullptr,
       [](const EOBParameters &p) {
         EXPECT_EQ(p.output_dir, "/tmp/out");
         EXPECT_EQ(p.nqc_coefs_hlm_file, "c.txt");
       }},
      {"output_dir = \"" + just_fits + "\";", nullptr,
       [&](const EOBParameters &p) { EXPECT_EQ(p.output_dir, just_fits); }},
      {"output_dir = \"" + long_dir + "\";", "output_dir must be at most 1023 characters long", nullptr},
      {"nqc_coefs_flx_file = \"" + long_dir + "\";", "nqc_coefs_flx_file must be at most 1023", nullptr},
      // integer fields held as floats in files: truncated toward zero
      {"ode_stop_at_radius = 2.9;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.ode_stop_radius, 2); }},
      {"ode_stop_at_radius = 1.9;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.ode_stop_radius, 1); }},
      {"ode_stop_at_radius = -2.9;", nullptr, [](const EOBParameters &p) { EXPECT_EQ(p.ode_stop_radius, -2); }},
      {"ode_stop_at_radius = 3;", "unknown parameter/wrong type for ode_stop_at_radius", nullptr},
      {"ode_stop_at_radius = 1e20;", "ode_stop_at_radius must be a finite number within the integer range", nullptr},
      {"compute_LR_guess = 4.7; compute_LSO_guess = 5.99;", nullptr,
       [](const EOBParameters &p) {
         EXPECT_EQ(p.compute_LR_guess, 4);
         EXPECT_EQ(p.compute_LSO_guess, 5);
       }},
      // arrays
      {"use_mode_lm = [0, 1, 4];", nullptr,
       [](const EOBParameters &p) {
         // The read-back fills the vector and its size field together, here three entries and 3,
         // which keeps the pair valid for the later validation.
         EXPECT_EQ(p.use_mode_lm, (std::vector<int>{0, 1, 4}));
         EXPECT_EQ(p.use_mode_lm_size, 3);
       }},
      {"use_mode_lm = []; output_lm = [-1];", nullptr,
       [](const EOBParameters &p) {
         // An empty array is a legal value and must clear the default {1} instead of leaving it in
         // place. For output_lm the single entry -1 is taken over as it stands; the read-back does
         // not expand it into a list of modes.
         EXPECT_TRUE(p.use_mode_lm.empty());
         EXPECT_EQ(p.use_mode_lm_size, 0);
         EXPECT_EQ(p.output_lm, std::vector<int>{-1});
       }},
      {"use_mode_lm = [1.0];", "unknown parameter/wrong type for use_mode_lm", nullptr},
      {"use_mode_lm = [\"a\"];", "unknown parameter/wrong type for use_mode_lm", nullptr},
      {"M = [1, 2];", "unknown parameter M", nullptr},  // accepted by the merge, refused on read-back
      // keys that are stored but not read back
      {"size = 1000; kappaTl2 = 3.0; use_tidal_gravitomagnetic = 2;", nullptr,
       [](const EOBParameters &p) {
         // The file's 1000 reaches the database but the record keeps its default 500. In the same
         // way kappaTl2 belongs to the derived values, and the integer use_tidal_gravitomagnetic
         // does not count because the record takes that choice from the string key
         // tides_gravitomagnetic, which is still "no".
         EXPECT_EQ(p.size, 500);
         EXPECT_EQ(p.kapT2, 0.);
         EXPECT_EQ(p.use_tidal_gravitomagnetic, TIDES_GM_OFF);
       }},
      {"polarisation = 0.25; postadiabatic_dynamics_rmin_BNS = 9.0;", nullptr,
       [](const EOBParameters &p) {
         // The file key is spelt "polarisation" and the field polarization, so a search for one
         // spelling misses the other. The key with the suffix _BNS is accepted but leaves
         // postadiabatic_dynamics_rmin at its default.
         EXPECT_EQ(p.polarization, 0.25);
         EXPECT_EQ(p.postadiabatic_dynamics_rmin, 14.0);
       }},
      // file-level errors
      {"M = ;", "Problem reading file.", nullptr},
      {"use_mode_lm = [0, 1.0];", "Problem reading file.", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // Without this, settings from earlier rows would still be in the database and a row could pass
    // or fail because of its predecessor.
    reset();
    // The capture keeps the parser's reports for broken rows out of the test log. gtest allows one
    // capture of standard error at a time, so it has to be ended before the next row starts
    // another, even though the text is thrown away.
    testing::internal::CaptureStderr();
    const std::string error = read(c.file);
    testing::internal::GetCapturedStderr();
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      // The record is inspected when the read succeeded. After a failure it may still hold the
      // defaults, and the checks would add misleading messages to the real one.
      if (error.empty()) c.check(*rec);
    }
  }
}

// A wrong option string is not fatal: the run goes on with a fixed fallback and one warning line,
// compared here in full. The fallback is not the same thing as the default: for nqc_coefs_hlm it
// is "none", although the black-hole set starts from "compute".
TEST_F(ParFile, MisspeltOptionKeepsFallbackAndWarns) {
  struct Case {
    const char *file, *warning;
    // A pointer to member lets a single loop plant and check a value in whichever integer field
    // the row is about.
    int EOBParameters::*field;
    int expected;
  };
  const Case cases[] = {
      {"tides = \"QUORVELIN4\";", "Warning: tides = \"QUORVELIN4\" is not a valid option; using \"no\"\n",
       &EOBParameters::use_tidal, TIDES_OFF},
      {"use_flm = \"hm\";", "Warning: use_flm = \"hm\" is not a valid option; using \"HM\"\n", &EOBParameters::use_flm,
       USEFLM_HM},
      {"nqc = \"undefined\";", "Warning: nqc = \"undefined\" is not a valid option; using \"auto\"\n",
       &EOBParameters::nqc, NQC_AUTO},
      {"nqc_coefs_hlm = \"Compute\";", "Warning: nqc_coefs_hlm = \"Compute\" is not a valid option; using \"none\"\n",
       &EOBParameters::nqc_coefs_hlm, NQC_HLM_NONE},
      {"ode_timestep = \"\";", "Warning: ode_timestep = \"\" is not a valid option; using \"adaptive\"\n",
       &EOBParameters::ode_timestep, ODE_TSTEP_ADAPTIVE},
      {"ode_integrator = \"rk8\";", "Warning: ode_integrator = \"rk8\" is not a valid option; using \"rkf45\"\n",
       &EOBParameters::ode_integrator, ODE_INTEGRATOR_RKF45},
      {"centrifugal_radius = \"N3LO\";",
       "Warning: centrifugal_radius = \"N3LO\" is not a valid option; using \"NLO\"\n",
       &EOBParameters::centrifugal_radius, CENTRAD_NLO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    reset();
    // 99 is no valid option, so finding the expected value afterwards proves that the read-back
    // wrote it. Without the marker, a field left untouched at its default would pass in the rows
    // where the fallback equals the default.
    rec.get()->*c.field = 99;  // the database still holds the default string
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(c.file), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(rec.get()->*c.field, c.expected);
  }
  // Valid strings read silently.
  reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(read("tides = \"NNLO\"; use_flm = \"SSLO\";"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A failure to read has two outputs: a short fatal message, the same for both causes, and a report
// on standard error made of the path, the line number and the parser's text. A file that cannot be
// opened has no line to blame and is reported with 0.
TEST_F(ParFile, UnreadableFileReportsLibconfigError) {
  testing::internal::CaptureStderr();
  const std::string missing = dir.path + "/missing.par";
  EXPECT_EQ(fatal_message([&] { par_file_parse_merge(missing.c_str()); }), "Problem reading file.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + " = 0 - file I/O error\n");

  const std::string bad = dir.write("bad.par", "q = 2.0;\nM = ;\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_message([&] { par_file_parse_merge(bad.c_str()); }), "Problem reading file.");
  const std::string report = testing::internal::GetCapturedStderr();
  // rfind with position 0 looks at the start of the string alone, so this is a test for a prefix.
  // The parser's own wording after the dash is left open.
  EXPECT_EQ(report.rfind(bad + " = 2 - ", 0), 0u) << report;
  // Nothing of a rejected file reaches the database.
  EXPECT_EQ(par_get_d("q"), 1.0);
}

// The keys of "params.txt", in the order they are written.
static const std::vector<std::string> params_txt_keys = {"M",
                                                         "q",
                                                         "chi1",
                                                         "chi2",
                                                         "ecc",
                                                         "r_hyp",
                                                         "H_hyp",
                                                         "j_hyp",
                                                         "distance",
                                                         "inclination",
                                                         "coalescence_angle",
                                                         "polarisation",
                                                         "r0",
                                                         "initial_frequency",
                                                         "LambdaAl2",
                                                         "LambdaBl2",
                                                         "LambdaAl3",
                                                         "LambdaAl4",
                                                         "LambdaBl3",
                                                         "LambdaBl4",
                                                         "SigmaAl2",
                                                         "SigmaBl2",
                                                         "pGSF_tidal",
                                                         "use_spins",
                                                         "tides",
                                                         "tides_gravitomagnetic",
                                                         "use_lambda234_fits",
                                                         "use_geometric_units",
                                                         "use_speedytail",
                                                         "dt_merger_interp",
                                                         "interp_uniform_grid",
                                                         "dt_interp",
                                                         "srate_interp",
                                                         "use_mode_lm",
                                                         "postadiabatic_dynamics",
                                                         "postadiabatic_dynamics_N",
                                                         "postadiabatic_dynamics_size",
                                                         "postadiabatic_dynamics_rmin",
                                                         "postadiabatic_dynamics_rmin_BNS",
                                                         "postadiabatic_dynamics_stop",
                                                         "ecc_freq",
                                                         "ecc_ics",
                                                         "centrifugal_radius",
                                                         "use_flm",
                                                         "compute_LR",
                                                         "compute_LSO",
                                                         "compute_LR_guess",
                                                         "compute_LSO_guess",
                                                         "compute_ringdown",
                                                         "nqc",
                                                         "nqc_coefs_flx",
                                                         "nqc_coefs_hlm",
                                                         "nqc_coefs_flx_file",
                                                         "nqc_coefs_hlm_file",
                                                         "output_dir",
                                                         "output_hpc",
                                                         "output_multipoles",
                                                         "output_lm",
                                                         "output_dynamics",
                                                         "output_nqc",
                                                         "output_nqc_coefs",
                                                         "output_ringdown",
                                                         "srate",
                                                         "dt",
                                                         "size",
                                                         "ringdown_extend_array",
                                                         "ode_timestep",
                                                         "ode_integrator",
                                                         "ode_abstol",
                                                         "ode_reltol",
                                                         "ode_tmax",
                                                         "ode_stop_at_radius",
                                                         "ode_stop_afterNdt",
                                                         "openmp_threads",
                                                         "openmp_timeron",
                                                         "nu",
                                                         "X1",
                                                         "X2",
                                                         "S1",
                                                         "S2",
                                                         "S",
                                                         "Sstar",
                                                         "a1",
                                                         "a2",
                                                         "aK",
                                                         "aK2",
                                                         "C_Q1",
                                                         "C_Q2",
                                                         "C_Oct1",
                                                         "C_Oct2",
                                                         "C_Hex1",
                                                         "C_Hex2",
                                                         "a6c",
                                                         "cN3LO",
                                                         "kappaAl2",
                                                         "kappaAl3",
                                                         "kappaAl4",
                                                         "kappaBl2",
                                                         "kappaBl3",
                                                         "kappaBl4",
                                                         "kappajAl2",
                                                         "kappajBl2",
                                                         "kappajTl2",
                                                         "kappaTl2",
                                                         "kappaTl3",
                                                         "kappaTl4",
                                                         "bar_alph2_1",
                                                         "bar_alph2_2",
                                                         "bar_alph3_1",
                                                         "bar_alph3_2",
                                                         "bar_alph2j_1",
                                                         "khatAl2",
                                                         "khatBl2",
                                                         "rLR_tidal",
                                                         "BH_final_mass",
                                                         "BH_final_spin",
                                                         "rLR",
                                                         "rLSO",
                                                         "use_tidal",
                                                         "use_tidal_gravitomagnetic"};

// Splits text at line ends. A newline after the last line does not produce an extra empty entry,
// so the number of entries equals the number of keys written.
static std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes the database once and checks the file in two ways: the sequence of keys against the list
// above, then selected lines for the format of their values. A key added to the database has to be
// added to that list at the same place.
TEST_F(ParFile, ParamsTxtListsEveryKeyInOrderWithOptionStrings) {
  EXPECT_EQ(read("output_dir = \"" + dir.path + "\"; use_mode_lm = [0, 1, 4]; tides = \"NNLO\";"), "");
  // The function takes a bare file name; the directory comes from output_dir in the database,
  // which is why the merged text above sets it to the scratch directory.
  par_db_write_file("params.txt");
  const std::vector<std::string> lines = lines_of(slurp(dir.path + "/params.txt"));

  std::vector<std::string> keys;
  // The key is what stands before the first " = ". A line without that separator would be kept
  // whole and so break the comparison with the list, which makes stray lines visible.
  for (const std::string &line : lines) keys.push_back(line.substr(0, line.find(" = ")));
  EXPECT_EQ(keys, params_txt_keys);

  // Finds a line by its key together with the separator, so that "use_tidal" does not pick up
  // "use_tidal_gravitomagnetic" and "S" does not pick up "Sstar". An absent key gives an empty
  // string, which then shows in the failed comparison.
  auto line_of = [&](const std::string &key) {
    for (const std::string &line : lines)
      if (line.rfind(key + " = ", 0) == 0) return line;
    return std::string();
  };
  EXPECT_EQ(line_of("M"), "M = 1.0;");
  EXPECT_EQ(line_of("initial_frequency"), "initial_frequency = 0.004;");
  EXPECT_EQ(line_of("ode_abstol"), "ode_abstol = 1e-13;");
  // Floats are written with a decimal point or an exponent even when they are whole numbers. This
  // is needed for reading back: a plain 200000000 would parse as an integer and be refused as the
  // wrong type for the key.
  EXPECT_EQ(line_of("ode_tmax"), "ode_tmax = 200000000.0;");
  EXPECT_EQ(line_of("tides"), "tides = \"NNLO\";");
  EXPECT_EQ(line_of("tides_gravitomagnetic"), "tides_gravitomagnetic = \"no\";");
  EXPECT_EQ(line_of("use_flm"), "use_flm = \"HM\";");
  EXPECT_EQ(line_of("nqc_coefs_flx"), "nqc_coefs_flx = \"nrfit_spin202002\";");
  EXPECT_EQ(line_of("ode_timestep"), "ode_timestep = \"adaptive\";");
  EXPECT_EQ(line_of("ode_integrator"), "ode_integrator = \"rkf45\";");
  EXPECT_EQ(line_of("ecc_freq"), "ecc_freq = \"average\";");
  EXPECT_EQ(line_of("postadiabatic_dynamics"), "postadiabatic_dynamics = \"yes\";");
  EXPECT_EQ(line_of("postadiabatic_dynamics_stop"), "postadiabatic_dynamics_stop = \"no\";");
  EXPECT_EQ(line_of("use_mode_lm"), "use_mode_lm = [ 0, 1, 4 ];");
  EXPECT_EQ(line_of("output_lm"), "output_lm = [ 1 ];");
  EXPECT_EQ(line_of("nqc_coefs_flx_file"), "nqc_coefs_flx_file = \"\";");
  // The record holds this value as an integer and the database as a float, hence 1.0 here and the
  // truncation when a file is read. The guess values such as compute_LR_guess go the same way.
  EXPECT_EQ(line_of("ode_stop_at_radius"), "ode_stop_at_radius = 1.0;");
  EXPECT_EQ(line_of("compute_LR_guess"), "compute_LR_guess = 3.0;");
  EXPECT_EQ(line_of("size"), "size = 500;");
  EXPECT_EQ(line_of("use_tidal"), "use_tidal = 0;");  // the record's value, not the file's string
}

// The written file must be usable as input and restore the same values to the last bit. The values
// are picked to be awkward: long fractions, a tiny exponent, characters that need escaping, an
// empty list and an option out of range.
TEST_F(ParFile, ParamsTxtReadsBackToTheSameRecord) {
  EOBParameters *p = rec.get();
  p->q = 1.2345678901234567;
  // The sum is 0.30000000000000004 in double precision. Written with 15 digits it would read back
  // as 0.3, a different number, and the exact comparison below would fail.
  p->chi1 = 0.1 + 0.2;  // needs 17 digits
  p->initial_frequency = 2.0 / 900.0;
  p->LambdaAl2 = 1e-300;
  p->use_tidal = 7;  // out of range: written as "undefined"
  p->output_dir = dir.path;
  // Quotes, the backslash and the tab have to be escaped on writing and restored by the parser. An
  // unescaped quote would end the string early and make the file unreadable.
  p->nqc_coefs_hlm_file = "a \"quoted\"\\name\twith tab";
  p->use_mode_lm = {};
  p->use_mode_lm_size = 0;
  // The database holds the values the record had when it was filled, so edits to the record do not
  // reach it by themselves. It is closed, opened and filled again to take them over.
  par_db_free();
  par_db_init();
  par_db_from_EOBPar(p);
  par_db_write_file("params.txt");
  const std::string file = dir.path + "/params.txt";
  EXPECT_NE(slurp(file).find("tides = \"undefined\";"), std::string::npos);

  // This puts a new record with default values in place of the edited one, so p no longer points
  // to the current record and must not be used from here on. The checks below go through r, and
  // what they find can have come from the file alone.
  reset();
  testing::internal::CaptureStderr();
  par_file_parse_merge(file.c_str());
  EOBParameters_set_from_db(rec.get());
  // "undefined" is something the writer may produce but not a value the reader accepts. The
  // out-of-range choice therefore comes back as the fallback "no" with a warning, the one value
  // here that does not survive the trip.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: tides = \"undefined\" is not a valid option; using \"no\"\n");
  const EOBParameters *r = rec.get();
  EXPECT_EQ(r->q, 1.2345678901234567);
  EXPECT_EQ(r->chi1, 0.1 + 0.2);
  EXPECT_EQ(r->initial_frequency, 2.0 / 900.0);
  EXPECT_EQ(r->LambdaAl2, 1e-300);
  EXPECT_EQ(r->nqc_coefs_hlm_file, "a \"quoted\"\\name\twith tab");
  EXPECT_TRUE(r->use_mode_lm.empty());
  EXPECT_EQ(r->output_dir, dir.path);
}

// Three causes must end the same way: the path named on standard error, a fatal message, and the
// database gone. Anyone who catches the fatal error has to open and fill the database again before
// using it.
TEST_F(ParFile, WriteFailureIsFatalAndDestroysTheDatabase) {
  struct Case {
    std::string output_dir, name;
  };
  // /dev/full is a Linux device that opens normally and refuses data with "no space left". For a
  // short file the error can stay hidden in the stream's buffer until it is flushed or closed, so
  // the writer has to check at that point as well.
  const Case cases[] = {
      {dir.path + "/no/such/dir", "params.txt"},                // cannot open
      {"/dev", "full"},                                         // open succeeds, writing fails
      {dir.path + "/" + std::string(1100, 'x'), "params.txt"},  // path too long
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // In the second and third rounds the failed write has already destroyed the database, and
    // TearDown closes it once more after the last. Closing a database that is not open therefore
    // has to be harmless.
    par_db_free();
    par_db_init();
    rec->output_dir = c.output_dir;
    par_db_from_EOBPar(rec.get());
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatal_message([&] { par_db_write_file(c.name.c_str()); }), "Problem writing file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error writing file " + c.output_dir + "/" + c.name + "\n");
    // Even a key as basic as M is unknown now, which shows that the entries were dropped and not
    // just the write abandoned.
    EXPECT_EQ(fatal_message([] { par_get_d("M"); }), "unknown parameter M");
  }
}

TEST_F(ParFile, ScreenWritesTheDatabaseOnlyWhenAsked) {
  testing::internal::CaptureStderr();
  par_db_screen(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  par_db_screen(1);
  const std::string text = testing::internal::GetCapturedStderr();
  // The dump starts like params.txt, and the count on the next line ties it to the same list of
  // keys, one line for each. Without the flag nothing may be printed at all, as checked first.
  EXPECT_EQ(text.rfind("M = 1.0;\nq = 1.0;\n", 0), 0u);
  EXPECT_EQ(lines_of(text).size(), params_txt_keys.size());
}

// ---------------------------------------------------------------------------
// Database operations
// ---------------------------------------------------------------------------

class ParDb : public ::testing::Test {
 protected:
  // These tests start from an open database without the default sets, so a key exists when the
  // test adds it. That lets them use short names of their own and check what happens to keys that
  // are missing.
  void SetUp() override { par_db_init(); }
  void TearDown() override { par_db_free(); }
};

// Adds one entry of each type, reads them back, tries the refused combinations and finally changes
// the values. The setters come last on purpose: they show that the refused calls before them have
// left the database usable.
TEST_F(ParDb, TypedAccess) {
  par_add_i("i", 3);
  par_add_b("flag", 1);
  par_add_d("d", 0.5);
  par_add_s("s", "text");
  const int ints[] = {4, 5};
  par_add_arrayi("ai", ints, 2);
  const double doubles[] = {0.25, 0.75};
  par_add_arrayd("ad", doubles, 2);

  EXPECT_EQ(par_get_i("i"), 3);
  EXPECT_EQ(par_get_i("flag"), 1);  // flags are integers
  EXPECT_EQ(par_get_d("d"), 0.5);
  EXPECT_STREQ(par_get_s("s"), "text");
  int n = 0;
  // The getter returns a separate array and stores its length through the second argument. The
  // caller owns that array and has to release it with free, not delete, as is done after each call
  // here.
  int *a = par_get_arrayi("ai", &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[1], 5);
  free(a);
  double *ad = par_get_arrayd("ad", &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ad[1], 0.75);
  free(ad);

  // Getters report a key of another type just like one that does not exist, so the message alone
  // does not tell the two apart. Setters use the longer "unknown parameter/wrong type" for both.
  // No numeric conversion takes place: an integer entry cannot be read as a double.
  EXPECT_EQ(fatal_message([] { par_get_d("i"); }), "unknown parameter i");
  EXPECT_EQ(fatal_message([] { par_get_i("missing"); }), "unknown parameter missing");
  // par_add_b stores its value as an integer, so no entry of a separate boolean type exists for
  // the matching getter and setter to find. Flags have to be read with par_get_i, as in the checks
  // above.
  EXPECT_EQ(fatal_message([] { par_get_b("flag"); }), "unknown parameter flag");
  EXPECT_EQ(fatal_message([&] { par_get_arrayi("ad", &n); }), "unknown parameter ad");
  EXPECT_EQ(fatal_message([] { par_set_d("i", 1.0); }), "unknown parameter/wrong type for i");
  EXPECT_EQ(fatal_message([] { par_set_s("missing", "x"); }), "unknown parameter/wrong type for missing");
  EXPECT_EQ(fatal_message([] { par_set_b("flag", 1); }), "unknown parameter/wrong type for flag");
  EXPECT_EQ(fatal_message([&] { par_set_arrayi("missing", ints, 2); }), "unknown parameter/wrong type for missing");
  // The wording is left open; it matters that adding an existing key is fatal. A value is changed
  // through the setters, which in turn require the key to exist.
  EXPECT_NE(fatal_message([] { par_add_i("i", 1); }), "");  // a key exists once

  par_set_i("i", 7);
  par_set_d("d", 1.5);
  par_set_s("s", "other");
  EXPECT_EQ(par_get_i("i"), 7);
  EXPECT_EQ(par_get_d("d"), 1.5);
  EXPECT_STREQ(par_get_s("s"), "other");
}

// The array setter does not write into the old storage: the new array may be longer, empty or of
// another type than the entry it replaces. Here one element becomes three, then none. The key
// itself still has to exist beforehand.
TEST_F(ParDb, ArraySetReplacesTheEntry) {
  par_add_d("first", 1.0);
  const int one[] = {1};
  par_add_arrayi("modes", one, 1);
  par_add_d("last", 2.0);

  const int three[] = {0, 1, 4};
  par_set_arrayi("modes", three, 3);
  int n = 0;
  int *a = par_get_arrayi("modes", &n);
  EXPECT_EQ(std::vector<int>(a, a + n), (std::vector<int>{0, 1, 4}));
  free(a);
  // Length 0 with a null pointer is the way to store an empty array. The getter then reports 0,
  // and free accepts whatever it returned, even a null pointer.
  par_set_arrayi("modes", nullptr, 0);
  a = par_get_arrayi("modes", &n);
  EXPECT_EQ(n, 0);
  free(a);

  // Any key takes an array: the float entry becomes an integer array.
  par_set_arrayi("first", three, 2);
  EXPECT_EQ(fatal_message([] { par_get_d("first"); }), "unknown parameter first");
  // The length passed above was 2, so the first two of the three numbers were stored. The entry
  // has changed its type for good: it can be read as an integer array and no longer as the float
  // it was.
  a = par_get_arrayi("first", &n);
  EXPECT_EQ(std::vector<int>(a, a + n), (std::vector<int>{0, 1}));
  free(a);
}

TEST_F(ParDb, OwnDefaultSet) {
  par_db_default();
  EXPECT_EQ(par_get_i("use_spins"), 0);
  EXPECT_STREQ(par_get_s("postadiabatic_dynamics"), "no");
  EXPECT_STREQ(par_get_s("postadiabatic_dynamics_stop"), "yes");
  EXPECT_EQ(par_get_i("postadiabatic_dynamics_size"), 1000);
  EXPECT_STREQ(par_get_s("nqc_coefs_flx"), "none");
  EXPECT_STREQ(par_get_s("nqc_coefs_hlm"), "none");
  EXPECT_STREQ(par_get_s("output_dir"), "./data/");
  EXPECT_EQ(par_get_i("size"), 1);
  EXPECT_STREQ(par_get_s("ode_timestep"), "uniform");
  EXPECT_EQ(par_get_d("ode_tmax"), 1e9);
  EXPECT_EQ(par_get_d("ode_stop_at_radius"), 2.0);
  EXPECT_EQ(par_get_d("M"), 1.0);
  EXPECT_EQ(par_get_d("nu"), 0.0);
  int n = 0;
  // For the mode lists the entry -1 stands for all modes, where the record's defaults name the
  // single mode 1.
  for (const char *key : {"use_mode_lm", "output_lm"}) {
    int *a = par_get_arrayi(key, &n);
    EXPECT_EQ(std::vector<int>(a, a + n), std::vector<int>{-1});
    free(a);
  }
}

TEST_F(ParDb, DefaultFileFromEnvironmentDirectory) {
  const char *saved = getenv("QUORVELINS");
  // The value is copied before the environment is changed, since the pointer from getenv may not
  // survive setenv or unsetenv. From then on the pointer serves just to tell a variable that was
  // unset from one that was set, perhaps to an empty value.
  const std::string saved_value = saved ? saved : "";

  unsetenv("QUORVELINS");
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_message([] { par_db_default_fromfile(); }), "Default values for parameters cannot be set.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enviroment variable 'QUORVELINS' is not set\n");

  // The value is a directory name as it stands: no shell, no expansion.
  TempDir dir;
  // A shell given this name would run the touch command and leave a file called "expanded". The
  // inserted directory path contains slashes, so the name stands for several nested directories,
  // all created by write(); the last of them is called "expanded) ~name" and so cannot be mistaken
  // for that file.
  const std::string home = dir.path + "/odd $(touch " + dir.path + "/expanded) ~name";
  dir.write("odd $(touch " + dir.path + "/expanded) ~name/par/default.par", "q = 3.0;\nuse_spins = 0;\n");
  setenv("QUORVELINS", home.c_str(), 1);
  // The file is looked up as par/default.par below the directory named by the variable. The values
  // 3.0 and 0 differ from the built-in ones for black holes, so they show that this file has been
  // read.
  par_db_default_fromfile();
  EXPECT_EQ(par_get_d("q"), 3.0);
  EXPECT_EQ(par_get_i("use_spins"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/expanded"));

  setenv("QUORVELINS", (dir.path + "/nowhere").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_message([] { par_db_default_fromfile(); }), "Problem reading file.");
  testing::internal::GetCapturedStderr();

  // The environment belongs to the whole process, so tests that run later would otherwise see the
  // directory of this one, which no longer exists by then.
  if (saved)
    setenv("QUORVELINS", saved_value.c_str(), 1);
  else
    unsetenv("QUORVELINS");
}

// ---------------------------------------------------------------------------
// Derived parameters
// ---------------------------------------------------------------------------

class Derived : public ::testing::Test {
 protected:
  // The derivation works on the global EOBPars and takes no record as an argument. The fixture
  // keeps three handles to one record: rec owns it, p is for edits, EOBPars is what the code under
  // test sees. They have to be changed together.
  Owned<EOBParameters> rec;
  EOBParameters *p = nullptr;

  void SetUp() override { use_defaults(DEFAULT_PARS_BBH); }
  // The record is destroyed with the fixture, after this function has run. Clearing the global
  // first keeps it from pointing to released memory.
  void TearDown() override { EOBPars = nullptr; }

  // Starts over with a new record holding the chosen defaults; the previous one and any edits to
  // it are gone. The loops below call it once for each row, so that one row's settings or derived
  // values cannot leak into the next.
  void use_defaults(int choice) {
    EOBParameters_alloc(&p);
    rec.reset(p);
    EOBParameters_defaults(choice, p);
    EOBPars = p;
  }
  // Runs the derivation and returns its fatal message, or an empty string on success. The choice
  // passed here does not load defaults over the record: the values a test has put into p are the
  // ones used, even after the neutron-star set was loaded. It may be called again on a record
  // already derived.
  std::string derive() {
    return fatal_message([] { eob_set_params(DEFAULT_PARS_BBH, 1); });
  }
};

// Works out the spin and mass combinations by hand for q = 2. Products are compared to a few units
// in the last place, sums of opposite signs to an absolute error. The second half changes use_flm
// on the same record and derives again, which must replace both calibration values.
TEST_F(Derived, BinaryBlackHole) {
  p->q = 2.0;
  p->chi1 = 0.1;
  p->chi2 = -0.3;
  // The 7.0 is a marker: without tides the derivation must leave these coefficients alone, neither
  // clearing nor computing them. The loop further down looks for it.
  p->bar_alph2_1 = p->bar_alph2_2 = p->bar_alph3_1 = p->bar_alph3_2 = p->bar_alph2j_1 = 7.0;
  ASSERT_EQ(derive(), "");

  // In numbers, a1 = 0.0667 and a2 = -0.1 give aK = -0.0333; S1 = 0.0444 and S2 = -0.0333 give S =
  // 0.0111; Sstar is 2/9 * (0.1 - 0.3) = -0.0444. The spins have opposite signs on purpose, so
  // that a lost sign would be noticed.
  const double X1 = 2. / 3., X2 = 1. / 3.;
  EXPECT_DOUBLE_EQ(p->nu, 2. / 9.);
  EXPECT_DOUBLE_EQ(p->X1, X1);
  EXPECT_DOUBLE_EQ(p->X2, X2);
  EXPECT_DOUBLE_EQ(p->a1, X1 * 0.1);
  EXPECT_DOUBLE_EQ(p->a2, -X2 * 0.3);
  EXPECT_DOUBLE_EQ(p->S1, X1 * X1 * 0.1);
  EXPECT_DOUBLE_EQ(p->S2, -X2 * X2 * 0.3);
  // Sums with cancellation: compared to absolute rounding.
  EXPECT_NEAR(p->S, X1 * X1 * 0.1 - X2 * X2 * 0.3, 1e-16);
  EXPECT_NEAR(p->aK, X1 * 0.1 - X2 * 0.3, 1e-16);
  EXPECT_NEAR(p->aK2, (X1 * 0.1 - X2 * 0.3) * (X1 * 0.1 - X2 * 0.3), 1e-17);
  EXPECT_NEAR(p->Sstar, X2 * X1 * 0.1 - X1 * X2 * 0.3, 1e-16);

  for (double k : {p->kapA2, p->kapA3, p->kapA4, p->kapB2, p->kapB3, p->kapB4, p->kapT2, p->kapT3, p->kapT4, p->japA2,
                   p->japB2, p->japT2, p->SigmaAl2, p->SigmaBl2, p->khatA2, p->khatB2})
    EXPECT_EQ(k, 0.);
  // With Lambda = 0 these spin-induced coefficients are 1, the neutral factor for a black hole,
  // and not 0 as for the tidal quantities above.
  for (double c : {p->C_Q1, p->C_Q2, p->C_Oct1, p->C_Oct2, p->C_Hex1, p->C_Hex2}) EXPECT_EQ(c, 1.);
  for (double b : {p->bar_alph2_1, p->bar_alph2_2, p->bar_alph3_1, p->bar_alph3_2, p->bar_alph2j_1})
    EXPECT_EQ(b, 7.0);  // kept without tides

  // The higher-multipole model takes its own calibration.
  EXPECT_EQ(p->a6c, eob_a6c_fit_HM(p->nu));
  // The expected value comes from calling the fit with the derived nu, a1 and a2, so exact
  // equality is right: the test checks which fit was chosen and what it was given, not the numbers
  // of the fit.
  EXPECT_EQ(p->cN3LO, eob_c3_fit_HM(p->nu, p->a1, p->a2));
  EXPECT_EQ(p->nqc_coefs_flx, NQC_FLX_NRFIT_SPIN_202002);
  EXPECT_EQ(p->nqc_coefs_hlm, NQC_HLM_COMPUTE);

  p->use_flm = USEFLM_SSNLO;
  ASSERT_EQ(derive(), "");
  EXPECT_EQ(p->a6c, eob_a6c_fit(p->nu));
  EXPECT_EQ(p->cN3LO, eob_c3_fit_global(p->nu, p->a1, p->a2));
}

// Lambda fits and quasi-universal relations, evaluated here from their
// published coefficients.
static double yagi13_lambda3(double L) {
  // All of these fits are polynomials in ln L, most of them inside an exponential. At L = 1 just
  // the constant stays, here exp(-1.15) = 0.317. The logarithm has no value at L = 0, the
  // black-hole case, so that case has to be kept away from the fits.
  const double x = std::log(L);
  return std::exp(-1.15 + 1.18 * x + 0.0251 * x * x - 0.00131 * x * x * x + 2.52e-05 * x * x * x * x);
}
static double yagi13_lambda4(double L) {
  const double x = std::log(L);
  return std::exp(-2.45 + 1.43 * x + 0.0395 * x * x - 0.00181 * x * x * x + 2.8e-05 * x * x * x * x);
}
static double sigma_irrotational(double L) {
  const double x = std::log(L);
  // The minus sign stands outside the exponential, so this result is negative for each L.
  // SigmaAl2, SigmaBl2 and the japA2, japB2 and japT2 built from them are therefore negative too.
  return -std::exp(-2.03 + 0.487 * x + 0.00969 * x * x + 0.00103 * x * x * x - 9.37e-05 * x * x * x * x +
                   2.24e-06 * x * x * x * x * x);
}
static double quadrupole(double L) {
  const double x = std::log(L);
  // At L = 1 this is exp(0.194) = 1.21, already above the 1 of a black hole, so the coefficient
  // jumps between L = 0 and the smallest Lambda allowed for a star.
  return std::exp(0.194 + 0.0936 * x + 0.0474 * x * x - 0.00421 * x * x * x + 0.000123 * x * x * x * x);
}

// Recomputes the tidal quantities from the formulas written out here, for two different stars and
// unequal masses, so that an exchange of the bodies or an inverted q would show. The values the
// test does not set, such as LambdaAl3, must come out of the fits chosen by the neutron-star
// defaults.
TEST_F(Derived, BinaryNeutronStar) {
  use_defaults(DEFAULT_PARS_BNS);
  const double q = 1.5, LA = 300., LB = 600.;
  p->q = q;
  p->LambdaAl2 = LA;
  p->LambdaBl2 = LB;
  p->chi1 = 0.05;
  ASSERT_EQ(derive(), "");

  // These follow from q = 1.5: XA = 1.5 / 2.5 = 0.6 and XB = 0.4, which makes XA / XB equal to q.
  const double XA = 0.6, XB = 0.4;
  const double tol = 1e-13;
  // The tolerance is relative because the values span several orders of magnitude. The absolute
  // value is needed since EXPECT_NEAR wants a positive bound and some of the expected numbers are
  // negative.
  auto near = [&](double got, double want) { EXPECT_NEAR(got, want, tol * std::fabs(want)); };
  near(p->LambdaAl3, yagi13_lambda3(LA));
  near(p->LambdaBl3, yagi13_lambda3(LB));
  near(p->LambdaAl4, yagi13_lambda4(LA));
  near(p->LambdaBl4, yagi13_lambda4(LB));
  near(p->SigmaAl2, sigma_irrotational(LA));
  near(p->SigmaBl2, sigma_irrotational(LB));

  // For example kA2 = 3 * 300 * 0.6^5 / 1.5 = 46.656 and kB2 = 3 * 600 * 0.4^5 * 1.5 = 27.648, in
  // total 74.304. Body A divides by q and body B multiplies by it. From order 2 to 4 the prefactor
  // goes 3, 15, 105 and the power of X goes 5, 7, 9.
  const double kA2 = 3. * LA * std::pow(XA, 5) / q, kB2 = 3. * LB * std::pow(XB, 5) * q;
  const double kA3 = 15. * yagi13_lambda3(LA) * std::pow(XA, 7) / q,
               kB3 = 15. * yagi13_lambda3(LB) * std::pow(XB, 7) * q;
  const double kA4 = 105. * yagi13_lambda4(LA) * std::pow(XA, 9) / q,
               kB4 = 105. * yagi13_lambda4(LB) * std::pow(XB, 9) * q;
  const double jA2 = 24. * sigma_irrotational(LA) * std::pow(XA, 5) / q,
               jB2 = 24. * sigma_irrotational(LB) * std::pow(XB, 5) * q;
  near(p->kapA2, kA2);
  near(p->kapB2, kB2);
  near(p->kapA3, kA3);
  near(p->kapB3, kB3);
  near(p->kapA4, kA4);
  near(p->kapB4, kB4);
  near(p->kapT2, kA2 + kB2);
  near(p->kapT3, kA3 + kB3);
  near(p->kapT4, kA4 + kB4);
  near(p->japA2, jA2);
  near(p->japB2, jB2);
  near(p->japT2, jA2 + jB2);

  // The bar_alph values are means over the two bodies weighted by their tidal couplings: 2.5 *
  // (0.6 * 46.656 + 0.4 * 27.648) / 74.304 = 1.314. The total coupling is the divisor, which is
  // one reason why a tidal run needs it to be above zero.
  near(p->bar_alph2_1, (2.5 * XA * kA2 + 2.5 * XB * kB2) / (kA2 + kB2));
  near(p->bar_alph2_2,
       ((3. + XA / 8. + 337. / 28. * XA * XA) * kA2 + (3. + XB / 8. + 337. / 28. * XB * XB) * kB2) / (kA2 + kB2));
  near(p->bar_alph3_1, ((7.5 * XA - 2.) * kA3 + (7.5 * XB - 2.) * kB3) / (kA3 + kB3));
  near(p->bar_alph3_2, ((8. / 3. - 311. / 24. * XA + 110. / 3. * XA * XA) * kA3 +
                        (8. / 3. - 311. / 24. * XB + 110. / 3. * XB * XB) * kB3) /
                           (kA3 + kB3));
  // The weights are negative for both bodies, so the signs cancel in the quotient and this is
  // still a proper mean.
  near(p->bar_alph2j_1, ((1. + 11. / 6. * XA + XA * XA) * jA2 + (1. + 11. / 6. * XB + XB * XB) * jB2) / (jA2 + jB2));
  // Since XB / XA is 1 / q, this is half of kA2, 23.328 in this case, and khatB2 is half of kB2,
  // 13.824.
  near(p->khatA2, 1.5 * LA * (XB / XA) * std::pow(XA, 5));
  near(p->khatB2, 1.5 * LB * (XA / XB) * std::pow(XB, 5));

  const double CQ1 = quadrupole(LA), CQ2 = quadrupole(LB);
  near(p->C_Q1, CQ1);
  near(p->C_Q2, CQ2);
  // The octupole and hexadecapole coefficients are computed from the quadrupole one and not from
  // Lambda directly, so an error in C_Q1 would carry over to C_Oct1 and C_Hex1.
  near(p->C_Oct1, std::pow(-0.925 + 1.98 * std::pow(CQ1, 0.273), 3));
  near(p->C_Oct2, std::pow(-0.925 + 1.98 * std::pow(CQ2, 0.273), 3));
  near(p->C_Hex1, std::pow(-0.413 + 1.5 * std::pow(CQ1, 0.466), 4));
  near(p->C_Hex2, std::pow(-0.413 + 1.5 * std::pow(CQ2, 0.466), 4));

  // Tidal runs: no spin-orbit calibration, NQC sources as the policy "no" leaves them.
  EXPECT_EQ(p->cN3LO, 0.);
  // The neutron-star set uses the SSNLO multipoles, so a6c comes from the general fit and not from
  // the one for the higher-multipole model.
  EXPECT_EQ(p->a6c, eob_a6c_fit(p->nu));
  EXPECT_EQ(p->nqc_coefs_flx, NQC_FLX_NONE);
  EXPECT_EQ(p->nqc_coefs_hlm, NQC_HLM_NONE);
}

// Mends the same record step by step: each derivation gets past the check that stopped the
// previous one and fails at the next order, until a Lambda fit supplies the missing order 4. The
// order of the edits follows the order of the checks, 2, 3, 4.
TEST_F(Derived, TidalChecksAndNeutronStarWithoutTides) {
  p->use_tidal = TIDES_QUORVELIN3;
  EXPECT_EQ(derive(), "kappaT2 must be >0");
  p->LambdaAl2 = p->LambdaBl2 = 400.;
  EXPECT_EQ(derive(), "kappaT3 must be >0");  // no fit and no Lambda_3 given
  p->LambdaAl3 = p->LambdaBl3 = 100.;
  EXPECT_EQ(derive(), "kappaT4 must be >0");
  p->use_lambda234_fits = Lambda234_fits_GODZIEBA20;
  EXPECT_EQ(derive(), "");
  EXPECT_GT(p->kapT4, 0.);

  // A star without tides still carries its spin-induced multipoles.
  use_defaults(DEFAULT_PARS_BBH);
  p->LambdaAl2 = 400.;
  ASSERT_EQ(derive(), "");
  EXPECT_NEAR(p->C_Q1, quadrupole(400.), 1e-13 * quadrupole(400.));
  EXPECT_GT(p->C_Oct1, 1.);
  EXPECT_GT(p->C_Hex1, 1.);
  // Body 2 keeps Lambda = 0 and thus the black-hole values, while body 1 gets star values although
  // use_tidal is off. The decision is made for each body from its own Lambda and not from the tide
  // setting.
  EXPECT_EQ(p->C_Q2, 1.);
  EXPECT_GT(p->kapA2, 0.);
  EXPECT_EQ(p->kapB2, 0.);
}

// flx and hlm are the sources found in the record, want_flx and want_hlm those expected after the
// derivation. Under auto the given ones are overwritten, which the tidal row shows by starting
// from two active sources and ending with none. Under manual and no they stay as given, so "no"
// does not clear a source set by hand.
TEST_F(Derived, NQCSourcesByPolicy) {
  struct Case {
    const char *name;
    int nqc, use_spins, use_tidal, flx, hlm;
    int want_flx, want_hlm;
  };
  const Case cases[] = {
      {"auto, spins", NQC_AUTO, 1, TIDES_OFF, NQC_FLX_NONE, NQC_HLM_NONE, NQC_FLX_NRFIT_SPIN_202002, NQC_HLM_COMPUTE},
      {"auto, no spins", NQC_AUTO, 0, TIDES_OFF, NQC_FLX_NONE, NQC_HLM_NONE, NQC_FLX_NRFIT_NOSPIN_201602,
       NQC_HLM_NRFIT_NOSPIN_201602},
      {"auto, tides", NQC_AUTO, 1, TIDES_QUORVELIN, NQC_FLX_NRFIT_SPIN_202002, NQC_HLM_COMPUTE, NQC_FLX_NONE,
       NQC_HLM_NONE},
      {"manual", NQC_MANUAL, 0, TIDES_OFF, NQC_FLX_FROMFILE, NQC_HLM_FROMFILE, NQC_FLX_FROMFILE, NQC_HLM_FROMFILE},
      {"no", NQC_NO, 1, TIDES_OFF, NQC_FLX_NRFIT_NOSPIN_201602, NQC_HLM_NONE, NQC_FLX_NRFIT_NOSPIN_201602,
       NQC_HLM_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    use_defaults(DEFAULT_PARS_BBH);
    p->nqc = c.nqc;
    p->use_spins = c.use_spins;
    p->use_tidal = c.use_tidal;
    // The tidal row needs a fit and nonzero Lambdas to pass the checks on the couplings. They are
    // set in all rows, so that the rows differ just in what the table lists.
    p->use_lambda234_fits = Lambda234_fits_YAGI13;
    p->LambdaAl2 = p->LambdaBl2 = 400.;
    p->nqc_coefs_flx = c.flx;
    p->nqc_coefs_hlm = c.hlm;
    ASSERT_EQ(derive(), "");
    EXPECT_EQ(p->nqc_coefs_flx, c.want_flx);
    EXPECT_EQ(p->nqc_coefs_hlm, c.want_hlm);
    // Both sides are truth values: cN3LO must be exactly zero when tides are on, and must not be
    // zero when they are off.
    EXPECT_EQ(p->cN3LO == 0., c.use_tidal != TIDES_OFF);
  }
}

TEST_F(Derived, NonCircularOrbitsTakeTheEccentricMultipoles) {
  struct Case {
    const char *name;
    double ecc, r_hyp;
    int use_tidal;
    // Tells which calibration to expect: the eccentric fits for a nonzero ecc, the ordinary
    // higher-multipole fits for a hyperbolic encounter. All rows share the eccentric multipole
    // function, so that choice and the calibration are decided separately.
    bool eccentric_calibration;
    int want_flx, want_hlm;
  };
  const Case cases[] = {
      {"eccentric", 0.1, 0., TIDES_OFF, true, NQC_FLX_NONE, NQC_HLM_COMPUTE},
      {"eccentric, tides", 0.1, 0., TIDES_QUORVELIN, true, NQC_FLX_NONE, NQC_HLM_NONE},
      {"hyperbolic", 0., 100., TIDES_OFF, false, NQC_FLX_NONE, NQC_HLM_COMPUTE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    use_defaults(DEFAULT_PARS_BBH);
    p->q = 2.;
    p->chi1 = 0.3;
    p->ecc = c.ecc;
    p->r_hyp = c.r_hyp;
    // H_hyp and j_hyp are set in all rows but describe an encounter just where r_hyp is nonzero.
    // In the eccentric rows they must have no effect.
    p->H_hyp = 1.01;
    p->j_hyp = 4.;
    p->use_tidal = c.use_tidal;
    p->use_lambda234_fits = Lambda234_fits_YAGI13;
    p->LambdaAl2 = p->LambdaBl2 = 400.;
    ASSERT_EQ(derive(), "");
    EXPECT_EQ(eob_wav_hlm, eob_wav_hlm_ecc);
    EXPECT_EQ(p->nqc_coefs_flx, c.want_flx);
    EXPECT_EQ(p->nqc_coefs_hlm, c.want_hlm);
    // The eccentric a6c fit applies with tides as well, whereas cN3LO is zero in a tidal run
    // whichever fit would otherwise be taken.
    const double a6c = c.eccentric_calibration ? eob_a6c_fit_ecc(p->nu) : eob_a6c_fit_HM(p->nu);
    EXPECT_EQ(p->a6c, a6c);
    if (c.use_tidal)
      EXPECT_EQ(p->cN3LO, 0.);
    else
      EXPECT_EQ(p->cN3LO,
                c.eccentric_calibration ? eob_c3_fit_ecc(p->nu, p->a1, p->a2) : eob_c3_fit_HM(p->nu, p->a1, p->a2));
  }
}

// Covers both unit systems. In geometric units the mass and the distance are forced to 1 whatever
// was given, and dt is the master from which srate follows. In physical units M, distance and
// srate stay as given and the steps in units of the mass are computed from them.
TEST_F(Derived, Units) {
  // Geometric: times in M as given, the rate follows from the step.
  p->M = 5.;
  p->distance = 100.;
  p->dt = 0.5;
  p->dt_interp = 0.25;
  ASSERT_EQ(derive(), "");
  EXPECT_EQ(p->srate, 2.);
  EXPECT_EQ(p->M, 1.);
  EXPECT_EQ(p->distance, 1.);
  EXPECT_EQ(p->dt, 0.5);
  EXPECT_EQ(p->dt_interp, 0.25);
  // The starting radius follows from the frequency by Kepler's law: (pi * 0.004)^(-2/3) is about
  // 18.5. In the physical case below, 20 Hz at 50 solar masses give about 16.1.
  EXPECT_DOUBLE_EQ(p->r0, std::pow(M_PI * 0.004, -2. / 3.));

  // Physical: solar masses, Hz, Mpc.
  use_defaults(DEFAULT_PARS_BBH);
  p->use_geometric_units = 0;
  p->M = 50.;
  p->distance = 100.;
  p->srate = 4096.;
  p->srate_interp = 8192.;
  p->initial_frequency = 20.;
  ASSERT_EQ(derive(), "");
  const double Tsun = 4.925491025543576e-6;
  // One sample lasts 1/4096 s = 2.441e-4 s, and 50 solar masses correspond to 50 * Tsun = 2.463e-4
  // s, so the step is about 0.991 in units of the mass.
  EXPECT_DOUBLE_EQ(p->dt, 1. / 4096. / (50. * Tsun));
  EXPECT_DOUBLE_EQ(p->dt_interp, 1. / 8192. / (50. * Tsun));
  EXPECT_DOUBLE_EQ(p->r0, std::pow(M_PI * 50. * Tsun * 20., -2. / 3.));
  EXPECT_EQ(p->M, 50.);
  EXPECT_EQ(p->distance, 100.);
  EXPECT_EQ(p->srate, 4096.);
}

// Each row makes one edit to the black-hole defaults and names part of the message expected from
// the derivation. The second table holds edits at the edges of the ranges, or to fields that are
// not in use, which must pass. A new limit deserves a row in both.
TEST_F(Derived, InvalidInputNamesKeyAndRange) {
  using Edit = std::function<void(EOBParameters *)>;
  // Wraps an edit for physical units. The frequency has to change as well: the default 0.004 read
  // as Hz at one solar mass would start at about 64000 M, beyond the 10000 M limit. The inner edit
  // runs last, so it can override what is set here.
  auto physical = [](Edit e) {
    // The edit is captured by value because the returned function is called long after the
    // parameter e has gone out of scope.
    return Edit([e](EOBParameters *p) {
      p->use_geometric_units = 0;
      p->initial_frequency = 20.;
      e(p);
    });
  };
  const std::string long_name(1024, 'n');
  const std::vector<std::pair<Edit, std::string>> cases = {
      {[](EOBParameters *p) { p->q = 0.5; },
       "q must be finite and >= 1 (body 1 is the heavier; swap the bodies), got 0.5"},
      {[](EOBParameters *p) { p->q = NaN; }, "q must be finite and >= 1"},
      {[](EOBParameters *p) { p->chi1 = 1.5; }, "chi1 must be finite and in [-1, 1], got 1.5"},
      {[](EOBParameters *p) { p->chi2 = -Inf; }, "chi2 must be finite and in [-1, 1]"},
      {physical([](EOBParameters *p) { p->M = 0.; }), "M must be finite and > 0"},
      {physical([](EOBParameters *p) { p->distance = -1.; }), "distance must be finite and > 0"},
      {physical([](EOBParameters *p) { p->srate = 0.; }), "srate must be finite and > 0"},
      {physical([](EOBParameters *p) { p->srate_interp = Inf; }), "srate_interp must be finite and > 0"},
      {[](EOBParameters *p) { p->initial_frequency = 0.; }, "initial_frequency must be finite and > 0, got 0"},
      {[](EOBParameters *p) { p->LambdaAl2 = 0.5; },
       "LambdaAl2 must be finite and either 0 (black hole) or >= 1, got 0.5"},
      {[](EOBParameters *p) { p->LambdaBl2 = -1.; }, "LambdaBl2 must be finite and either 0"},
      {[](EOBParameters *p) { p->LambdaBl4 = NaN; }, "LambdaBl4 must be finite"},
      {[](EOBParameters *p) { p->dt = 0.; }, "dt must be finite and > 0"},
      {[](EOBParameters *p) { p->dt_interp = -0.5; }, "dt_interp must be finite and > 0"},
      {[](EOBParameters *p) { p->dt_merger_interp = NaN; }, "dt_merger_interp must be finite and in (0, 5] M"},
      {[](EOBParameters *p) { p->dt_merger_interp = 20.; },
       "dt_merger_interp must be finite and in (0, 5] M (the spacing of the ringdown samples), got 20"},
      {[](EOBParameters *p) { p->df = 0.; }, "df must be finite and > 0"},
      {[](EOBParameters *p) { p->size = 0; },
       "size (the first length and growth step of the run's series) must be in 1..4000000, got 0"},
      {[](EOBParameters *p) { p->size = 2147483647; },
       "size (the first length and growth step of the run's series) must be in 1..4000000"},
      {[](EOBParameters *p) { p->ringdown_extend_array = -1; }, "ringdown_extend_array must be in 0..1000000, got -1"},
      {[](EOBParameters *p) { p->ringdown_extend_array = 1000000000; },
       "ringdown_extend_array must be in 0..1000000, got 1000000000"},
      {[](EOBParameters *p) { p->ode_tmax = Inf; }, "ode_tmax must be finite and > 0"},
      {[](EOBParameters *p) { p->ode_abstol = 0.; }, "ode_abstol must be finite and in (0, 1e-06], got 0"},
      {[](EOBParameters *p) { p->ode_reltol = NaN; }, "ode_reltol must be finite and in (0, 1e-06]"},
      {[](EOBParameters *p) { p->ode_abstol = p->ode_reltol = 1.; },
       "ode_abstol must be finite and in (0, 1e-06], got 1"},
      {[](EOBParameters *p) { p->ode_reltol = 3e-4; }, "ode_reltol must be finite and in (0, 1e-06], got 0.0003"},
      {[](EOBParameters *p) { p->postadiabatic_dynamics_N = 0; }, "postadiabatic_dynamics_N must be in 1..32, got 0"},
      {[](EOBParameters *p) { p->postadiabatic_dynamics_N = 2147483647; }, "postadiabatic_dynamics_N must be in 1..32"},
      // Unbounded sizes: the key, the resulting size, the limit, a value that fits.
      {[](EOBParameters *p) {
         // The numbers in the message follow from each other: a run of 1.408e4 M at steps of 1e-5
         // has 1.408e9 samples, and spreading it over the limit of 33554432 samples gives the
         // smallest step allowed, 4.196e-4.
         p->interp_uniform_grid = 1;
         p->dt_interp = 1e-5;
       },
       "dt_interp = 1e-05: the uniform grid over the run (up to about 1.41e+04 M) has 1.408e+09 samples, more than "
       "the limit of 33554432; use dt_interp >= 0.0004196"},
      {physical([](EOBParameters *p) {
         p->interp_uniform_grid = 1;
         p->srate_interp = 1e8;
       }),
       "srate_interp = 1e+08: the uniform grid over the run"},
      {physical([](EOBParameters *p) {
         // The grid runs from 20 Hz to 4096 / 2 = 2048 Hz: 2028 / 1e-6 = 2.028e9 samples. With the
         // limit of 33554432 samples the spacing must be at least 2028 / 33554432 = 6.044e-5.
         p->domain = DOMAIN_FD_22;
         p->df = 1e-6;
       }),
       "df = 1e-06: the frequency grid from initial_frequency to srate_interp/2 has 2.028e+09 samples, more than the "
       "limit of 33554432; use df >= 6.044e-05"},
      {[](EOBParameters *p) {
         p->ode_timestep = ODE_TSTEP_UNIFORM;
         p->dt = 1e-4;
       },
       "dt = 0.0001: the uniform integration (ode_timestep \"uniform\") has"},
      {[](EOBParameters *p) { p->dt_merger_interp = 1e-9; }, "dt_merger_interp = 1e-09: the merger window of 20 M has"},
      // Samplings that do not resolve the start frequency.
      {physical([](EOBParameters *p) { p->srate = 1e-9; }),
       "srate must exceed 2 initial_frequency = 40 Hz to resolve the start frequency, got 1e-09"},
      {[](EOBParameters *p) { p->dt = 200.; }, "dt must be below 1/(2 initial_frequency) = 125 M"},
      {physical([](EOBParameters *p) {
         p->interp_uniform_grid = 1;
         p->srate_interp = 1e-9;
       }),
       "srate_interp must exceed 2 initial_frequency = 40 Hz"},
      {[](EOBParameters *p) {
         // The uniform grid is switched on so that this bound applies to dt_interp. At two samples
         // for each period of 0.004 the largest step is 1 / 0.008 = 125.
         p->interp_uniform_grid = 1;
         p->dt_interp = 1e3;
       },
       "dt_interp must be below 1/(2 initial_frequency) = 125 M"},
      {[](EOBParameters *p) {
         // In the frequency domain srate_interp matters even in geometric units, because half of
         // it is the top of the grid. In the time domain without the uniform grid the same -1 is
         // accepted, as a row of the valid table shows.
         p->domain = DOMAIN_FD_22;
         p->srate_interp = -1.;
       },
       "srate_interp must exceed 2 initial_frequency = 0.008, the top of the frequency grid being srate_interp/2, got "
       "-1"},
      {[](EOBParameters *p) {
         p->domain = DOMAIN_FD_HM;
         p->srate_interp = NaN;
       },
       "srate_interp must exceed 2 initial_frequency"},
      // Starts too wide for the model (from the frequency, or the mass in physical units).
      {[](EOBParameters *p) { p->initial_frequency = 1e-300; },
       "initial_frequency = 1e-300 starts the orbit at r0 = 4.662e+199 M, beyond 10000 M, the widest orbit the model "
       "starts from; use initial_frequency >= 3.183e-07"},
      {physical([](EOBParameters *p) { p->M = 1e-30; }),
       "initial_frequency = 20 Hz with M = 1e-30 starts the orbit at r0 = 2.186e+22 M, beyond 10000 M"},
      // Values that gave NaN waveforms or solver failures.
      {[](EOBParameters *p) { p->inclination = NaN; }, "inclination must be finite (radians), got nan"},
      {[](EOBParameters *p) { p->coalescence_angle = Inf; }, "coalescence_angle must be finite (radians), got inf"},
      {[](EOBParameters *p) { p->polarization = NaN; },
       "polarization (\"polarisation\" in parameter files) must be finite"},
      {[](EOBParameters *p) { p->alpha_sigmoid_NQC = NaN; }, "alpha_sigmoid_NQC must be finite"},
      {[](EOBParameters *p) { p->delta_t0_sigmoid_Newt = -Inf; }, "delta_t0_sigmoid_Newt must be finite"},
      {[](EOBParameters *p) { p->postadiabatic_dynamics_rmin = -1.; },
       "postadiabatic_dynamics_rmin must be finite and >= 9 M, got -1"},
      {[](EOBParameters *p) {
         // The range of pGSF_tidal is checked when tides are on. The table of valid edits has the
         // same NaN without tides, where it must pass.
         p->use_tidal = TIDES_QUORVELIN3;
         p->pGSF_tidal = NaN;
       },
       "pGSF_tidal must be finite and in [0, 10], got nan"},
      {[](EOBParameters *p) {
         p->use_tidal = TIDES_QUORVELIN3;
         p->pGSF_tidal = 30.;
       },
       "pGSF_tidal must be finite and in [0, 10], got 30"},
      {[](EOBParameters *p) {
         // kappaT2 is 2 * 3 * 1e6 * 0.5^5 = 187500. The couplings are positive, so the earlier
         // checks pass and it is the search for the light ring that fails; the text in brackets is
         // the solver's own.
         p->use_tidal = TIDES_QUORVELIN3;
         p->use_lambda234_fits = Lambda234_fits_YAGI13;
         p->LambdaAl2 = p->LambdaBl2 = 1e6;
       },
       "LambdaAl2 = 1e+06, LambdaBl2 = 1e+06 (q = 1) give kappaT2 = 187500, for which the model has no tidal light "
       "ring (root is not bracketed.)"},
      // Output flags (their sum decides whether anything is written).
      {[](EOBParameters *p) { p->output_dynamics = -1; }, "output_dynamics must be 0 (off) or 1 (on), got -1"},
      {[](EOBParameters *p) { p->output_hpc = 2147483647; }, "output_hpc must be 0 (off) or 1 (on), got 2147483647"},
      {[](EOBParameters *p) { p->output_ringdown = 2; }, "output_ringdown must be 0 (off) or 1 (on)"},
      {[](EOBParameters *p) { p->ecc = 1.; }, "ecc must be finite and in [0, 1), got 1"},
      {[](EOBParameters *p) { p->ecc = -0.1; }, "ecc must be finite and in [0, 1)"},
      {[](EOBParameters *p) {
         p->ecc = 0.1;
         p->r_hyp = 10.;
       },
       "ecc and r_hyp cannot both be nonzero"},
      {[](EOBParameters *p) { p->r_hyp = NaN; }, "r_hyp must be finite and >= 0 (0: no hyperbolic encounter), got nan"},
      {[](EOBParameters *p) { p->r_hyp = -5.; }, "r_hyp must be finite and >= 0"},
      {[](EOBParameters *p) { p->r_hyp = 10.; },
       "H_hyp must be finite and > 0 for a hyperbolic encounter (r_hyp = 10), got 0"},
      {[](EOBParameters *p) {
         // r_hyp and H_hyp are given valid values so that the derivation gets as far as j_hyp.
         // Otherwise it would stop at H_hyp, whose default of 0 is refused for an encounter.
         p->r_hyp = 10.;
         p->H_hyp = 1.01;
         p->j_hyp = Inf;
       },
       "j_hyp must be finite for a hyperbolic encounter (r_hyp = 10), got inf"},
      {[](EOBParameters *p) {
         // The sign of j_hyp marks the encounter as retrograde. It is the combination with a
         // frequency domain that is refused, and the message names both settings.
         p->r_hyp = 100.;
         p->H_hyp = 1.01;
         p->j_hyp = -3.8;
         p->domain = DOMAIN_FD_22;
       },
       "j_hyp = -3.8 (a retrograde encounter) runs in the time domain only (domain = 0), got domain = 1"},
      {[](EOBParameters *p) {
         p->r_hyp = 2e4;
         p->H_hyp = 1.01;
       },
       "r_hyp = 20000 M is beyond 10000 M, the widest orbit the model starts from"},
      {[](EOBParameters *p) {
         // The size field is changed along with the vector; if it were not, the mismatch of the
         // two could be reported in place of the index that is out of range.
         p->use_mode_lm = {0, 35};
         p->use_mode_lm_size = 2;
       },
       "use_mode_lm must hold distinct multipole indices in 0..34 (or the single entry -1 for all modes), got 35"},
      {[](EOBParameters *p) {
         p->use_mode_lm = {1, 1};
         p->use_mode_lm_size = 2;
       },
       "use_mode_lm must hold distinct multipole indices in 0..34, got 1 twice"},
      {[](EOBParameters *p) {
         // -1 stands for all modes and is allowed as the single entry of a list, not next to other
         // indices.
         p->output_lm = {-1, 1};
         p->output_lm_size = 2;
       },
       "output_lm must hold distinct multipole indices"},
      {[](EOBParameters *p) { p->use_mode_lm_size = 3; }, "use_mode_lm_size must equal the length of use_mode_lm"},
      {[](EOBParameters *p) { p->use_tidal = TIDES_NOPT; },
       "use_tidal (\"tides\" in parameter files) must be one of 0..4, got 5"},
      {[](EOBParameters *p) { p->use_tidal_gravitomagnetic = -1; },
       "use_tidal_gravitomagnetic (\"tides_gravitomagnetic\""},
      {[](EOBParameters *p) { p->use_lambda234_fits = 3; }, "use_lambda234_fits must be one of 0..2, got 3"},
      {[](EOBParameters *p) { p->ecc_freq = 3; }, "ecc_freq must be one of 0..2, got 3"},
      {[](EOBParameters *p) { p->ecc_ics = 2; }, "ecc_ics must be one of 0..1, got 2"},
      {[](EOBParameters *p) { p->ode_timestep = 3; }, "ode_timestep must be one of 0..2, got 3"},
      {[](EOBParameters *p) { p->nqc = 3; }, "nqc must be one of 0..2, got 3"},
      {[](EOBParameters *p) { p->nqc_coefs_flx = 4; }, "nqc_coefs_flx must be one of 0..3, got 4"},
      {[](EOBParameters *p) { p->nqc_coefs_hlm = -1; }, "nqc_coefs_hlm must be one of 0..4, got -1"},
      {[](EOBParameters *p) { p->domain = 3; }, "domain must be one of 0..2, got 3"},
      {[](EOBParameters *p) { p->use_flm = USEFLM_SSNNLO; }, "unknown option for use_flm"},
      {[](EOBParameters *p) { p->use_flm = USEFLM_NOPT; }, "unknown option for use_flm"},
      {[](EOBParameters *p) { p->centrifugal_radius = CENTRAD_NOPT; }, "unknown option for centrifugal_radius"},
      {[&](EOBParameters *p) { p->output_dir = long_name; },
       "output_dir must be at most 1023 characters long, got 1024"},
      {[&](EOBParameters *p) { p->nqc_coefs_hlm_file = long_name; }, "nqc_coefs_hlm_file must be at most 1023"},
  };
  for (const auto &[edit, expected] : cases) {
    SCOPED_TRACE(expected);
    // A fresh record for each row keeps the edits apart, so the message found belongs to this
    // row's edit and to no earlier one.
    use_defaults(DEFAULT_PARS_BBH);
    edit(p);
    const std::string message = derive();
    EXPECT_NE(message.find(expected), std::string::npos) << message;
  }

  // The edges that are allowed.
  const std::vector<Edit> valid = {
      [](EOBParameters *p) { p->LambdaAl2 = p->LambdaBl2 = 1.; },
      [](EOBParameters *p) { p->chi1 = p->chi2 = -1.; },
      [](EOBParameters *p) {
        // The size field of use_mode_lm is already 1 by default and fits the new list, whereas the
        // emptied output_lm needs its size set to 0.
        p->use_mode_lm = {-1};
        p->output_lm = {};
        p->output_lm_size = 0;
      },
      [](EOBParameters *p) {
        // Indices need not be sorted. 34 is the highest one allowed and 0 the lowest.
        p->use_mode_lm = {34, 0, 1};
        p->use_mode_lm_size = 3;
      },
      [](EOBParameters *p) { p->srate = 0.; },          // geometric units derive it
      [](EOBParameters *p) { p->srate_interp = -1.; },  // unused: the time domain without the uniform grid
      [](EOBParameters *p) {
        // The value is refused in the other table, where the post-adiabatic start is on. Switching
        // the start off takes the field out of use, and its check with it.
        p->postadiabatic_dynamics_rmin = -1.;
        p->postadiabatic_dynamics = 0;
      },                                              // unused
      [](EOBParameters *p) { p->pGSF_tidal = NaN; },  // unused without tides
      [](EOBParameters *p) {
        // The three upper limits are themselves allowed; all are set at once because they do not
        // depend on each other.
        p->postadiabatic_dynamics_N = 32;
        p->size = 4000000;
        p->ringdown_extend_array = 1000000;
      },
      [](EOBParameters *p) { p->initial_frequency = 3.2e-7; },  // r0 just inside 1e4 M
      [](EOBParameters *p) {  // a hyperbolic encounter starts at r_hyp: initial_frequency plays no part
        p->r_hyp = 1000.;
        p->H_hyp = 1.01;
        p->j_hyp = 4.15;
        p->initial_frequency = 1e-300;
        p->interp_uniform_grid = 1;
        p->dt_interp = 1e-5;  // its length, and with it the grid's, is known only from the run
      },
      [](EOBParameters *p) {  // a binary neutron star from 10 Hz on the uniform grid at 16384 Hz
        // At 16384 Hz the limit of 33554432 samples corresponds to 2048 s, so the estimated length
        // of this long inspiral must stay below that for the row to pass.
        p->use_geometric_units = 0;
        p->M = 2.8;
        p->initial_frequency = 10.;
        p->interp_uniform_grid = 1;
        p->srate_interp = 16384.;
      },
      [](EOBParameters *p) {  // its frequency-domain counterpart at df = 1e-4 Hz
        // With the default srate_interp of 4096 the grid has (2048 - 10) / 1e-4 = 2.04e7 samples,
        // below the limit of 33554432.
        p->use_geometric_units = 0;
        p->M = 2.8;
        p->initial_frequency = 10.;
        p->domain = DOMAIN_FD_22;
        p->df = 1e-4;
      },
      [](EOBParameters *p) {
        p->use_geometric_units = 0;
        p->initial_frequency = 20.;
        p->dt = 0.;  // physical units derive it
      },
  };
  for (const Edit &edit : valid) {
    use_defaults(DEFAULT_PARS_BBH);
    edit(p);
    EXPECT_EQ(derive(), "");
  }
}

// Warnings reach a WarningCollector of the thread when there is one (the
// Python binding's), standard error otherwise.
TEST_F(Derived, StartAboveThe14MOrbitIsClampedWithAWarning) {
  // The 14 M orbit has the frequency 14^(-3/2) / pi = 0.00607656 in geometric units; at 50 solar
  // masses, dividing by 50 * Tsun gives 24.6739 Hz. A start above it is moved there with a
  // warning, one below it passes in silence. An eccentric run may start above it without a
  // warning.
  struct Case {
    bool physical;
    // The sign is a marker of this table and not a frequency: a negative value asks for an
    // eccentric run, and its absolute value is the frequency used.
    double f0;
    const char *warning;  // "" for none
  };
  const Case cases[] = {
      {false, 0.01,
       "initial_frequency = 0.01 is above 0.00607656, the frequency of the 14 M orbit, from which the run "
       "starts instead"},
      {true, 100., "initial_frequency = 100 Hz is above 24.6739 Hz, the frequency of the 14 M orbit"},
      {false, 0.006, ""},
      {false, -0.01, ""},  // an eccentric run (ecc = 0.1) starts where its data put it
      {true, 20., ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.f0);
    use_defaults(DEFAULT_PARS_BBH);
    if (c.physical) {
      p->use_geometric_units = 0;
      p->M = 50.;
    }
    p->initial_frequency = std::fabs(c.f0);
    if (c.f0 < 0.) p->ecc = 0.1;
    // The collector has to exist before the derivation runs, and it ends with this round of the
    // loop. That is why the part after the loop, which has none, sees its warning on standard
    // error.
    WarningCollector collected;
    testing::internal::CaptureStderr();
    ASSERT_EQ(derive(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> w = collected.take();
    if (*c.warning) {
      // ASSERT leaves the test at this point when the count is wrong, so that w[0] is not read
      // from an empty list. The table quotes the beginning of the warning, hence the test for a
      // prefix.
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].rfind(c.warning, 0), 0u) << w[0];
    } else {
      EXPECT_TRUE(w.empty());
    }
  }
  // Without a collector: one line on standard error.
  use_defaults(DEFAULT_PARS_BBH);
  p->initial_frequency = 0.01;
  testing::internal::CaptureStderr();
  ASSERT_EQ(derive(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: initial_frequency = 0.01 is above 0.00607656, the frequency of the 14 M orbit, from which the "
            "run starts instead\n");
}

// The identity must be the same for the same inputs, must ignore state that is no input, and must
// change with each input edited below. run_id is compared with a hash taken before the derivation.
TEST_F(Derived, RunIdentityIsTheHashOfTheInputs) {
  const unsigned long long base = EOBParameters_hash(p);
  EXPECT_EQ(EOBParameters_hash(p), base);
  p->firstcall[0] = 1;  // front-end state, not an input
  EXPECT_EQ(EOBParameters_hash(p), base);
  ASSERT_EQ(derive(), "");
  EXPECT_EQ(p->run_id, base);  // taken as the derivation starts

  // The edits cover several kinds of field: a number, a list, a string and options. nextafter
  // gives the smallest double above 1, so even a change in the last bit of q has to alter the
  // hash.
  const std::vector<std::function<void(EOBParameters *)>> edits = {
      [](EOBParameters *p) { p->q = std::nextafter(1., 2.); }, [](EOBParameters *p) { p->use_mode_lm = {1, 0}; },
      [](EOBParameters *p) { p->output_dir = "./data2"; },     [](EOBParameters *p) { p->use_flm = USEFLM_SSNLO; },
      [](EOBParameters *p) { p->domain = DOMAIN_FD_22; },      [](EOBParameters *p) { p->df = 0.5; },
  };
  std::vector<unsigned long long> seen = {base};
  for (const auto &edit : edits) {
    use_defaults(DEFAULT_PARS_BBH);
    edit(p);
    const unsigned long long h = EOBParameters_hash(p);
    // Each new hash is compared with the base and with all earlier ones, not just with the base:
    // seven values that must differ pairwise.
    for (unsigned long long other : seen) EXPECT_NE(h, other);
    seen.push_back(h);
  }
}

// The option name is known to the tables, so the file reads without complaint and the value
// reaches the record. The refusal comes from the derivation, which means that a caller has to run
// it before relying on the option.
TEST_F(Derived, SSNNLOFromAFileIsRefused) {
  TempDir dir;
  const std::string file = dir.write("run.par", "use_flm = \"SSNNLO\";");
  // This fixture does not open the database itself, so the test does. It has to fill it before the
  // merge, and it can close it again once the values are back in the record.
  par_db_init();
  par_db_from_EOBPar(p);
  par_file_parse_merge(file.c_str());
  EOBParameters_set_from_db(p);
  par_db_free();
  EXPECT_EQ(p->use_flm, USEFLM_SSNNLO);
  EXPECT_EQ(derive(), "unknown option for use_flm");
}

// The model variants are selected through global function pointers, which the derivation sets from
// the options. The rows run one after the other on the same globals, so a pointer that was not set
// anew would still hold the function of the previous row. SSLO and SSNLO differ in the spin part
// of the amplitude alone.
TEST_F(Derived, SlotWiring) {
  struct Flm {
    int use_flm;
    eob_wav_hlmNewt_fn newt;
    eob_wav_flm_fn flm;
    eob_wav_flm_s_fn flm_s;
    eob_wav_deltalm_fn deltalm;
    eob_wav_hlmNQC_find_a1a2a3_mrg_fn nqc;
    eob_wav_ringdown_fn ringdown;
  };
  const Flm flms[] = {
      {USEFLM_HM, eob_wav_hlmNewt_HM, eob_wav_flm_HM, eob_wav_flm_s_HM, eob_wav_deltalm_HM,
       eob_wav_hlmNQC_find_a1a2a3_mrg_HM, eob_wav_ringdown_HM},
      {USEFLM_SSLO, eob_wav_hlmNewt_v1, eob_wav_flm_v1, eob_wav_flm_s_SSLO, eob_wav_deltalm_v1,
       eob_wav_hlmNQC_find_a1a2a3_mrg_22, eob_wav_ringdown_v1},
      {USEFLM_SSNLO, eob_wav_hlmNewt_v1, eob_wav_flm_v1, eob_wav_flm_s_SSNLO, eob_wav_deltalm_v1,
       eob_wav_hlmNQC_find_a1a2a3_mrg_22, eob_wav_ringdown_v1},
  };
  for (const Flm &c : flms) {
    SCOPED_TRACE(c.use_flm);
    use_defaults(DEFAULT_PARS_BBH);
    p->use_flm = c.use_flm;
    ASSERT_EQ(derive(), "");
    EXPECT_EQ(eob_wav_hlmNewt, c.newt);
    EXPECT_EQ(eob_wav_flm, c.flm);
    EXPECT_EQ(eob_wav_flm_s, c.flm_s);
    EXPECT_EQ(eob_wav_deltalm, c.deltalm);
    EXPECT_EQ(eob_wav_hlmNQC_find_a1a2a3_mrg, c.nqc);
    EXPECT_EQ(eob_wav_ringdown, c.ringdown);
    // With ecc and r_hyp both 0 the orbit counts as circular, whichever multipole option is
    // chosen.
    EXPECT_EQ(eob_wav_hlm, eob_wav_hlm_circ);
  }

  const std::pair<int, eob_dyn_s_get_rc_fn> rcs[] = {
      {CENTRAD_LO, eob_dyn_s_get_rc_LO},         {CENTRAD_NLO, eob_dyn_s_get_rc_NLO},
      {CENTRAD_NNLO, eob_dyn_s_get_rc_NNLO},     {CENTRAD_NNLOS4, eob_dyn_s_get_rc_NNLO_S4},
      {CENTRAD_NOSPIN, eob_dyn_s_get_rc_NOSPIN}, {CENTRAD_NOTIDES, eob_dyn_s_get_rc_NOTIDES},
  };
  for (const auto &[option, rc] : rcs) {
    use_defaults(DEFAULT_PARS_BBH);
    p->centrifugal_radius = option;
    ASSERT_EQ(derive(), "");
    EXPECT_EQ(eob_dyn_s_get_rc, rc) << option;
  }
}

TEST_F(Derived, GslErrorsReturnInsteadOfAborting) {
  // GSL's default error handler aborts the process. The derivation has to put that handler out of
  // action, which is why it runs first; the logarithm of a negative number must then come back as
  // an error code that the caller can check.
  ASSERT_EQ(derive(), "");
  gsl_sf_result r;
  EXPECT_EQ(gsl_sf_log_e(-1.0, &r), GSL_EDOM);
}

// This entry point takes its values from the open database and stores the results in the record
// behind EOBPars. The record called defaults serves to fill the database and is not the one
// derived.
TEST_F(Derived, LegacyEntryReadsTheOpenDatabase) {
  TempDir dir;
  const std::string file = dir.write("run.par", "q = 2.0;");
  EOBParameters *defaults = nullptr;
  EOBParameters_alloc(&defaults);
  Owned<EOBParameters> own(defaults);
  EOBParameters_defaults(DEFAULT_PARS_BBH, defaults);
  par_db_init();
  par_db_from_EOBPar(defaults);
  par_file_parse_merge(file.c_str());
  // The database must stay open until this call is done. p still had its own q = 1, which would
  // give nu = 1/4, so the 2/9 checked below can have come from the file alone.
  eob_set_params_old(nullptr, 0);
  par_db_free();
  EXPECT_DOUBLE_EQ(p->nu, 2. / 9.);
  EXPECT_EQ(eob_wav_hlm, eob_wav_hlm_circ);
}

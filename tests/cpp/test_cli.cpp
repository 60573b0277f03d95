// The command-line program: exit codes, messages and the saved parameters.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelinS.h"

namespace fs = std::filesystem;

namespace {

// Built by run() once the process has ended: out and err are the complete texts of the two
// redirected streams, so tests can compare them whole or search them. A code of -1 is not an exit
// code of the program but stands for a shell that did not exit normally.
struct ProgramResult {
  int code;
  std::string out, err;
};

// A file that cannot be opened yields an empty string, the same as an empty file. Tests that must
// tell the two apart need their own check, as the params.txt test does with
// ASSERT_FALSE(txt.empty()).
std::string slurp(const fs::path &p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test works inside its own dir_: par() writes run.par there, and run() makes it the working
// directory, so relative output paths such as data/ land there too and TearDown removes everything
// together. Repeated par() and run() calls in one test reuse the same file names, so results must
// be read before the next call.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory per test and process: suites of two checkouts may run at once.
    std::string tmpl = (fs::temp_directory_path() /
                        ("qv_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                         "_XXXXXX"))
                           .string();
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // buffer. Only afterwards does tmpl hold the real directory name, so dir_ must be assigned
    // after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a parameter file whose output directory lies inside the test's own directory.
  fs::path par(const std::string &body, bool with_output_dir = true) {
    // The name is fixed, so a second call in the same test replaces the first file. A body that
    // sets output_dir itself must pass with_output_dir = false, or the key would be written twice.
    const fs::path p = dir_ / "run.par";
    // The stream is destroyed when par() returns, which flushes and closes the file before the
    // caller starts the program on it.
    std::ofstream f(p);
    if (with_output_dir) f << "output_dir = \"" << (dir_ / "out").string() << "\";\n";
    f << body;
    return p;
  }

  ProgramResult run(const std::string &args) {
    // The paths are wrapped in single quotes so that spaces in them survive the shell, but args
    // goes in as it is. A caller whose argument needs quoting adds the quotes itself, as the
    // usage-error test does for its options.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + QV_PROGRAM + "' " + args + " >'" +
                            (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    // std::system returns only after the shell has finished, so the two stream files are complete
    // when they are read below.
    const int status = std::system(cmd.c_str());
    // The status describes the shell. If the program itself is killed by a signal, a shell usually
    // reports that as an ordinary exit with 128 plus the signal number, so a crash tends to show
    // up as a code such as 139 rather than as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
  }

  fs::path dir_;
};

// The parameter file as a front door: every row is an input and the error
// (exit code 1, "Error: ..." with the source location) or the warning (exit
// code 0, "Warning: ...") it must give, on standard error.
TEST_F(Cli, EveryBadInputGivesItsErrorOrWarning) {
  // A run without the NQC determination and without output files, for the rows that run.
  const std::string quick =
      "use_flm = \"SSNLO\"; nqc = \"manual\"; nqc_coefs_flx = \"nrfit_spin202002\";"
      "nqc_coefs_hlm = \"nrfit_spin202002\"; postadiabatic_dynamics = \"no\"; output_hpc = 0;\n";
  // Frequencies in these rows are in Hz. The expected messages derive their bound from this text:
  // 2 * 20.0 gives the 40 Hz that srate and srate_interp must exceed, so changing
  // initial_frequency here means changing those rows.
  const std::string physical = "use_geometric_units = 0; M = 50.0; initial_frequency = 20.0;\n";
  // Sets no Lambda values, so each row adds its own. In the row with both at 1e6 and q = 1 the
  // message quotes kappaT2 = 187500, which is 3/16 of 1e6.
  const std::string bns = "tides = \"QUORVELIN3\"; use_lambda234_fits = 1; use_flm = \"SSNLO\";\n";
  // With this j_hyp the expected run is 5352 M long. The row that starts from the same r_hyp and
  // H_hyp with j_hyp = 5.0 expects the opposite outcome, an orbit that gets no plunge before
  // ode_tmax.
  const std::string capture = "r_hyp = 1000.0; H_hyp = 1.01; j_hyp = 4.15;\n";
  // message is searched for as a substring of the error stream, so a row may quote just the part
  // that matters and leave out the source location or numbers that follow.
  struct Case {
    std::string body;
    int code;
    std::string message;
    bool after_mkdir = false;  // refused once the output directory is made (which then holds no file)
  };
  // The numbers in the messages can be recomputed. A grid over 5352 M at 1e-5 has 5.352e8 samples,
  // and 5352 / 33554432 gives the suggested 0.0001595. For q = 1, nu is 0.25 and sqrt(1 - 0.5) is
  // 0.707107. The integer rows use 4294967297, which is 2^32 + 1 and would pass as 1 if cut to 32
  // bits, and 1099511627776, which is 2^40 and would become 0.
  const std::vector<Case> cases = {
      // types and keys
      {"M = 20;\n", 1, "Error: unknown parameter/wrong type for M"},
      {"use_spins = true;\n", 1, "Error: unknown parameter/wrong type for use_spins"},
      {"not_a_key = 1.0;\n", 1, "Error: unknown parameter/wrong type for not_a_key"},
      {"q = ;\n", 1, "Error: Problem reading file."},
      {"use_flm = \"SSNNLO\";\n", 1, "Error: unknown option for use_flm"},
      {"tides = \"QUORVELIN3\";\nuse_flm = \"SSNLO\";\n", 1, "Error: kappaT2 must be >0", true},
      {"use_mode_lm = [1.0];\n", 1, "Error: unknown parameter/wrong type for use_mode_lm"},
      {"use_mode_lm = (0, 1);\n", 1, "Error: unkown parameter type. use_mode_lm is a list ( ... )"},
      {"g = { M = 1.0; };\n", 1, "Error: unkown parameter type. g is a group { ... }"},
      // sizes computed from input: the key, the size, the limit, a value that fits
      {"interp_uniform_grid = 1; dt_interp = 1e-5;\n", 1,
       "Error: dt_interp = 1e-05: the uniform grid over the run (up to about 1.41e+04 M) has 1.408e+09 samples, more "
       "than the limit of 33554432; use dt_interp >= 0.0004196"},
      {physical + "interp_uniform_grid = 1; srate_interp = 1e8;\n", 1,
       "Error: srate_interp = 1e+08: the uniform grid over the run"},
      {"ode_timestep = \"uniform\"; dt = 1e-6;\n", 1, "Error: dt = 1e-06: the uniform integration"},
      {"dt_merger_interp = 1e-9;\n", 1, "Error: dt_merger_interp = 1e-09: the merger window of 20 M has"},
      // hyperbolic encounters that begin inside their plunge: the keys, not a crash
      {"r_hyp = 2.0; H_hyp = 0.5;\n", 1,
       "Error: H_hyp = 0.5 is below sqrt(1 - 2 nu) = 0.707107 for q = 1, the least energy (in M) a binary has; give "
       "the encounter (r_hyp = 2) an H_hyp above it"},
      {"r_hyp = 2.0; H_hyp = 1.1; j_hyp = 2.0; output_hpc = 0;\n", 1,
       "Error: the hyperbolic run (r_hyp = 2, H_hyp = 1.1, j_hyp = 2) starts inside its plunge", true},
      {"r_hyp = 1.5; H_hyp = 1.1; j_hyp = 2.0;\n", 1,
       "Error: r_hyp = 1.5 M lies inside the light ring of the binary, r = 1.812 M for q = 1", true},
      {"use_mode_lm = [1, 3];\ndt_merger_interp = 1e6;\n", 1,
       "Error: dt_merger_interp must be finite and in (0, 5] M (the spacing of the ringdown samples), got 1e+06"},
      {"ringdown_extend_array = 1000000000;\n", 1, "Error: ringdown_extend_array must be in 0..1000000"},
      {capture + "interp_uniform_grid = 1; dt_interp = 1e-5;\n", 1,
       "Error: dt_interp = 1e-05: the uniform grid over the run (5352 M) has 5.352e+08 samples, more than the limit of "
       "33554432; use dt_interp >= 0.0001595",
       true},
      {"postadiabatic_dynamics_N = 2147483647;\n", 1, "Error: postadiabatic_dynamics_N must be in 1..32"},
      // silent results that are now an error or a warning
      {"output_dynamics = -1;\n", 1, "Error: output_dynamics must be 0 (off) or 1 (on), got -1"},
      {physical + "interp_uniform_grid = 1; srate_interp = 1e-9;\n", 1,
       "Error: srate_interp must exceed 2 initial_frequency = 40 Hz"},
      {quick + "initial_frequency = 0.01;\n", 0,
       "Warning: initial_frequency = 0.01 is above 0.00607656, the frequency of the 14 M orbit"},
      {quick + "tides_gravitomagnetic = \"pn\";\n", 0,
       "Warning: tides_gravitomagnetic = \"pn\" is not a valid option; using \"no\""},
      // runs that end before the merger say why, with the keys
      {quick + "ode_tmax = 200.0;\n", 0,
       "before the orbital-frequency peak: it reached ode_tmax = 200 M; the waveform has no merger. The inspiral of "
       "q = 1 from initial_frequency = 0.004 (r0 = 18.5009 M) lasts longer: raise ode_tmax, or initial_frequency"},
      {quick + "ode_stop_at_radius = 5.0;\n", 0,
       "r fell below the stop radius 5 M of ode_stop_radius (\"ode_stop_at_radius\" in parameter files) = 5; the "
       "waveform has no merger"},
      {"output_hpc = 0; q = 1000000.0;\n", 0,
       "Warning: the post-adiabatic inspiral of q = 1e+06 from initial_frequency = 0.004 (r0 = 18.5009 M) ends at t = "
       "1.412e+09 M, after ode_tmax = 2e+08 M: the run stops there, at r = 14.0009 M, with no integration and no "
       "merger; raise ode_tmax above 1.412e+09 M (or initial_frequency)"},
      {"output_hpc = 0; q = 2.0; chi1 = 0.5; H_hyp = 2.0; r_hyp = 14.0;\n", 0,
       "the integrator's step collapsed to 2.88e-08 M (over its last 10000 steps) at p_r* = -5.30827; the equations "
       "of motion are stiff there and the hyperbolic orbit (r_hyp = 14, H_hyp = 2, j_hyp = 0) left the range the "
       "model covers"},
      {"output_hpc = 0; r_hyp = 1000.0; H_hyp = 1.01; j_hyp = 5.0; ode_tmax = 20000.0;\n", 0,
       "Warning: the hyperbolic evolution ended at t = 20000 M, r = 4284.88 M without a plunge: it reached ode_tmax = "
       "20000 M; the waveform has no merger (a scattering encounter has none"},
      // integer conversions
      {"postadiabatic_dynamics_N = 4294967297;\n", 1,
       "Error: postadiabatic_dynamics_N = 4294967297 is outside the integer range -2147483648..2147483647"},
      {"use_mode_lm = [4294967297];\n", 1, "Error: use_mode_lm = 4294967297 is outside the integer range"},
      {"use_mode_lm = [1099511627776];\n", 1, "Error: use_mode_lm = 1099511627776 is outside the integer range"},
      {"size = 5L;\n", 1, "Error: unkown parameter type. size is a 64-bit integer (a literal with the L suffix)"},
      {"ode_stop_at_radius = 1e300;\n", 1,
       "Error: ode_stop_at_radius must be a finite number within the integer range, got 1e+300"},
      {"output_hpc = 2147483647; output_dynamics = 1;\n", 1, "Error: output_hpc must be 0 (off) or 1 (on)"},
      // inputs that made the solvers fail: refused up front, with the key
      {bns + "LambdaAl2 = 1e6; LambdaBl2 = 1e6;\n", 1,
       "Error: LambdaAl2 = 1e+06, LambdaBl2 = 1e+06 (q = 1) give kappaT2 = 187500, for which the model has no tidal "
       "light ring",
       true},
      {bns + "LambdaAl2 = 400.0; LambdaBl2 = 400.0; pGSF_tidal = 30.0;\n", 1,
       "Error: pGSF_tidal must be finite and in [0, 10], got 30"},
      {"use_geometric_units = 0; M = 1e-30; initial_frequency = 20.0;\n", 1,
       "Error: initial_frequency = 20 Hz with M = 1e-30 starts the orbit at r0 = 2.186e+22 M, beyond 10000 M"},
      {"initial_frequency = 1e-300;\n", 1, "Error: initial_frequency = 1e-300 starts the orbit at r0 = 4.662e+199 M"},
      {physical + "srate = 1e-9;\n", 1, "Error: srate must exceed 2 initial_frequency = 40 Hz"},
      {"postadiabatic_dynamics_rmin = -1.0;\n", 1, "Error: postadiabatic_dynamics_rmin must be finite and >= 9 M"},
      {"ode_abstol = 1.0; ode_reltol = 1.0;\n", 1, "Error: ode_abstol must be finite and in (0, 1e-06], got 1"},
      {"ode_abstol = 1e-300; ode_reltol = 1e-300;\n", 1,
       "Error: ode_abstol = 1e-300 and ode_reltol = 1e-300 are both below 1e-16, the precision of a double"},
  };
  // Rows share one test directory and one run.par. The checks are EXPECT, not ASSERT, so a failing
  // row does not hide the ones after it, and the trace prints the body that failed.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    // Earlier rows can leave the output directory behind, for instance those marked after_mkdir.
    // Without this removal the check that a refused input made no directory would fail because of
    // a previous row.
    fs::remove_all(dir_ / "out");
    const auto r = run(par(c.body).string());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "gave: " << r.err;
    if (c.code == 1) {
      // A fatal report ends with its file and line in the form "(file, line N)", so this fragment
      // shows that the error went through that report and was not just printed.
      EXPECT_NE(r.err.find(", line "), std::string::npos) << "no source location in: " << r.err;
      // Refused before anything is made, or at least before any file is written.
      if (!c.after_mkdir) EXPECT_FALSE(fs::exists(dir_ / "out")) << "output directory made for a refused input";
      // The existence check has to come first because fs::is_empty throws for a path that does not
      // exist.
      if (fs::exists(dir_ / "out")) EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "a refused run left a file";
    } else if (c.message.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A run stopped by SIGTERM or SIGINT while it writes an output file leaves no
// temporary file behind: the program's handler removes it, then ends the
// process by the same signal.
TEST_F(Cli, SignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Each signal gets its own directory, so a file left by the first round cannot make the second
    // one fail.
    const fs::path out = dir_ / ("sig" + std::to_string(sig));
    fs::create_directories(out);
    // The writer runs in a child because the signal is meant to end it. The parent stays alive to
    // inspect the wait status and the directory.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Installed after the fork, so only the child gets the handler and the test process keeps
      // its own signal behaviour.
      eob_install_signal_cleanup();
      EOBParameters p{};
      p.output_dir = out.string();
      EOBPars = &p;
      Waveform *w = nullptr;
      // The size gives the signal time to arrive during the write. A row of five numbers takes
      // about 92 bytes, so three million rows come to roughly 276 MB, while the other thread looks
      // for the file about every 100 microseconds.
      Waveform_alloc(&w, 3000000, "waveform");
      for (int i = 0; i < w->size; i++) w->time[i] = i;
      // The signal arrives once the temporary file exists, while the rows are written.
      std::thread killer([&] {
        // 20000 tries with a sleep of at least 100 microseconds each wait two seconds or more
        // before giving up, so a writer that makes no temporary file ends the child with code 3
        // and not in a hang.
        for (int tries = 0; tries < 20000; tries++) {
          // The directory is listed afresh on each try, and the name is matched by prefix because
          // what follows ".tmp." is not fixed here.
          for (const auto &e : fs::directory_iterator(out))
            if (e.path().filename().string().rfind("waveform.txt.tmp.", 0) == 0) {
              // The signal goes to the whole process, not to this thread, so it may interrupt the
              // thread that is writing.
              kill(getpid(), sig);
              return;
            }
          usleep(100);
        }
        _exit(3);  // the file never appeared
      });
      Waveform_output(w);
      // _exit leaves at once, without returning into the test framework's copy in the child,
      // without TearDown deleting the directory the parent still needs, and without destroying the
      // still joinable thread, which would call std::terminate. Codes 3 and 4 tell the two ways of
      // missing the signal apart in the parent's message.
      _exit(4);  // the writer finished before the signal
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Dying by the signal is required. A handler that removed the file and then called exit would
    // give WIFEXITED and fail here, even with the directory empty.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), sig);
    // The message after << is evaluated only when the expectation fails, so the iterator is
    // dereferenced only if the directory has an entry.
    EXPECT_TRUE(fs::is_empty(out)) << "left behind: " << fs::directory_iterator(out)->path();
  }
}

// Every file of a run carries its identity, the hash of its parameters, so
// that files of different runs in one directory can be told apart.
TEST_F(Cli, OutputFilesCarryTheRunIdentity) {
  // Runs the program once for the given q, checks that the four files agree on their identity and
  // returns it. Each call overwrites the files of the previous one in the same output directory.
  auto identities = [&](const std::string &q) {
    const auto r = run(
        par("q = " + q + "; output_dynamics = 1; output_nqc_coefs = 1; use_flm = \"SSNLO\"; "
                         "postadiabatic_dynamics = \"no\";\n")
            .string());
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> ids;
    for (const char *name : {"params.txt", "waveform.txt", "dyn.txt", "nqc_coefs.txt"}) {
      const std::string text = slurp(dir_ / "out" / name);
      const size_t at = text.find("run=");
      EXPECT_NE(at, std::string::npos) << name;
      // Twenty characters are "run=" and the sixteen hexadecimal digits of a 64-bit number.
      ids.push_back(at == std::string::npos ? "" : text.substr(at, 20));
      // The nested searches find the first, second and third newline from the inside out, so the
      // identity has to lie in the first three lines. That covers waveform.txt, which has it at
      // the end of its third line, and dyn.txt, which has it on its second.
      const size_t header_end = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
      EXPECT_LT(at, header_end) << name << ": the identity belongs to the header";
    }
    // Without the length check, four files that all lacked an identity would compare equal as
    // empty strings.
    EXPECT_EQ(ids[0].size(), 20u);
    for (size_t i = 1; i < ids.size(); i++) EXPECT_EQ(ids[0], ids[i]) << i;
    return ids[0];
  };
  const std::string a = identities("1.0"), b = identities("1.5");
  EXPECT_NE(a, b);
  // The third run shows that the identity depends on the parameters and not on the moment or the
  // run before. It also leaves the files of q = 1.0 in the directory, which the copy below relies
  // on.
  EXPECT_EQ(identities("1.0"), a);
  // params.txt still reads back as a parameter file, of the same run.
  fs::copy_file(dir_ / "out" / "params.txt", dir_ / "again.par");
  EXPECT_EQ(run((dir_ / "again.par").string()).code, 0);
  // The first line starts with "# run=", so skipping two characters lands on the identity in the
  // same form that identities() returns.
  EXPECT_EQ(slurp(dir_ / "out" / "params.txt").substr(2, 20), a);
}

TEST_F(Cli, NoArgumentRunsTheBlackHoleDefaultsSilently) {
  const auto r = run("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::ifstream f(dir_ / "data" / "waveform.txt");
  std::string line;
  // Counts the lines that do not begin with '#': the comparison adds 1 for a data row and 0 for a
  // header line.
  int rows = 0;
  while (std::getline(f, line)) rows += line[0] != '#';
  EXPECT_GT(rows, 100);
  // Only a parameter file is saved back.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "params.txt"));
}

// The message is the same one that a file with a syntax error gives in the table above, so both
// cases end in one report with exit code 1.
TEST_F(Cli, MissingFileIsFatal) {
  const auto r = run("no_such_file.par");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: Problem reading file."), std::string::npos) << r.err;
}

TEST_F(Cli, UncreatableOutputDirectoryExitsWith3BeforeComputing) {
  // A path below a regular file cannot be created by anyone, whereas a directory without write
  // permission would still let a privileged user through.
  std::ofstream(dir_ / "plainfile") << "x";
  const std::string bad = (dir_ / "plainfile" / "sub").string();
  const auto r = run(par("output_dir = \"" + bad + "\";\n", false).string());
  // This failure has its own code, 3, apart from the 1 of a refused input. Both streams are
  // compared whole, so an extra line on either one fails the test.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "ERROR(QuorvelinS): error while making directory\n");
  EXPECT_EQ(r.err, "Error: output_dir = \"" + bad + "\" cannot be created or is not a directory\n");
}

TEST_F(Cli, ParamsFileListsEveryKeyInOrderWithOptionStrings) {
  const auto r = run(par("use_flm = \"SSNLO\";\ntides = \"NNLO\"; LambdaAl2 = 400.0; LambdaBl2 = 400.0;\n"
                         "use_lambda234_fits = 1;\n"
                         "postadiabatic_dynamics = \"no\";\n")
                         .string());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string txt = slurp(dir_ / "out" / "params.txt");
  ASSERT_FALSE(txt.empty());
  EXPECT_EQ(txt.rfind("# run=", 0), 0u);
  // Covers values taken from the input as well as ones it does not set, such as nqc = "auto" and
  // ode_timestep = "adaptive". Options must appear as their strings, not as internal numbers, so
  // that the file can be read back.
  const std::vector<std::string> in_order = {"M =",
                                             "q =",
                                             "chi1 =",
                                             "polarisation =",
                                             "use_spins =",
                                             "tides = \"NNLO\"",
                                             "tides_gravitomagnetic = \"no\"",
                                             "use_mode_lm =",
                                             "postadiabatic_dynamics = \"no\"",
                                             "use_flm = \"SSNLO\"",
                                             "nqc = \"auto\"",
                                             "nqc_coefs_hlm = \"compute\"",
                                             "ode_timestep = \"adaptive\"",
                                             "ode_stop_at_radius =",
                                             "BH_final_spin =",
                                             "use_tidal_gravitomagnetic ="};
  size_t pos = 0;
  for (const auto &key : in_order) {
    // Each search starts at the previous match, so a key that exists but stands earlier in the
    // file counts as missing. This is what turns a presence check into a check of the order.
    const size_t at = txt.find(key, pos);
    ASSERT_NE(at, std::string::npos) << key << " missing or out of order in:\n" << txt;
    pos = at;
  }
}

TEST_F(Cli, NoOutputFlagsCreatesNoDirectory) {
  // The body switches output_hpc off and sets no other output key, so no file is due and a
  // directory would be an empty leftover.
  const auto r = run(par("output_hpc = 0;\nuse_flm = \"SSNLO\"; postadiabatic_dynamics = \"no\";\n").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// The NQC coefficients alone are files too: the directory is made for them.
TEST_F(Cli, TheNqcCoefficientsAloneGetTheirDirectory) {
  const auto r = run(par("output_hpc = 0; output_nqc_coefs = 1;\n").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(dir_ / "out" / "nqc_coefs.txt").rfind("# q=", 0), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "params.txt"));
}

// params.txt is written with the files of a run that succeeded: a run that
// fails leaves the previous run's set as it was, not a mixed one.
TEST_F(Cli, AFailedRunLeavesThePreviousRunsFilesAsTheyWere) {
  // The first run provides the reference set. output_dynamics = 1 makes it three files, and the
  // failing runs below write to the same directory because par() gives them the same output_dir.
  const auto ok =
      run(par("q = 1.5; use_flm = \"SSNLO\"; postadiabatic_dynamics = \"no\"; output_dynamics = 1;\n").string());
  ASSERT_EQ(ok.code, 0) << ok.err;
  std::vector<std::string> before;
  for (const char *name : {"params.txt", "waveform.txt", "dyn.txt"}) before.push_back(slurp(dir_ / "out" / name));
  // Confirms that the reference belongs to q = 1.5, so a params.txt rewritten by one of the later
  // runs would differ from it.
  ASSERT_NE(before[0].find("q = 1.5;"), std::string::npos);
  // Refused by the derivation, and inside the run, at its output.
  for (const std::string body : {"q = 2.0; tides = \"QUORVELIN3\"; use_flm = \"SSNLO\";\n",
                                 "r_hyp = 1000.0; H_hyp = 1.01; j_hyp = 4.15; interp_uniform_grid = 1; dt_interp = "
                                 "1e-5; output_dynamics = 1;\n"}) {
    SCOPED_TRACE(body);
    const auto bad = run(par(body).string());
    ASSERT_EQ(bad.code, 1) << bad.err;
    std::vector<std::string> after;
    for (const char *name : {"params.txt", "waveform.txt", "dyn.txt"}) after.push_back(slurp(dir_ / "out" / name));
    EXPECT_EQ(after, before);
    // The comparison above looks only at the three known names. Counting the entries also catches
    // an additional file, such as a temporary one, that a failed run left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 3);
  }
}

TEST_F(Cli, ExampleFilesRunAndWriteTheirFiles) {
  for (const std::string name : {"bbh_nonspinning", "bbh_spinning", "bns", "eccentric", "hyperbolic"}) {
    // The examples are read from the source tree, but the program works in dir_, so their output
    // is expected under data/ and the example's name in the test's own directory.
    const auto r = run(std::string(QV_SOURCE_DIR) + "/examples/" + name + ".par");
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    const fs::path out = dir_ / "data" / name;
    std::ifstream f(out / "waveform.txt");
    std::string line;
    std::vector<std::string> header;
    for (int i = 0; i < 4 && std::getline(f, line); i++) header.push_back(line);
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0].rfind("# q=", 0), 0u);
    EXPECT_EQ(header[3], "# t:0 real:1 imag:2 Ampli:3 Phase:4");
    // t_prev starts far below any real time so that the first row passes the check for increasing
    // times. ph_prev has no such value, which is why the phase check waits for the second row.
    double t, re, im, A, ph, t_prev = -1e300, ph_prev = 0.;
    int rows = 0;
    while (f >> t >> re >> im >> A >> ph) {
      ASSERT_GT(t, t_prev);
      // The columns carry twelve decimals, so the amplitude can be recomputed from them only to
      // rounding, hence the relative 1e-11. The added 1e-300 keeps the tolerance above zero for a
      // row whose amplitude is 0.
      EXPECT_NEAR(A, std::hypot(re, im), 1e-11 * A + 1e-300);
      // The bound lies just above pi. A phase wrapped into one turn would jump by about 6.28
      // somewhere and fail.
      if (rows) EXPECT_LT(std::fabs(ph - ph_prev), 3.2);
      t_prev = t;
      ph_prev = ph;
      rows++;
    }
    // The reading loop also stops at text that is not a number, and then the end of the file has
    // not been reached.
    EXPECT_TRUE(f.eof()) << "a row with other than five numbers";
    EXPECT_GT(rows, 100);
    std::ifstream d(out / "dyn.txt");
    std::getline(d, line);
    EXPECT_EQ(line, "# t:0 r:1 phi:2 Pphi:3 MOmega:4 ddor:5 Prstar:6 MOmega_orb:7 E:8");
  }
}

// The files of a retrograde encounter are those of the prograde one turned
// back (no spins; the observer at azimuth 0): the waveform's h+ and amplitude
// as they were, hx and the continuous phase negated; the dynamics' phase,
// angular momentum and frequencies negated.
TEST_F(Cli, ARetrogradeEncounterWritesTheProgradeFilesTurnedBack) {
  // Skips blank and '#' lines and reads a fixed number of columns from the others. A line with
  // fewer numbers leaves zeros in the remaining places, since the row starts zeroed.
  auto rows = [](const fs::path &p, int columns) {
    std::ifstream f(p);
    std::string line;
    std::vector<std::vector<double>> out;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::vector<double> row(columns);
      for (double &x : row) s >> x;
      out.push_back(row);
    }
    return out;
  };
  // Index 0 is the prograde run and index 1 the retrograde one. Both write to the same directory,
  // so each run's files are read before the next run replaces them.
  std::vector<std::vector<double>> wave[2], dyn[2];
  for (int n = 0; n < 2; n++) {
    const auto r = run(par(std::string("r_hyp = 100.0; H_hyp = 1.01; j_hyp = ") + (n ? "-3.8" : "3.8") +
                           "; coalescence_angle = 1.5707963267948966; output_dynamics = 1;\n")
                           .string());
    ASSERT_EQ(r.code, 0) << r.err;
    wave[n] = rows(dir_ / "out" / "waveform.txt", 5);
    dyn[n] = rows(dir_ / "out" / "dyn.txt", 9);
  }
  ASSERT_GT(wave[0].size(), 100u);
  ASSERT_EQ(wave[1].size(), wave[0].size());
  // Columns 2 and 4, hx and the phase, change sign and the others must match. Equality is exact
  // because both sides come from equally rounded text, and a zero passes either way since -0
  // equals 0.
  for (size_t i = 0; i < wave[0].size(); i++)
    for (int c = 0; c < 5; c++) ASSERT_EQ(wave[1][i][c], (c == 2 || c == 4 ? -1. : 1.) * wave[0][i][c]) << i << c;
  EXPECT_GT(wave[0].back()[4], 100.);  // the phase is continuous: many cycles
  ASSERT_GT(dyn[0].size(), 100u);
  ASSERT_EQ(dyn[1].size(), dyn[0].size());
  // Following the header of dyn.txt, the negated columns are phi (2), Pphi (3), MOmega (4) and
  // MOmega_orb (7). Time, radius, ddor, Prstar and energy must be identical.
  for (size_t i = 0; i < dyn[0].size(); i++)
    for (int c = 0; c < 9; c++)
      ASSERT_EQ(dyn[1][i][c], (c == 2 || c == 3 || c == 4 || c == 7 ? -1. : 1.) * dyn[0][i][c]) << i << c;
}

TEST_F(Cli, HelpAndVersionExitZeroAndOtherOptionsAreUsageErrors) {
  for (const char *opt : {"--help", "-h"}) {
    const auto r = run(opt);
    EXPECT_EQ(r.code, 0) << opt;
    EXPECT_EQ(r.err, "") << opt;
    for (const char *part : {"Usage: QuorvelinS [FILE.par]", "parameter file", "examples/", "Exit codes", "2  usage"})
      EXPECT_NE(r.out.find(part), std::string::npos) << opt << " lacks \"" << part << "\" in:\n" << r.out;
  }
  const auto v = run("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("QuorvelinS ", 0), 0u) << v.out;
  EXPECT_NE(v.out.find('.'), std::string::npos) << v.out;

  // A lone "-" is an unknown option here, not a request to read standard input, and "--help=all"
  // shows that options are matched whole and not by their beginning.
  for (const char *opt : {"--verbose", "-x", "-", "--help=all"}) {
    // The quotes are for the shell started by run(), which receives its arguments unquoted.
    const auto r = run(std::string("'") + opt + "'");
    EXPECT_EQ(r.code, 2) << opt;
    EXPECT_EQ(r.out, "") << opt;
    EXPECT_NE(r.err.find(std::string("unknown option '") + opt + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
  // Nothing was run or written.
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

}  // namespace

// The command-line program: exit codes, messages and the saved parameters.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ProgramResult {
  int code;
  std::string out, err;
};

std::string slurp(const fs::path &p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory per test and process: suites of two checkouts may run at once.
    std::string tmpl = (fs::temp_directory_path() /
                        ("qv_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                         "_XXXXXX"))
                           .string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a parameter file whose output directory lies inside the test's own directory.
  fs::path par(const std::string &body, bool with_output_dir = true) {
    const fs::path p = dir_ / "run.par";
    std::ofstream f(p);
    if (with_output_dir) f << "output_dir = \"" << (dir_ / "out").string() << "\";\n";
    f << body;
    return p;
  }

  ProgramResult run(const std::string &args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + QV_PROGRAM + "' " + args + " >'" +
                            (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
  }

  fs::path dir_;
};

TEST_F(Cli, BadParameterFilesAreFatalWithTheirMessage) {
  struct Case {
    const char *body;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"M = 20;\n", "Error: unknown parameter/wrong type for M"},
      {"use_spins = true;\n", "Error: unknown parameter/wrong type for use_spins"},
      {"not_a_key = 1.0;\n", "Error: unknown parameter/wrong type for not_a_key"},
      {"q = ;\n", "Error: Problem reading file."},
      {"use_flm = \"SSNNLO\";\n", "Error: unknown option for use_flm"},
      {"tides = \"QUORVELIN3\";\nuse_flm = \"SSNLO\";\n", "Error: kappaT2 must be >0"},
      {"use_mode_lm = [1.0];\n", "Error: unknown parameter/wrong type for use_mode_lm"},
  };
  for (const auto &c : cases) {
    const auto r = run(par(c.body).string());
    EXPECT_EQ(r.code, 1) << c.body;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.body << " gave: " << r.err;
    EXPECT_NE(r.err.find(", line "), std::string::npos) << "no source location in: " << r.err;
  }
}

TEST_F(Cli, NoArgumentRunsTheBlackHoleDefaultsSilently) {
  const auto r = run("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::ifstream f(dir_ / "data" / "waveform.txt");
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) rows += line[0] != '#';
  EXPECT_GT(rows, 100);
  // Only a parameter file is saved back.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "params.txt"));
}

TEST_F(Cli, MissingFileIsFatal) {
  const auto r = run("no_such_file.par");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: Problem reading file."), std::string::npos) << r.err;
}

TEST_F(Cli, UncreatableOutputDirectoryExitsWith3BeforeComputing) {
  std::ofstream(dir_ / "plainfile") << "x";
  const auto r = run(par("output_dir = \"" + (dir_ / "plainfile" / "sub").string() + "\";\n", false).string());
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "ERROR(QuorvelinS): error while making directory\n");
}

TEST_F(Cli, ParamsFileListsEveryKeyInOrderWithOptionStrings) {
  // A fatal derived-parameter error stops the run after params.txt is written.
  const auto r = run(par("use_flm = \"SSNNLO\";\ntides = \"NNLO\";\n").string());
  ASSERT_EQ(r.code, 1);
  const std::string txt = slurp(dir_ / "out" / "params.txt");
  ASSERT_FALSE(txt.empty());
  const std::vector<std::string> in_order = {"M =",
                                             "q =",
                                             "chi1 =",
                                             "polarisation =",
                                             "use_spins =",
                                             "tides = \"NNLO\"",
                                             "tides_gravitomagnetic = \"no\"",
                                             "use_mode_lm =",
                                             "postadiabatic_dynamics = \"yes\"",
                                             "use_flm = \"SSNNLO\"",
                                             "nqc = \"auto\"",
                                             "nqc_coefs_hlm = \"compute\"",
                                             "ode_timestep = \"adaptive\"",
                                             "ode_stop_at_radius =",
                                             "BH_final_spin =",
                                             "use_tidal_gravitomagnetic ="};
  size_t pos = 0;
  for (const auto &key : in_order) {
    const size_t at = txt.find(key, pos);
    ASSERT_NE(at, std::string::npos) << key << " missing or out of order in:\n" << txt;
    pos = at;
  }
}

TEST_F(Cli, NoOutputFlagsCreatesNoDirectory) {
  const auto r = run(par("output_hpc = 0;\nuse_flm = \"SSNNLO\";\n").string());
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Cli, ExampleFilesRunAndWriteTheirFiles) {
  for (const std::string name : {"bbh_nonspinning", "bbh_spinning", "bns", "eccentric", "hyperbolic"}) {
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
    double t, re, im, A, ph, t_prev = -1e300, ph_prev = 0.;
    int rows = 0;
    while (f >> t >> re >> im >> A >> ph) {
      ASSERT_GT(t, t_prev);
      EXPECT_NEAR(A, std::hypot(re, im), 1e-11 * A + 1e-300);
      if (rows) EXPECT_LT(std::fabs(ph - ph_prev), 3.2);
      t_prev = t;
      ph_prev = ph;
      rows++;
    }
    EXPECT_TRUE(f.eof()) << "a row with other than five numbers";
    EXPECT_GT(rows, 100);
    std::ifstream d(out / "dyn.txt");
    std::getline(d, line);
    EXPECT_EQ(line, "# t:0 r:1 phi:2 Pphi:3 MOmega:4 ddor:5 Prstar:6 MOmega_orb:7 E:8");
  }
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

  for (const char *opt : {"--verbose", "-x", "-", "--help=all"}) {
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

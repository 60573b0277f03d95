// libFuzzer target: a parameter file through the reader and the set-up, as
// the program takes it (database from the defaults, the file merged, the
// record read back, validated and derived). Every input must end in a result
// or a FatalError; the sanitizers report anything else.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "QuorvelinS.h"

namespace {
std::string par_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/qv_fuzz_XXXXXX.par";
  const int fd = mkstemps(tmpl, 4);
  if (fd < 0) return 1;
  close(fd);
  par_path = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // libconfig reads files only; includes would read other files (/dev/zero
  // without end), which is not what this target tests.
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (text.find("@include") != std::string_view::npos) return 0;
  FILE *f = std::fopen(par_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  WarningCollector quiet;  // the warnings are results here, not output
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  Owned<EOBParameters> record(p);
  EOBParameters_defaults(DEFAULT_PARS_BBH, p);
  EOBPars = p;
  try {
    par_db_init();
    par_db_from_EOBPar(p);
    par_file_parse_merge(par_path.c_str());
    EOBParameters_set_from_db(p);
    EOBParameters_validate(p);
    for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
    eob_set_params(DEFAULT_PARS_BBH, 1);
  } catch (const FatalError &) {
  }
  par_db_free();
  EOBPars = nullptr;
  return 0;
}

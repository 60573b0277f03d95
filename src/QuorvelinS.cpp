// Run driver EOBRun and the command-line program.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes, Dynamics **dynf,
           int default_choice, int firstcall) {
  errorexit(__FILE__, __LINE__, "EOBRun is not available yet");
}

#ifdef QUORVELINS_WITH_MAIN
int main(int argc, char **argv) {
  try {
    Waveform *hpc = nullptr;
    WaveformFD *hfpc = nullptr;
    Waveform_lm *hmodes = nullptr;
    WaveformFD_lm *hfmodes = nullptr;
    Dynamics *dynf = nullptr;
    return EOBRun(&hpc, &hfpc, &hmodes, &hfmodes, &dynf, 0, 1);
  } catch (const FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.report().c_str(), stderr);
    return 1;
  }
}
#endif

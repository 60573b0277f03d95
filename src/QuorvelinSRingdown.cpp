// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_wav_ringdown_template(double x, double a1, double a2, double a3, double a4, double b1, double b2, double b3, double b4, double sigmar, double sigmai, double *psi) { errorexit(__FILE__, __LINE__, "eob_wav_ringdown_template is not available yet"); }
void eob_wav_ringdown_v1(Dynamics *dyn, Waveform_lm *hlm) { errorexit(__FILE__, __LINE__, "eob_wav_ringdown_v1 is not available yet"); }
void eob_wav_ringdown_HM(Dynamics *dyn, Waveform_lm *hlm) { errorexit(__FILE__, __LINE__, "eob_wav_ringdown_HM is not available yet"); }

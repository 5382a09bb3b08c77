#pragma once
// Everything the analysis stage needs from the DSP library.

#include "dsp/chroma.h"
#include "dsp/frames.h"
#include "dsp/levels.h"
#include "dsp/tempo.h"

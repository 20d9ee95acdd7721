#pragma once
// Kept for bench/loop, which includes the builder by this name.
#include "support/smf.h"
#include "support/sound_font.h"

// Compiled on its own with only include/ on the path: the public header needs
// nothing before it.
#include "korvane.h"

extern IKorvane* (*const kCreate)() = &CreateKorvane;  // extern: used, as far as any compiler can tell

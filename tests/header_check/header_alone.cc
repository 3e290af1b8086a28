// Compiled on its own with only include/ on the path: the public header needs
// nothing before it.
#include "korvane.h"

IKorvane* (*const kCreate)() = &CreateKorvane;

// The test program replaces the global operator new and delete to count live
// allocations, so a test can show that objects were freed.
#pragma once

long LiveAllocations();

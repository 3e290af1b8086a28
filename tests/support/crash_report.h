// A test program that crashes ends at once, saying where: an unhandled
// exception on any thread writes its code and address to standard error and
// ends the process with the exception's code as its exit code. Without it
// Wine starts its debugger, which under a display waits in a crash dialog
// until CTest's time-out, and, in a process that has used std::thread, ends
// it with exit code 0, as if it had passed.
#pragma once

void EndTheProcessOnACrash();

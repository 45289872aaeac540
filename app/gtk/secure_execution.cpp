// Refuses secure-execution mode: GTK, libcurl and the C library still read the user's
// environment there, so rights given to the binary would be the user's to steer.
#include "app/gtk/secure_execution.h"

#include <sys/auxv.h>

#include <cstdio>

bool RefuseSecureExecution() {
    if (getauxval(AT_SECURE) == 0)
        return false;
    std::fputs(
        "tockmere: refusing to run with file capabilities, setuid or setgid, which would hand the "
        "clock to this user's environment; remove them, and add the user to the group tockmere "
        "instead: the clock is then set through the system's time service\n",
        stderr);
    return true;
}

// The Linux program's refusal to run with rights its user does not have.
#pragma once

// True when the process runs in secure-execution mode (file capabilities, setuid or setgid);
// then one line on stderr has said why the program stops and what to do instead.
bool RefuseSecureExecution();

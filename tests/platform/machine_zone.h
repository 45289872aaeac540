// The machine's zone as a test chooses it: /etc/localtime rebound inside a mount namespace of
// the test program's own, with a hostile TZ in the environment that must play no part.
#pragma once

#include <string>

// The TZ the test program runs with: fourteen hours east of UTC, where no row's zone is.
inline constexpr char kHostileTz[] = "Pacific/Kiritimati";

// Whether main put the program into a mount namespace of its own (needs root; tests that bind
// a zone skip without it).
bool InPrivateMountNamespace();

// Binds /usr/share/zoneinfo/<zone>, or a file given by absolute path, over /etc/localtime for
// this program only. False when that could not be done.
bool UseMachineZone(const std::string& zone);

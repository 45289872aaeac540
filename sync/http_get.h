// The fetch of one resource by an HTTP GET, through the one WinINet session of the process.
#pragma once

#include <cstddef>

#include "sync/text_value.h"
#include "wait/stop_signal.h"

// The most body a fetch keeps. The time page is about 60 bytes; a body that runs past this is
// handed over cut here, as if reading had broken off, so that an endless or hostile answer cannot
// grow a fetch without limit.
inline constexpr std::size_t kLargestBody = 1048576;

// The body of the answer to a GET of `url`, whatever the status; empty when nothing could be read,
// the bytes that arrived when reading broke off, at most kLargestBody bytes. Never throws.
//
// With a stop signal, the fetch looks at it before it opens the session and the connection, right
// before it sends the request and before every read; once it is set, nothing more is sent or read
// and the fetch returns what it has. Nothing else ever ends a call under way: only the calling
// thread touches the fetch's handles, so a call runs to its end under the platform's own
// time-outs.
ByteBuffer HttpGetBody(const TextValue& url, const StopSignal* stop = nullptr);

// Closes the process's session, at the program's end, once no fetch can be under way. A later
// fetch would open a new one.
void CloseHttpSession();

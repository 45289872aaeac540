// A stand-in for SetLocalTime that records every request and never touches the machine's clock.
#pragma once

#include <chrono>
#include <vector>

#include "platform/seam.h"

// Every request made so far, oldest first; a call is recorded as it begins.
std::vector<SYSTEMTIME> RecordedClockRequests();
// Forgets the requests and lets every held call go.
void ClearRecordedClockRequests();
// What the stand-in answers from now on (TRUE at start).
void SetRecordedClockResult(BOOL result);

// Called on the caller's thread as each call begins, before the stand-in records or allocates
// anything; null (as at start) for none.
void SetClockCallObserver(void (*observer)());

// While on, each call, once recorded, stays inside the stand-in until the hold is lifted (or a
// minute has passed, so that a test that forgets cannot hang). Off lets every held call go.
void HoldClockCalls(bool hold);
// Calls inside the stand-in right now, held or on their way out.
int ClockCallsInProgress();
// Until `count` calls are held at once (true) or `limit` has passed (false).
bool AwaitHeldClockCalls(int count, std::chrono::milliseconds limit);

// The start/stop control behind 按钮1: owns the synchronisation thread.
#pragma once

#include "platform/seam.h"
#include "sync/sync_loop.h"
#include "sync/text_value.h"

// What the program's entry hands the control: the window's two operations and the address that
// every synchronisation thread fetches.
struct StartStopWiring {
    IntervalTextReader read_interval_text = nullptr;          // 编辑框1's text, from any thread
    void (*set_caption)(const TextValue& caption) = nullptr;  // 按钮1's caption, GUI thread only
    TextValue service_url;
};

// The running synchronisation thread, or null while synchronisation is off. GUI thread only.
extern HANDLE WorkerThreadHandle;

// Called on the GUI thread for every click of 按钮1 (mouse, or Space while it has the focus), with
// the same wiring every time.
void OnStartStopClicked(const StartStopWiring& wiring);

// Ends the synchronisation thread `handle` at once, without waiting for it to be gone.
void StopWorker(HANDLE handle);

// The synchronisation thread's start routine.
DWORD WINAPI SyncWorkerEntry(LPVOID parameter);

// At the program's end: stops a running synchronisation and gives every stopped thread one
// bounded grace to be gone. True when all have ended; false when one is still inside a fetch, in
// which case the HTTP session and whatever else it may use must be left as they are. The caption
// is not touched. No clock call can follow it either way.
bool EndSyncAtExit();

// The start/stop control behind 按钮1: owns the synchronisation thread.
#pragma once

#include "platform/seam.h"
#include "sync/text_value.h"

// The running synchronisation thread, or null while synchronisation is off. GUI thread only.
extern HANDLE WorkerThreadHandle;

// Called on the GUI thread for every click of 按钮1 (mouse, or Space while it has the focus).
void OnStartStopClicked();

// Ends the synchronisation thread `handle` at once, without waiting for it to be gone.
void StopWorker(HANDLE handle);

// The synchronisation thread's start routine.
DWORD WINAPI SyncWorkerEntry(LPVOID parameter);

// At the program's end: stops a running synchronisation and gives every stopped thread one
// bounded grace to be gone. True when all have ended; false when one is still inside a fetch, in
// which case the HTTP session and whatever else it may use must be left as they are. The caption
// is not touched. No clock call can follow it either way.
bool EndSyncAtExit();

// Provided by the window: sets the caption of 按钮1 (code page 936), on the GUI thread only.
void SetStartStopCaption(const TextValue& caption);

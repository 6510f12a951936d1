#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to stop: the handler only counts the signal, and the session
// loop, the video mux and anything else that waits look at the count and end in order, as they do on
// QUIT. SIGPIPE is ignored, so that a reader that goes away is a failed write, reported like any other.

namespace skyloop {

/// Installs the handlers (without SA_RESTART). Call once, before a session starts.
void InstallStopSignals();
/// The number of stop signals received so far (async-signal-safe counter; 0: none).
int StopSignalCount();
/// The last stop signal received, 0 when none.
int LastStopSignal();
/// "SIGTERM", "SIGINT", "SIGHUP" (or "signal N").
const char* StopSignalName(int signal);

}  // namespace skyloop

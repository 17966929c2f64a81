#pragma once
// Requests to stop from outside the program: Ctrl+C, SIGTERM and SIGHUP on Linux; Ctrl+C, Ctrl+Break,
// closing the console window, logoff and shutdown on Windows. Console programs wait for them
// here instead of through <signal.h>, so that the same code stops cleanly on both systems.
#include <string>

namespace tessaweave::platform {

// Call in main() before any thread starts: from now on those signals/events become stop
// requests instead of ending the process. Calling it again does nothing.
void prepare_stop_requests();

// Blocks until a stop request arrives (or request_stop() is called) and returns what came:
// "SIGINT", "SIGTERM", "SIGHUP", "CTRL_C_EVENT", "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT",
// "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT", or "request_stop". Each request wakes one wait;
// one that came while nobody waited is kept for the next. Any thread.
std::string wait_for_stop_request();

// Wakes wait_for_stop_request() from any thread (tests, a program that ends by itself).
void request_stop();

// Gives the signals/events back to the system's default handling (the process ends at the
// next Ctrl+C), for a program that no longer waits, e.g. while it shuts down.
void end_stop_requests();

}  // namespace tessaweave::platform

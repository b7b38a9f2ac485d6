#include "process.h"

#include "serial_native.h"

#include <timeapi.h>

#include <atomic>

namespace {

SerialPort* portToClose = nullptr;
std::atomic<SignalNote> signalNote{nullptr};
void (*cleanupOnEvent)() = nullptr;

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or closing the console ends the process.
// The system would close the port's handle anyway; closing it here first puts its settings
// back. Returning FALSE lets the default handler end the process.
BOOL WINAPI closeOnControlEvent(DWORD) {
  if (portToClose != nullptr)
    portToClose->close();
  if (const SignalNote note = signalNote.load()) {
    char text[256];
    const DWORD length = static_cast<DWORD>(note(text, sizeof text));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
  }
  if (cleanupOnEvent != nullptr)
    cleanupOnEvent();
  return FALSE;
}

// Added once: the handler list would call it twice.
void installHandler() {
  static bool installed = false;
  if (!installed)
    SetConsoleCtrlHandler(closeOnControlEvent, TRUE);
  installed = true;
}

}  // namespace

void closePortOnSignal(SerialPort& port) {
  portToClose = &port;
  installHandler();
}

void callOnEndingSignal(void (*cleanup)()) {
  cleanupOnEvent = cleanup;
  installHandler();
}

void noteOnSignal(SignalNote note) {
  signalNote.store(note);
}

// Stock Windows ticks every 15.6 ms, and Sleep and the ReadFile timeouts round up to a tick:
// a 20 ms window would last 31 ms. The system drops the request when the process ends.
void requestFineTimers() {
  timeBeginPeriod(1);
}

// A write to a closed pipe fails with an error; no signal ends the process.
void keepRunningWhenOutputFails() {}

// A COM port opens for one handle at a time: the port's own open fails while a redirection of
// standard output or error holds it.
int outputStreamsOnPort(const char*) {
  return 0;
}

// The port is a handle, never a C runtime descriptor: standard output cannot reach it.
void keepStandardStreamsOpen() {}

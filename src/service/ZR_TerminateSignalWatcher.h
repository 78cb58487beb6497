// Turns SIGINT and SIGTERM, and every other signal whose default action would
// end the daemon without a fault of its own (SIGHUP, SIGQUIT, SIGUSR1/2,
// SIGALRM, SIGPWR, the realtime signals, ...), into a stop of the room service,
// carried out on an ordinary thread of the daemon instead of inside the signal
// handler. SIGPIPE is ignored.
#pragma once

#include <functional>

// The handler itself only writes one byte into a pipe (async-signal-safe); a
// watcher thread reads it and runs the stop action, which may log, read
// settings.json and send datagrams. The handlers are installed with SA_RESTART,
// so waits and receives of the other threads go on after a signal, and the
// watcher thread blocks both signals, so children started by any other thread
// inherit an unblocked signal mask.
//
// A stop that the service could not yet act on (its command channel not bound,
// or the service busy restarting, where commands are ignored) stays pending:
// the watcher repeats the retry action every retryInterval until the service is
// known to be stopping (see setStopUnderWay) or the watcher is shut down.
class ZR_TerminateSignalWatcher {
public:
    using SignalAction = std::function<void(int signalNumber)>;
    using RetryAction = std::function<void()>;
    using StopUnderWay = std::function<bool()>;

    static constexpr int retryIntervalMs = 250;

    // Installs the handlers for SIGINT, then SIGTERM, then the others, and starts the watcher
    // thread (once per process; later calls do nothing). onSignal runs once per
    // wake-up of the watcher for the signals received since the last one;
    // onRetry runs while a stop is pending. Throws std::runtime_error
    // "Could not set native signal handler for signal mask=" + the number.
    static void install(SignalAction onSignal, RetryAction onRetry);

    // Whether a stop signal has arrived (set on the watcher thread).
    static bool stopRequested();

    // Tells the watcher how to see that the service is stopping, so that it
    // stops repeating; an empty function means "not known" (keep repeating).
    // The check runs on the watcher thread; once this returns, the previous
    // check is no longer running and will not be called again.
    static void setStopUnderWay(StopUnderWay check);

    // Tells the watcher thread to end without waiting for it, so that it ends
    // while the daemon ends its other threads; shutdown() still joins it, and
    // signals are swallowed from here on.
    static void beginShutdown();

    // Ends and joins the watcher thread. The handlers stay installed: a later
    // signal is swallowed. Safe to call when nothing was installed.
    static void shutdown();
};

/* A stand-in for the programs the room service starts, for the supervisors
 * benchmark's restart-only mode with QUICK_STAND_IN=1: it journals only what
 * that mode reads (start, signal, exit, in the journal's format, see
 * tests/fakes/programs/FakeProgram.cpp) and links nothing but the C library,
 * so it starts in a fraction of the journaling stand-in's time. On a machine
 * where the programs start fast, a supervisor's own steps are a larger part
 * of a restart: this measures them as such a machine would.
 *
 * Journal: KESTROVA_FAKE_JOURNAL, else "journal.txt" beside argv[0]; role:
 * argv[0]'s file name. SIGUSR1 ends it with code 3 (a crash), SIGTERM and
 * SIGINT with 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int journal = -1;
static const char *role = "";

static void note(const char *event, int value)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    const int n = snprintf(line, sizeof line, "%lld\t%s\t%s\t%d\t%d\n",
                           (long long)now.tv_sec * 1000000000LL + now.tv_nsec, event, role, (int)getpid(), value);
    if (n > 0 && journal >= 0)
        (void)!write(journal, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void ended(int signal_number)
{
    note("signal", signal_number);
    const int code = signal_number == SIGUSR1 ? 3 : 0;
    note("exit", code);
    _exit(code);
}

int main(int argc, char **argv)
{
    (void)argc;
    const char *slash = strrchr(argv[0], '/');
    role = slash ? slash + 1 : argv[0];
    char path[4096];
    const char *named = getenv("KESTROVA_FAKE_JOURNAL");
    if (named)
        snprintf(path, sizeof path, "%s", named);
    else if (slash)
        snprintf(path, sizeof path, "%.*s/journal.txt", (int)(slash - argv[0]), argv[0]);
    else
        snprintf(path, sizeof path, "journal.txt");
    journal = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = ended;
    sigfillset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGUSR1, &action, NULL);
    note("start", (int)getppid());
    for (;;)
        pause();
}

/* The test rig's sandbox and the first process of its pid namespace (see
 * tests/rig/sandbox, which runs it):
 *
 *   rig-init [--settings FILE] [--keep DIR]... [--] COMMAND [ARGS...]
 *
 * It forks the first process of new mount, network and pid namespaces, which
 * brings the loopback interface up, mounts a fresh /proc and private (empty
 * tmpfs) copies of the places the station's programs use:
 * /tmp, /dev/shm (POSIX shared memory and semaphores: Qt, Mesa and the
 * browser's processes), /opt (with the settings folder created), the user's
 * home folder (HOME points there) and the X server's compiled-keymap folder
 * /var/lib/xkb. Folders the command needs (the working folder, this program's
 * folder, $KESTROVA_BUILD_DIR, $KESTROVA_SOURCE_DIR, COMMAND's folder, FILE's
 * folder and every DIR) that lie under one of those places are bound back in.
 * FILE seeds the private settings.json.
 *
 * That first process then starts COMMAND, reaps every orphan that lands on
 * it, forwards SIGINT/SIGTERM/SIGHUP to COMMAND and, once COMMAND has ended,
 * kills whatever is left and exits with COMMAND's status (128 + the signal's
 * number for a COMMAND that a signal ended, which it names on stderr), which
 * the outer process passes on. The outer process ignores SIGINT and SIGTERM while it
 * waits (the namespace's processes get them and end the run); when it is
 * killed, the namespace goes with it.
 *
 * All of it is done here with system calls rather than by a shell script
 * running mount, ip and friends: every rig test case makes a sandbox, and the
 * dozen programs a script started for it cost each case about half a second
 * of processor time. Needs root. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define SETTINGS_DIR "/opt/kestrova/room/var/lib/KestrovaRoomService"
#define MAX_KEEP 64

static volatile sig_atomic_t child_pid = 0;

static void forward(int sig)
{
    if (child_pid > 0)
        kill(child_pid, sig);
}

static void fail(const char *what, const char *path)
{
    fprintf(stderr, "sandbox: %s %s: %s\n", what, path ? path : "", strerror(errno));
    exit(2);
}

/* snprintf that refuses a path that does not fit. */
#define FORMAT_PATH(buffer, ...)                                                  \
    do {                                                                          \
        if (snprintf(buffer, sizeof buffer, __VA_ARGS__) >= (int)sizeof buffer) { \
            fprintf(stderr, "sandbox: a path is too long\n");                    \
            exit(2);                                                              \
        }                                                                         \
    } while (0)

static char *keep[MAX_KEEP];
static int keep_count = 0;

/* Adds the canonical form of path (a folder) to the folders bound back in. */
static void add_keep(const char *path)
{
    char real[PATH_MAX];
    if (!path || !*path || !realpath(path, real))
        return;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (keep_count == MAX_KEEP) {
        fprintf(stderr, "sandbox: more than %d folders to keep\n", MAX_KEEP);
        exit(2);
    }
    keep[keep_count++] = strdup(real);
}

/* Adds the folder that holds path. */
static void add_keep_parent(const char *path)
{
    char copy[PATH_MAX];
    FORMAT_PATH(copy, "%s", path);
    char *slash = strrchr(copy, '/');
    if (!slash)
        return;
    if (slash == copy)
        slash[1] = '\0';
    else
        *slash = '\0';
    add_keep(copy);
}

static void make_dirs(const char *path)
{
    char copy[PATH_MAX];
    FORMAT_PATH(copy, "%s", path);
    for (char *p = copy + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(copy, 0777) != 0 && errno != EEXIST)
            fail("cannot make", copy);
        *p = '/';
    }
    if (mkdir(copy, 0777) != 0 && errno != EEXIST)
        fail("cannot make", copy);
}

/* An empty tmpfs over dir (when it exists), with the kept folders under it
 * bound back in from the folder it hides, reached through a descriptor opened
 * before the tmpfs came (by name, it now means the tmpfs). A kept folder that
 * is dir itself, e.g. the working folder, means the private one. */
static void private_dir(const char *dir)
{
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open", dir);
    if (mount("rig-tmpfs", dir, "tmpfs", 0, "mode=1777") != 0)
        fail("cannot mount a tmpfs on", dir);
    const size_t len = strlen(dir);
    for (int i = 0; i < keep_count; ++i) {
        if (strncmp(keep[i], dir, len) != 0 || keep[i][len] != '/' || keep[i][len + 1] == '\0')
            continue;
        const char *rel = keep[i] + len + 1;
        char from[PATH_MAX];
        FORMAT_PATH(from, "/proc/self/fd/%d/%s", fd, rel);
        make_dirs(keep[i]);
        if (mount(from, keep[i], NULL, MS_BIND, NULL) != 0)
            fail("cannot bind back", keep[i]);
    }
    close(fd);
}

static void loopback_up(void)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        fail("cannot open a socket for", "lo");
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
        fail("cannot read the flags of", "lo");
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
        fail("cannot bring up", "lo");
    close(s);
}

static void copy_file(const char *from, const char *to)
{
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("cannot read", from);
    struct stat st;
    if (fstat(in, &st) != 0)
        fail("cannot read", from);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0)
        fail("cannot write", to);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read", from);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                fail("cannot write", to);
            done += put;
        }
    }
    close(in);
    if (close(out) != 0)
        fail("cannot write", to);
}

/* A case that crashes or is killed leaves no result of its own, and its last
 * lines of output may be lost in its buffers: the signal is said here, as the
 * case's exit status (128 + the signal's number) alone says too little. */
static void say_signal(const char *command, int status)
{
    const int sig = WTERMSIG(status);
    const char *abbrev = sigabbrev_np(sig);
    fprintf(stderr, "rig-init: %s ended by signal %d (SIG%s: %s)%s\n", command, sig, abbrev ? abbrev : "?",
            strsignal(sig), WCOREDUMP(status) ? ", core dumped" : "");
}

/* The namespace's first process: the private places, then COMMAND under the
 * reaper. */
static int first_process(const char *cwd, const char *seed, char **command)
{
    /* It ends by killing every process it can see: only ever as the first
     * process of a pid namespace of its own. */
    if (getpid() != 1) {
        fprintf(stderr, "sandbox: not the first process of a new pid namespace\n");
        return 2;
    }
    if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        fail("cannot make the mounts private:", "/");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NOEXEC | MS_NODEV, NULL) != 0)
        fail("cannot mount", "/proc");
    loopback_up();
    const struct passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir)
        fail("no home folder in the password database for uid", "");
    char home[PATH_MAX];
    FORMAT_PATH(home, "%s", pw->pw_dir);
    private_dir("/tmp");
    private_dir("/dev/shm");
    private_dir("/opt");
    /* An X server writes its compiled keymap to /var/lib/xkb/server-<display>.xkm
     * and removes it once loaded. Every rig has its own /tmp, so the servers of
     * rigs side by side all pick display :0 and would overwrite and remove each
     * other's file ("XKB: Failed to compile keymap"). */
    private_dir("/var/lib/xkb");
    /* The whole home folder, not only ~/.config: the programs' settings folder
     * and lock folder (~/.config/kestrova, ~/.kestrova-room), Qt's QML cache,
     * the browser's cache and profile (~/.cache, ~/.local/share) and Mesa's
     * shader cache all land in it. The real one stays as it was, its mode
     * included: the chmod below changes the private tmpfs only. */
    struct stat st;
    if (stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "sandbox: the home folder %s does not exist\n", home);
        exit(2);
    }
    private_dir(home);
    if (chmod("/opt", 0755) != 0 || chmod(home, 0755) != 0)
        fail("cannot open up", "/opt or the home folder");
    /* Whatever the caller pointed them at, the programs' caches and data go to
     * the private home (Qt reads HOME and the XDG variables, not the user
     * database). */
    setenv("HOME", home, 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    setenv("KESTROVA_RIG_INSIDE", "1", 1);
    make_dirs(SETTINGS_DIR);
    char config[PATH_MAX];
    FORMAT_PATH(config, "%s/.config/kestrova", home);
    make_dirs(config);
    if (seed)
        copy_file(seed, SETTINGS_DIR "/settings.json");
    if (chdir(cwd) != 0)
        fail("cannot go back to", cwd);

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot fork", "");
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &old, NULL);
        execvp(command[0], command);
        fprintf(stderr, "rig-init: cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    sigprocmask(SIG_SETMASK, &old, NULL);

    int result = 1;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (done == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (WIFSIGNALED(status))
                say_signal(command[0], status);
            child_pid = 0;
            kill(-1, SIGKILL);
        }
    }
    return result;
}

int main(int argc, char **argv)
{
    const char *seed = NULL;
    int i = 1;
    while (i < argc) {
        if (strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            seed = argv[i + 1];
            i += 2;
        } else if (strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            add_keep(argv[i + 1]);
            i += 2;
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "rig-init: no command\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "sandbox: must run as root (it uses mount and network namespaces)\n");
        return 2;
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        fail("cannot read the working folder", "");
    add_keep(cwd);
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        add_keep_parent(self);
    }
    add_keep(getenv("KESTROVA_BUILD_DIR"));
    add_keep(getenv("KESTROVA_SOURCE_DIR"));
    if (strchr(argv[i], '/'))
        add_keep_parent(argv[i]);
    if (seed)
        add_keep_parent(seed);

    /* A fork whose child alone is in the new namespaces (clone without a new
     * stack returns in both processes, as fork does). Not unshare() and fork():
     * the outer process would then keep the new pid namespace for its later
     * children, and once the namespace's first process has ended it could
     * start no process or thread of its own (ENOMEM), as the leak checker of
     * a sanitizer build does at exit. */
    const pid_t first =
        (pid_t)syscall(SYS_clone, CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | SIGCHLD, NULL, NULL, NULL, NULL);
    if (first < 0)
        fail("cannot make the namespaces", "");
    if (first == 0) {
        /* Ends with the outer process, which a time limit may kill. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        exit(first_process(cwd, seed, argv + i));
    }
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    int status = 0;
    while (waitpid(first, &status, 0) < 0)
        if (errno != EINTR)
            fail("cannot wait for the rig", "");
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

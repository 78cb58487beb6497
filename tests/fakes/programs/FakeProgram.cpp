// Stand-in for the outside programs that the room service starts: the room
// application "kestrova-room", the screen saver "SleepMode" and, until the
// real ones are used, "kestrova-room-manager" and "kestrova-room-wait-indicator".
// It also serves as a script (any other name).
//
// One binary; its role is the file name under which it was started (argv[0]),
// so the stand-ins are links or copies of it named after the programs.
//
// Journal: every instance appends one line per event to the file named by
// KESTROVA_FAKE_JOURNAL (default: "journal.txt" beside argv[0]). Fields are
// separated by tabs:
//   <monotonic ns> start  <role> <pid> <ppid> <arg1> <arg2> ...
//   <monotonic ns> signal <role> <pid> <signal number>
//   <monotonic ns> exit   <role> <pid> <exit code>
//   <monotonic ns> child  <role> <pid> <child pid>
//   <monotonic ns> sent   <role> <pid> <port> <message name> <"ok" or error>
//   <monotonic ns> bound  <role> <pid> <port> <"ok" or error>   (send-from's bind)
//   <monotonic ns> restart-unless <role> <pid> <"asking" or "resting">
//
// Control: directives are read from "<role>.ctl" in the journal's folder at
// every start, and from "<role>.once", which only the first instance that
// finds it uses (it renames the file away). One directive per line:
//   exit <ms> [code]            end by itself after ms (a crash; code 3 by default)
//   ignore-term                 record SIGTERM/SIGINT and keep running
//   term-delay <ms>             on SIGTERM/SIGINT take ms before ending (a slow exit)
//   term-hold <file>            on SIGTERM/SIGINT end only once the file exists
//                               (a test lets the exit go when it has seen enough)
//   restart-unless <file>       when the file does not exist at the start, ask the
//                               room service to restart the station (the restart
//                               command to the "kvrs" port, see send) every 200 ms
//                               until the restart stops the instance: the service
//                               takes the command only once it has started every
//                               program (an answered request is followed by a new
//                               one, as the answer was "dropped"). Nothing else (timed datagrams, SIGUSR2)
//                               is served meanwhile. An instance that found the
//                               file goes on as usual, and so the station comes
//                               to rest with the first one started after the
//                               file was made (a test keeps the station going
//                               round its restart until it has seen enough).
//                               Journaled: "asking" or, with the file, "resting"
//   children <n>                fork n children that record their signals and wait
//   child-ignore-term           the children ignore SIGTERM/SIGINT too
//   grandchildren               each child forks one child of its own (role
//                               "<role>.grandchild", same SIGTERM behaviour)
//   send <ms> <port> <name> [text]
//                               after ms send one datagram in the loopback channel's
//                               framing; the payload is the text as a length-prefixed
//                               string (none without text); <port> is a number, or
//                               "kvrs"/"mng"/"scr" for the port in settings.json.
//                               Every datagram of an instance leaves from one socket
//                               bound at 127.0.0.1 (a free port), kept until the
//                               instance ends, as the channel's senders do: the
//                               receivers can see whose socket sent it.
//   send-on-usr2 <port> <name> [text]
//                               the same datagram, sent each time the instance
//                               gets SIGUSR2 (a test decides when the room speaks)
//   send-file-on-usr2 <port> <file>
//                               each time the instance gets SIGUSR2, the file's
//                               bytes, read then, as the whole datagram (a test
//                               decides what the room says, framing included);
//                               journaled as "sent" with the name "<file>"
//   send-from <port>            the instance's socket for every send is bound at
//                               127.0.0.1:<port> (a number), before "start" is
//                               journaled (a room that binds a known port)
//   send-shared <port>          that socket allows sharing its address
//                               (SO_REUSEADDR) and is connected to 127.0.0.1:<port>
//                               (same port words), as some libraries' sockets are
//   start <name>                start the stand-in <name> beside this one as a
//                               child (as the room service starts the room)
//   listen <port>               receive datagrams on 127.0.0.1:<port> (same port
//                               words) and journal each one:
//     <monotonic ns> received <role> <pid> <port> <message name> <payload text>
//                               (the payload's length-prefixed string, if any)
// SIGUSR1 makes an instance end at once with code 3 (a crash on demand).
// Without directives an instance waits for signals and ends on SIGTERM/SIGINT.
#include "MonotonicNs.h"

#include "foundation/net/ByteStream.h"
#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcExchange.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/net/StreamConverter.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

int g_journal = -1;
char g_role[128] = "unknown";
volatile sig_atomic_t g_ignoreTerm = 0;
volatile sig_atomic_t g_termDelayMs = 0;
volatile sig_atomic_t g_usr2 = 0;
char g_termHold[512] = "";

// --- async-signal-safe journal lines -------------------------------------

struct Line {
    char buf[512];
    size_t len = 0;
    void add(const char *s)
    {
        while (*s && len < sizeof buf - 2) {
            char c = *s++;
            buf[len++] = (c == '\t' || c == '\n') ? ' ' : c;
        }
    }
    void addNumber(long long v)
    {
        char tmp[24];
        int n = 0;
        bool neg = v < 0;
        unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && n < 22);
        if (neg && len < sizeof buf - 2)
            buf[len++] = '-';
        while (n && len < sizeof buf - 2)
            buf[len++] = tmp[--n];
    }
    void tab()
    {
        if (len < sizeof buf - 2)
            buf[len++] = '\t';
    }
    void write()
    {
        buf[len++] = '\n';
        if (g_journal >= 0) {
            ssize_t r = ::write(g_journal, buf, len);
            (void)r;
        }
    }
};

Line head(const char *event)
{
    Line l;
    l.addNumber(monotonicNs());
    l.tab();
    l.add(event);
    l.tab();
    l.add(g_role);
    l.tab();
    l.addNumber(getpid());
    return l;
}

void recordExit(int code)
{
    Line l = head("exit");
    l.tab();
    l.addNumber(code);
    l.write();
}

void onSignal(int sig)
{
    int saved = errno;
    Line l = head("signal");
    l.tab();
    l.addNumber(sig);
    l.write();
    if (sig == SIGUSR1) {
        recordExit(3);
        _exit(3);
    }
    if (sig == SIGUSR2)
        g_usr2 = 1;
    if ((sig == SIGTERM || sig == SIGINT) && !g_ignoreTerm) {
        if (g_termHold[0] != '\0') {
            const timespec step{0, 10 * 1000000L};
            while (access(g_termHold, F_OK) != 0)
                nanosleep(&step, nullptr);
        }
        if (g_termDelayMs > 0) {
            timespec ts{g_termDelayMs / 1000, (g_termDelayMs % 1000) * 1000000L};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
        recordExit(0);
        _exit(0);
    }
    errno = saved;
}

void installHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(sig, &sa, nullptr);
}

void unblockSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// --- control ---------------------------------------------------------------

struct Action {
    long long atMs = 0;
    bool isExit = false;
    int code = 3;
    std::string port, name, text;
    bool hasText = false;
    bool onUsr2 = false;
    std::string file; // the datagram's bytes come from this file
};

struct Control {
    bool ignoreTerm = false;
    bool childIgnoreTerm = false;
    bool grandchildren = false;
    int termDelayMs = 0;
    std::string termHold;
    std::string restartUnless;
    int children = 0;
    std::string listenPort;
    unsigned short sendFrom = 0;
    std::string sharedTo;
    std::vector<std::string> starts;
    std::vector<Action> actions;
};

void readDirectives(const std::string &path, Control &ctl)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#')
            continue;
        if (word == "ignore-term") {
            ctl.ignoreTerm = true;
        } else if (word == "term-delay") {
            words >> ctl.termDelayMs;
        } else if (word == "term-hold") {
            words >> ctl.termHold;
        } else if (word == "restart-unless") {
            words >> ctl.restartUnless;
        } else if (word == "child-ignore-term") {
            ctl.childIgnoreTerm = true;
        } else if (word == "grandchildren") {
            ctl.grandchildren = true;
        } else if (word == "children") {
            words >> ctl.children;
        } else if (word == "exit") {
            Action a;
            a.isExit = true;
            words >> a.atMs;
            if (!(words >> a.code))
                a.code = 3;
            ctl.actions.push_back(a);
        } else if (word == "send-from") {
            words >> ctl.sendFrom;
        } else if (word == "send-shared") {
            words >> ctl.sharedTo;
        } else if (word == "listen") {
            words >> ctl.listenPort;
        } else if (word == "start") {
            std::string name;
            if (words >> name)
                ctl.starts.push_back(name);
        } else if (word == "send-file-on-usr2") {
            Action a;
            a.onUsr2 = true;
            words >> a.port >> a.file;
            a.name = "<file>";
            ctl.actions.push_back(a);
        } else if (word == "send" || word == "send-on-usr2") {
            Action a;
            a.onUsr2 = word == "send-on-usr2";
            if (!a.onUsr2)
                words >> a.atMs;
            words >> a.port >> a.name;
            std::string rest;
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ')
                rest.erase(0, 1);
            a.hasText = !rest.empty();
            a.text = rest;
            ctl.actions.push_back(a);
        }
    }
}

std::string dirOf(const std::string &path)
{
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? std::string(".") : path.substr(0, pos);
}

std::string baseOf(const std::string &path)
{
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

unsigned short portFromSettings(const std::string &key)
{
    std::ifstream in("/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string s = text.str();
    if (std::regex_search(s, m, std::regex("\"" + key + "\"\\s*:\\s*([0-9]+)")))
        return static_cast<unsigned short>(std::stoul(m[1]));
    return key == "kvrsPort" ? 12345 : key == "scrSaverPort" ? 12347 : 12348;
}

unsigned short portOf(const std::string &word)
{
    if (word == "kvrs")
        return portFromSettings("kvrsPort");
    if (word == "mng")
        return portFromSettings("roomMngPort");
    if (word == "scr")
        return portFromSettings("scrSaverPort");
    return static_cast<unsigned short>(std::stoul(word));
}

// The port of "send-from" (0: a free one).
unsigned short g_sendFrom = 0;
// The port word of "send-shared" (empty: not shared, not connected).
std::string g_sharedTo;

// The instance's one channel socket, bound to 127.0.0.1 (a free port, or the
// one of "send-from") on the first send and kept; -1 when it could not be
// made (why in `error`).
int senderSocket(std::string &error)
{
    static int sender = -1;
    static std::string failure;
    if (sender < 0 && failure.empty()) {
        sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(g_sendFrom);
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        if (sender >= 0 && !g_sharedTo.empty())
            (void)setsockopt(sender, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in peer = own;
        peer.sin_port = htons(g_sharedTo.empty() ? 0 : portOf(g_sharedTo));
        if (sender >= 0 && (bind(sender, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
                            (!g_sharedTo.empty() &&
                             connect(sender, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0))) {
            failure = std::string(g_sharedTo.empty() ? "bind failed: " : "bind or connect failed: ") + std::strerror(errno);
            close(sender);
            sender = -1;
        } else if (sender < 0) {
            failure = std::string("socket failed: ") + std::strerror(errno);
        }
    }
    error = failure;
    return sender;
}

// Sends the bytes as one datagram from the instance's socket and journals it
// as "sent" under the name given; nothing waited for.
void sendBytes(const std::string &portWord, const std::string &name, zr::span<const char> datagram)
{
    const unsigned short port = portOf(portWord);
    std::string result = "ok";
    const int sender = senderSocket(result);
    if (sender >= 0)
        result = "ok";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sender >= 0 &&
        sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
            static_cast<ssize_t>(datagram.size()))
        result = std::string("sendto failed: ") + std::strerror(errno);
    Line l = head("sent");
    l.tab();
    l.addNumber(port);
    l.tab();
    l.add(name.c_str());
    l.tab();
    l.add(result.c_str());
    l.write();
}

// One datagram in the loopback channel's framing with the payload's bytes.
void sendFramed(const std::string &portWord, const std::string &name, zr::span<const char> payload)
{
    const utils::io::ByteStream framed = IpcChannel::Datagram::encode(name, payload);
    sendBytes(portWord, name, framed.written());
}

void sendDatagram(const Action &a)
{
    if (!a.file.empty()) {
        std::ifstream in(a.file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sendBytes(a.port, a.name, zr::span<const char>(bytes.data(), bytes.size()));
        return;
    }
    // The text as the string payload the room service reads.
    utils::io::ByteStream text(0);
    if (a.hasText)
        utils::io::__details::StreamConverter<std::string>::Serialize(text, a.text);
    sendFramed(a.port, a.name, text.written());
}

// Asks the room service to restart the station until it does (its SIGTERM
// ends or holds this instance), the way the station's own programs ask: the
// request carries an id of its own, and the service's check of it is echoed
// from the same socket.
[[noreturn]] void requestRestarts()
{
    utils::io::ByteStream command(0);
    utils::io::__details::StreamConverter<signed char>::Serialize(command, ipc_protocol::restartCommand);
    const std::vector<char> body(command.written().begin(), command.written().end());
    // A request answered as dropped (it came while the station was still
    // starting) is answered so again at every repeat: the next one is a new
    // request, with an id of its own.
    int round = 0;
    const auto newRequest = [&] {
        std::vector<char> request = body;
        for (int i = 0; i < 16; ++i)
            request.push_back(static_cast<char>('a' + (getpid() + round * 11 + i * 7) % 26));
        ++round;
        return request;
    };
    std::vector<char> request = newRequest();
    for (;;) {
        sendFramed("kvrs", ipc_protocol::kvrsStateChanged, zr::span<const char>(request.data(), request.size()));
        std::string error;
        const int sender = senderSocket(error);
        // The answers of the next 200 ms: a check of this request is echoed.
        const long long until = monotonicNs() + 200 * 1000000ll;
        for (long long now = monotonicNs(); sender >= 0 && now < until; now = monotonicNs()) {
            pollfd p{sender, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>((until - now) / 1000000 + 1)) != 1)
                continue;
            std::vector<char> bytes(2048);
            const ssize_t n = recv(sender, bytes.data(), bytes.size(), 0);
            if (n <= 0)
                continue;
            bytes.resize(static_cast<std::size_t>(n));
            try {
                const IpcChannel::Datagram check = IpcChannel::Datagram::decode(bytes);
                if (check.name == ipc_protocol::kvrsCommandTaken) {
                    std::vector<char> answered;
                    utils::io::__details::StreamConverter<std::vector<char>>::Deserialize(check.payload, 0,
                                                                                         answered);
                    if (answered == request)
                        request = newRequest();
                    continue;
                }
                if (check.name != ipc_exchange::requestCheck)
                    continue;
                std::string name;
                std::vector<char> payload;
                const std::uint64_t at = utils::io::__details::StreamConverter<std::string>::Deserialize(
                    check.payload, 0, name);
                utils::io::__details::StreamConverter<std::vector<char>>::Deserialize(check.payload, at, payload);
                if (name == ipc_protocol::kvrsStateChanged && payload == request)
                    sendFramed("kvrs", ipc_exchange::requestConfirmed,
                               zr::span<const char>(check.payload.data(), check.payload.size()));
            } catch (const std::exception &) {
            }
        }
    }
}

void sleepUntilMs(long long startNs, long long atMs)
{
    long long until = startNs + atMs * 1000000ll;
    for (;;) {
        long long now = monotonicNs();
        if (now >= until)
            return;
        long long left = until - now;
        timespec ts{static_cast<time_t>(left / 1000000000ll), static_cast<long>(left % 1000000000ll)};
        nanosleep(&ts, nullptr);
    }
}

[[noreturn]] void waitForever()
{
    for (;;)
        pause();
}

uint64_t lengthAt(const std::string &bytes, size_t at)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return n;
}

// Journals one received datagram: its name and the payload's string (raw
// payload bytes when they are not one length-prefixed string).
void recordDatagram(unsigned short port, const std::string &bytes)
{
    std::string name, text;
    if (bytes.size() >= 8) {
        const uint64_t nameLength = lengthAt(bytes, 0);
        if (nameLength <= bytes.size() - 8) {
            name = bytes.substr(8, nameLength);
            const size_t at = 8 + nameLength;
            if (bytes.size() >= at + 8) {
                const uint64_t payloadLength = lengthAt(bytes, at);
                const std::string payload = bytes.substr(at + 8);
                if (payloadLength == payload.size() && payload.size() >= 8 && lengthAt(payload, 0) == payload.size() - 8)
                    text = payload.substr(8);
                else
                    text = payload;
            }
        }
    }
    Line l = head("received");
    l.tab();
    l.addNumber(port);
    l.tab();
    l.add(name.c_str());
    l.tab();
    l.add(text.c_str());
    l.write();
}

// Waits for signals and datagrams: sends the SIGUSR2 actions whenever that
// signal came, journals what arrives at the listening socket (-1: none).
[[noreturn]] void serve(int listener, unsigned short port, const std::vector<Action> &onUsr2)
{
    sigset_t usr2, old;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    for (;;) {
        // SIGUSR2 only interrupts the wait, so that none slips in between the
        // check and the wait.
        sigprocmask(SIG_BLOCK, &usr2, &old);
        if (g_usr2) {
            g_usr2 = 0;
            sigprocmask(SIG_SETMASK, &old, nullptr);
            for (const Action &a : onUsr2)
                sendDatagram(a);
            continue;
        }
        if (listener < 0) {
            sigsuspend(&old);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        const int ready = pselect(listener + 1, &readable, nullptr, nullptr, nullptr, &old);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready <= 0)
            continue;
        char buf[65536];
        const ssize_t n = recv(listener, buf, sizeof buf, 0);
        if (n >= 0)
            recordDatagram(port, std::string(buf, static_cast<size_t>(n)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const long long startNs = monotonicNs();
    // Signals wait until the handlers are in place, so that none goes unrecorded.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&stopSignals, sig);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const std::string self = argc > 0 ? argv[0] : "unknown";
    std::string role = baseOf(self);
    std::snprintf(g_role, sizeof g_role, "%s", role.c_str());

    const char *env = std::getenv("KESTROVA_FAKE_JOURNAL");
    const std::string journal = env && *env ? env : dirOf(self) + "/journal.txt";
    g_journal = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    Control ctl;
    const std::string ctlDir = dirOf(journal);
    readDirectives(ctlDir + "/" + role + ".ctl", ctl);
    const std::string once = ctlDir + "/" + role + ".once";
    const std::string claimed = once + ".taken." + std::to_string(getpid());
    if (rename(once.c_str(), claimed.c_str()) == 0)
        readDirectives(claimed, ctl);

    g_ignoreTerm = ctl.ignoreTerm ? 1 : 0;
    g_termDelayMs = ctl.termDelayMs;
    std::snprintf(g_termHold, sizeof g_termHold, "%s", ctl.termHold.c_str());
    installHandlers();
    g_sharedTo = ctl.sharedTo;
    if (ctl.sendFrom != 0) {
        g_sendFrom = ctl.sendFrom;
        std::string error;
        const bool bound = senderSocket(error) >= 0; // a failure shows in each "sent" line as well
        Line b = head("bound");
        b.tab();
        b.addNumber(g_sendFrom);
        b.tab();
        b.add(bound ? "ok" : error.c_str());
        b.write();
    }

    Line l = head("start");
    l.tab();
    l.addNumber(getppid());
    for (int i = 1; i < argc; ++i) {
        l.tab();
        l.add(argv[i]);
    }
    l.write();
    unblockSignals();

    for (int i = 0; i < ctl.children; ++i) {
        sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            std::snprintf(g_role, sizeof g_role, "%s.child", role.c_str());
            g_ignoreTerm = ctl.childIgnoreTerm ? 1 : 0;
            g_termDelayMs = 0;
            g_termHold[0] = '\0';
            Line c = head("start");
            c.tab();
            c.addNumber(getppid());
            c.write();
            if (ctl.grandchildren) {
                const pid_t grandchild = fork();
                if (grandchild == 0) {
                    std::snprintf(g_role, sizeof g_role, "%s.grandchild", role.c_str());
                    Line g = head("start");
                    g.tab();
                    g.addNumber(getppid());
                    g.write();
                    unblockSignals();
                    waitForever();
                }
                if (grandchild > 0) {
                    Line g = head("child");
                    g.tab();
                    g.addNumber(grandchild);
                    g.write();
                }
            }
            unblockSignals();
            waitForever();
        }
        unblockSignals();
        if (pid > 0) {
            Line c = head("child");
            c.tab();
            c.addNumber(pid);
            c.write();
        }
    }

    for (const std::string &name : ctl.starts) {
        const std::string program = dirOf(self) + "/" + name;
        char *const args[] = {const_cast<char *>(program.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) == 0) {
            Line c = head("child");
            c.tab();
            c.addNumber(pid);
            c.write();
        }
    }

    int listener = -1;
    unsigned short listenPort = 0;
    if (!ctl.listenPort.empty()) {
        listenPort = portOf(ctl.listenPort);
        listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(listenPort);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Line b = head("listen");
        b.tab();
        b.addNumber(listenPort);
        b.tab();
        const bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        b.add(bound ? "ok" : std::strerror(errno));
        b.write();
        if (!bound && listener >= 0) {
            close(listener);
            listener = -1;
        }
    }

    if (!ctl.restartUnless.empty()) {
        const bool found = access(ctl.restartUnless.c_str(), F_OK) == 0;
        Line r = head("restart-unless");
        r.tab();
        r.add(found ? "resting" : "asking");
        r.write();
        if (!found)
            requestRestarts();
    }

    std::vector<Action> onUsr2;
    std::vector<Action> timed;
    for (const Action &a : ctl.actions)
        (a.onUsr2 ? onUsr2 : timed).push_back(a);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Action &a, const Action &b) { return a.atMs < b.atMs; });
    for (const Action &a : timed) {
        sleepUntilMs(startNs, a.atMs);
        if (a.isExit) {
            recordExit(a.code);
            _exit(a.code);
        }
        sendDatagram(a);
    }
    if (listener < 0 && onUsr2.empty())
        waitForever();
    serve(listener, listenPort, onUsr2);
}

// One room service per settings file. The daemon holds an exclusive flock on
// the station's lock file, lockFileName in the settings folder, for its whole
// life. Whoever of the station's accounts runs "install" or "uninstall", and
// whatever settings.json holds or has lost, the lock says whether a daemon of
// this settings file runs, and the kernel names the process that took it: the
// daemon takes it again from its own process once it has detached, so the
// lock names the daemon itself, in the lists of the daemon's own descriptors
// (/proc/<pid>/fdinfo) and in the machine's lock table (/proc/locks).
//
// The station's accounts are root, the owner of settings.json and the looking
// account. A flock belongs to the open file description, not to the process
// that took it: whoever can open the file can take the lock, let its taker end
// and keep it, and the table then names a process that has ended or is out of
// sight. So the file is open to the station's accounts alone: "install"
// creates it with mode 0600 and owned like settings.json, and a file found
// there is used only when it is a regular file with one link, owned by one of
// the station's accounts and open to nobody else. Any holder of its lock is
// then of the station's accounts (or was handed a descriptor by them): the
// station when it runs the room service, and otherwise in the station's way.
//
// Where there is no such file and it cannot be made (the station's user in a
// folder of root's), the daemon holds the lock of the settings folder instead.
// Every account can open the folder and so take that lock: its holder counts
// only when it is seen to be a room service of the station's accounts, and a
// start-up passes any other holder by (settings.json alone then keeps the
// station single). Whoever looks for a station looks at both locks, since a
// daemon that started before the file existed holds the folder's.
//
// The folder is opened once, with no symbolic link followed on the way, and
// the lock file relative to it, never through a link. The descriptors are
// close-on-exec: no started program ever holds the lock.
//
// Errors: nothing throws; a folder that cannot be opened gives no lock
// (taken() and heldByAnother() both false); a lock file that is not the
// station's is never used, and refusal() says why.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class ZR_StationLock {
public:
    static constexpr const char *lockFileName = "station.lock";

    // What holds a lock, as seen from this process.
    struct Holder {
        enum Kind {
            nobody,      // no process named: free, or held by a taker that has
                         // ended or is out of sight (heldByAnother() tells)
            station,     // a room service of this station's accounts
            otherProgram // anything else (another program, another account's
                         // process, a taker that has ended)
        };
        Kind kind = nobody;
        pid_t pid = 0; // as the lock table names it
    };

    // Opens the folder of settingsFile and the lock file in it and, when take,
    // creates a missing lock file and tries the lock without waiting (only
    // "install" takes it: a look that took it, even briefly, would make a
    // concurrent start-up take the looker for a running station).
    ZR_StationLock(const std::filesystem::path &settingsFile, bool take);
    ~ZR_StationLock();
    ZR_StationLock(const ZR_StationLock &) = delete;
    ZR_StationLock &operator=(const ZR_StationLock &) = delete;

    bool taken() const { return locked; }
    bool heldByAnother() const { return busy; }
    // Whether the lock is the lock file's (false: the folder's, or none).
    bool onLockFile() const { return file >= 0; }
    // The open descriptors, for a process that must keep them.
    std::vector<int> descriptors() const;
    // Why a lock file that is there was not used ("" when it was, or none is
    // there).
    const std::string &refusal() const { return refused; }

    // In the daemon, on the descriptor it inherited: the lock is taken again
    // from a descriptor of this process, so that the lock table names this
    // process. False when another process took it in between (the lock is
    // then no longer held here; takeIfFree may take it later).
    bool takeOverInThisProcess();

    // The holder of the lock (the lock file's, else the folder's) classified;
    // its pid is pinned while it is looked at, so the answer is about the
    // process that held the lock. candidate, when given (the id that
    // settings.json records), is looked at first, then the processes named
    // like the room service: one that took the lock and holds it is found
    // from its own descriptors; the kernel's lock table, slow to read after a
    // quiet spell, is read only where none is.
    Holder whoHolds(pid_t candidate = 0) const;

    // With the lock file in use: the room service of the station's accounts
    // that holds the folder's lock (a daemon that started before the lock
    // file existed), 0 when none does. candidate as for whoHolds.
    pid_t stationOnFolder(pid_t candidate = 0) const;

    // Whether pid runs the room service under one of the station's accounts;
    // pinned while it is looked at.
    bool isStationProcess(pid_t pid) const;

    // Tries the lock again without waiting. True when it is now held here.
    bool takeIfFree();

    // Whether this process holds the lock of a station (after takeOver).
    static bool heldByThisProcess();

private:
    int lockDescriptor() const { return file >= 0 ? file : folder; }
    bool stationAccount(uid_t uid) const;
    // Every one of a process's user ids (real, effective, saved, file system) is a station account.
    bool stationAccounts(const uid_t (&uids)[4]) const;
    int openLockFile(bool create);
    Holder holderOf(int descriptor, pid_t candidate) const;
    // Whether pid is a room service of the station's accounts that took the
    // exclusive flock of the file id names ("major:minor:inode", as the
    // kernel lists locks) and holds it, as its own descriptors say.
    bool isStationHolder(pid_t pid, const std::string &id) const;

    std::string settingsName;
    std::string lockPath;
    std::string refused;
    int folder = -1;
    int file = -1;
    bool locked = false;
    bool busy = false;
    bool inThisProcess = false; // the lock's descriptor was opened by the daemon itself
};

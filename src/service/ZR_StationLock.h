// One room service per settings file. The daemon holds an exclusive flock on
// the settings folder itself (not on a file in it: the folder exists for every
// account that runs the service, and nothing has to be created in it) for its
// whole life. Whoever runs "install" or "uninstall", and whatever settings.json
// holds or has lost, the lock says whether a daemon of this settings file runs,
// and the kernel's lock table (/proc/locks) names the process that took it:
// the daemon takes it again from its own process once it has detached, so the
// table names the daemon itself.
//
// The folder is opened once, with no symbolic link followed on the way, and
// everything else works on that descriptor. The descriptor is close-on-exec:
// no started program ever holds the lock.
//
// The folder is readable by every account, so any account can take the lock.
// A holder is the station only when it runs the room service under root, the
// settings file's owner or the looking account; a lock that another account
// holds is none of the station's business: the station starts without it
// (settings.json alone then keeps it single) and never signals its holder.
//
// Errors: nothing throws; a folder that cannot be opened gives no lock
// (taken() and heldByAnother() both false).
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

class ZR_StationLock {
public:
    // What holds the lock, as seen from this process.
    struct Holder {
        enum Kind {
            nobody,       // free, or the holder is not visible from here
            station,      // a room service of this station's accounts
            otherProgram, // another program of those accounts
            otherAccount  // a process of any other account
        };
        Kind kind = nobody;
        pid_t pid = 0;
        uid_t uid = 0;
    };

    // Opens the folder of settingsFile and, when take, tries the lock without waiting (only
    // "install" takes it: a look that took it, even briefly, would make a
    // concurrent start-up take the looker for a running station).
    ZR_StationLock(const std::filesystem::path &settingsFile, bool take);
    ~ZR_StationLock();
    ZR_StationLock(const ZR_StationLock &) = delete;
    ZR_StationLock &operator=(const ZR_StationLock &) = delete;

    bool taken() const { return locked; }
    bool heldByAnother() const { return busy; }
    int descriptor() const { return fd; }

    // In the daemon, on the descriptor it inherited: the lock is taken again
    // from a descriptor of this process, so that the lock table names this
    // process. False when another start-up took it in between (the lock is
    // then no longer held here).
    bool takeOverInThisProcess();

    // The process that holds the lock (taken or not by this object); 0 when
    // nobody holds it or the holder is not visible from here.
    pid_t holder() const;

    // The holder classified; its pid is pinned while it is looked at, so the
    // answer is about the process that held the lock.
    Holder whoHolds() const;

    // Whether pid runs the room service under one of the station's accounts
    // (root, the settings file's owner, this process's account).
    bool isStationProcess(pid_t pid) const;

    // Tries the lock again without waiting (for a daemon that started while
    // another account held it). True when it is now held here.
    bool takeIfFree();

    // Whether this process holds the lock of a station (after takeOver).
    static bool heldByThisProcess();

private:
    bool stationAccount(uid_t uid) const;

    std::string fileName;
    int fd = -1;
    bool locked = false;
    bool busy = false;
};

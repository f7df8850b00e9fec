"""The watcher of one test program's run (platform/tests/run_guard.h starts it): it waits
until the program has ended, however it ended, then ends every process that carries the
run's mark in its environment (ORV_TEST_RUNS names the run's folder), removes the
sockets those held and left behind (an X server killed leaves its socket) and the X
servers' lock files, and removes the run's folder.

The program holds a POSIX record lock on <run>/lock from before it starts this watcher
until it ends: such a lock is the process's own (a child forked without an exec does not
inherit it) and the kernel lets it go when the process ends, by exit or by SIGKILL, so
the watcher's wait for the same lock returns exactly then. The watcher leaves the
program's session and process group, so a Ctrl+C in the program's terminal or a kill of
its group leaves it, and the program's own parent does not see it among its children.

Usage: run_guard.py <run folder>
"""
import ctypes
import fcntl
import glob
import os
import shutil
import signal
import stat
import sys
import time

MARK = b"ORV_TEST_RUNS="
# The processes get this long to end on SIGTERM (an X server removes its socket and lock
# then) before SIGKILL.
TERM_GRACE = 1.0
KILL_LIMIT = 10.0


def libc():
    try:
        return ctypes.CDLL(None, use_errno=True)
    except OSError:
        return None


LIBC = libc()


def as_owner(pid, read):
    """read() of what /proc tells of a process that only its owner may read (its
    environment, its open files); None when it is not readable (or gone). Root reads a
    process of another user with that user's file system identity: without the right to
    trace other users' processes (a container's root) the kernel lets a reader of the
    same user read it all the same."""
    try:
        return read()
    except PermissionError:
        pass
    except OSError:
        return None
    if os.geteuid() != 0 or LIBC is None:
        return None
    try:
        info = os.stat("/proc/%d" % pid)
    except OSError:
        return None
    LIBC.setfsgid(info.st_gid)
    LIBC.setfsuid(info.st_uid)
    try:
        return read()
    except OSError:
        return None
    finally:
        LIBC.setfsuid(0)
        LIBC.setfsgid(0)


def read_environ(pid):
    """The environment a process started with."""
    def read():
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read()
    return as_owner(pid, read)


def socket_inodes(pid):
    """The inodes of the sockets a process holds open."""
    def read():
        inodes = set()
        folder = "/proc/%d/fd" % pid
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except FileNotFoundError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
        return inodes
    return as_owner(pid, read) or set()


def state_of(pid):
    """A process's state letter and start time; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rfind(b")") + 2:].split()
    return fields[0].decode(), int(fields[19])


def marked(run):
    """The live processes (pid -> start time) whose environment names the run."""
    found = {}
    token = run.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        if pid == os.getpid():
            continue
        env = read_environ(pid)
        if not env:
            continue
        for entry in env.split(b"\0"):
            if entry.startswith(MARK) and token in entry[len(MARK):].split(b":"):
                state = state_of(pid)
                if state and state[0] not in "ZX":
                    found[pid] = state[1]
                break
    return found


def signal_all(pids, signals):
    for pid, started in pids.items():
        state = state_of(pid)
        if not state or state[1] != started:
            continue  # gone, or the id is another process's now
        for sig in signals:
            try:
                os.kill(pid, sig)
            except OSError:
                pass


def end_processes(run):
    """Ends every marked process: SIGTERM (and SIGCONT, for one that is stopped), then
    SIGKILL for those still running after the grace. The ids of all that were signalled,
    and the paths of the sockets they held."""
    seen = {}
    sockets = set()
    begun = time.monotonic()
    while True:
        left = marked(run)
        if not left:
            break
        fresh = {p: s for p, s in left.items() if seen.get(p) != s}
        sockets |= socket_paths(fresh)
        seen.update(left)
        waited = time.monotonic() - begun
        if waited < TERM_GRACE:
            signal_all(fresh, (signal.SIGTERM, signal.SIGCONT))
        elif waited < KILL_LIMIT:
            signal_all(left, (signal.SIGKILL,))
        else:
            break
        time.sleep(0.05)
    return set(seen), sockets


def socket_paths(pids):
    """The paths of the named sockets that those processes hold open (from the kernel's
    table of Unix sockets, matched by the sockets' inodes)."""
    inodes = set()
    for pid in pids:
        inodes |= socket_inodes(pid)
    paths = set()
    try:
        with open("/proc/net/unix") as f:
            next(f)
            for line in f:
                fields = line.split()
                if len(fields) >= 8 and fields[6] in inodes and fields[7].startswith("/"):
                    paths.add(fields[7])
    except (OSError, StopIteration):
        pass
    return paths


def remove_leftovers(ended, sockets):
    """The sockets that the ended processes held and did not remove, and the lock files
    of X servers among them that named a display (the servers that pick their display
    themselves write none)."""
    for path in sockets:
        try:
            if stat.S_ISSOCK(os.lstat(path).st_mode):
                os.unlink(path)
        except OSError:
            pass
    for lock in glob.glob("/tmp/.X*-lock"):
        number = lock[len("/tmp/.X"):-len("-lock")]
        if not number.isdigit():
            continue
        try:
            with open(lock) as f:
                owner = int(f.read().strip() or 0)
        except (OSError, ValueError):
            continue
        if owner in ended and state_of(owner) is None:
            for path in (lock, "/tmp/.X11-unix/X" + number):
                try:
                    os.unlink(path)
                except OSError:
                    pass


def main():
    run = os.path.abspath(sys.argv[1])
    for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGPIPE):
        signal.signal(sig, signal.SIG_IGN)
    fd = os.open(os.path.join(run, "lock"), os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX)  # returns once the program has ended
    ended, sockets = end_processes(run)
    remove_leftovers(ended, sockets)
    # Folders the program made elsewhere, which it removes itself when it ends on its own
    # (and keeps when a test failed, for reading), and which no one else would remove
    # after a kill.
    if not os.path.exists(os.path.join(run, "ended")):
        try:
            with open(os.path.join(run, "elsewhere")) as f:
                for line in f.read().splitlines():
                    if line:
                        shutil.rmtree(line, ignore_errors=True)
        except OSError:
            pass
    shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    # Off the program's process tree, session and terminal: the program waits only for
    # the first process, which ends at once.
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    # Nothing of the program's: a reader of its output (ctest) waits for no watcher.
    os.closerange(3, 65536)
    devnull = os.open(os.devnull, os.O_RDWR)
    for target in (0, 1, 2):
        os.dup2(devnull, target)
    if devnull > 2:
        os.close(devnull)
    main()

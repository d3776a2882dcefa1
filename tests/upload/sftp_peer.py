#!/usr/bin/env python3
"""A scripted SFTP version 3 server for the tests, run by a test's own sshd as its sftp subsystem
(so that the SSH layer stays real): sftp_peer.py STATE_DIR

It serves the files below its working folder (the account's home) and behaves as STATE_DIR/modes
says: line N (counted from 1) holds the words for the Nth session, read with STATE_DIR/count
(sessions so far). Every request goes to STATE_DIR/log as one line ("OPEN path flags", "WRITE
path offset length", "RENAME from to", ...), so that a test can tell which requests came.

The words:
  posix               VERSION offers posix-rename@openssh.com (else no extension at all)
  refuse-rename       every RENAME is answered with permission denied
  refuse-rename-temp  a RENAME of a ".hailpost-" temporary file (not an "-old-" copy) is refused
  refuse-inplace      an OPEN without the exclusive flag is refused (permission denied)
  refuse-exclusive    an exclusive OPEN is refused with failure, as for a name that exists
  drip-version        VERSION comes one byte every 0.1 s (a long extension makes it take 30 s)
  drip-status         the first WRITE's STATUS comes one byte every 0.1 s (with a long message)
  drop-write          the session ends at the first WRITE, after half its bytes went to the file
  drop-aside          the session ends, unanswered, once a RENAME moved a page aside (to a name
                      with ".hailpost-old-")
  slow-ack            every WRITE is answered as if its bytes came at 1500 bytes a second
"""
import os
import struct
import sys
import time

STATE = sys.argv[1]
OK, EOF_, NO_SUCH_FILE, PERMISSION_DENIED, FAILURE, OP_UNSUPPORTED = 0, 1, 2, 3, 4, 8

out = sys.stdout.buffer
inp = sys.stdin.buffer


def session_modes():
    count_file = os.path.join(STATE, "count")
    try:
        with open(count_file) as f:
            count = int(f.read().strip() or "0")
    except FileNotFoundError:
        count = 0
    with open(count_file, "w") as f:
        f.write(str(count + 1))
    with open(os.path.join(STATE, "modes")) as f:
        lines = f.read().splitlines()
    return set(lines[count].split()) if count < len(lines) else {"posix"}


MODES = session_modes()


def log(line):
    with open(os.path.join(STATE, "log"), "a") as f:
        f.write(line + "\n")


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(payload, drip=False):
    packet = struct.pack(">I", len(payload)) + payload
    if not drip:
        out.write(packet)
        out.flush()
        return
    for i in range(len(packet)):
        out.write(packet[i:i + 1])
        out.flush()
        time.sleep(0.1)


def string(data):
    return struct.pack(">I", len(data)) + data


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        (value,) = struct.unpack_from(">I", self.data, self.at)
        self.at += 4
        return value

    def u64(self):
        (value,) = struct.unpack_from(">Q", self.data, self.at)
        self.at += 8
        return value

    def str(self):
        n = self.u32()
        value = self.data[self.at:self.at + n]
        self.at += n
        return value

    def attrs(self):
        flags = self.u32()
        mode = None
        if flags & 0x1:
            self.u64()
        if flags & 0x2:
            self.u32(), self.u32()
        if flags & 0x4:
            mode = self.u32()
        if flags & 0x8:
            self.u32(), self.u32()
        return mode


def status(rid, code, message="", drip=False):
    send(bytes([101]) + struct.pack(">I", rid) + struct.pack(">I", code) +
         string(message.encode()) + string(b"en"), drip)


def errno_status(rid, error):
    code = {2: NO_SUCH_FILE, 13: PERMISSION_DENIED, 1: PERMISSION_DENIED}.get(error.errno, FAILURE)
    status(rid, code, error.strerror or "")


def is_temporary(path):
    name = os.path.basename(path)
    return name.startswith(".") and ".hailpost-" in name and ".hailpost-old-" not in name


def main():
    handles = {}
    next_handle = 0
    writes = 0
    statuses_dripped = False
    init = Reader(read_exact(struct.unpack(">I", read_exact(4))[0]))
    log("INIT")
    version = bytes([2]) + struct.pack(">I", 3)
    if "posix" in MODES:
        version += string(b"posix-rename@openssh.com") + string(b"1")
    if "drip-version" in MODES:
        version += string(b"padding@example.com") + string(b"x" * 300)
    send(version, "drip-version" in MODES)
    del init
    while True:
        body = read_exact(struct.unpack(">I", read_exact(4))[0])
        kind = body[0]
        r = Reader(body[1:])
        rid = r.u32()
        try:
            if kind == 3:  # OPEN
                path = r.str().decode()
                flags = r.u32()
                mode = r.attrs()
                log("OPEN %s %d" % (path, flags))
                exclusive = bool(flags & 0x20)
                if exclusive and "refuse-exclusive" in MODES:
                    status(rid, FAILURE, "the file exists")
                    continue
                if not exclusive and "refuse-inplace" in MODES:
                    status(rid, PERMISSION_DENIED, "no writing in place here")
                    continue
                os_flags = os.O_WRONLY
                if flags & 0x08:
                    os_flags |= os.O_CREAT
                if flags & 0x10:
                    os_flags |= os.O_TRUNC
                if exclusive:
                    os_flags |= os.O_EXCL
                fd = os.open(path, os_flags, mode if mode is not None else 0o644)
                next_handle += 1
                handle = str(next_handle).encode()
                handles[handle] = (fd, path)
                send(bytes([102]) + struct.pack(">I", rid) + string(handle))
            elif kind == 6:  # WRITE
                handle = r.str()
                offset = r.u64()
                data = r.str()
                fd, path = handles[handle]
                log("WRITE %s %d %d" % (path, offset, len(data)))
                writes += 1
                if "drop-write" in MODES and writes == 1:
                    os.pwrite(fd, data[:len(data) // 2], offset)
                    os._exit(0)
                os.pwrite(fd, data, offset)
                if "slow-ack" in MODES:
                    time.sleep(len(data) / 1500.0)
                drip = "drip-status" in MODES and not statuses_dripped
                statuses_dripped = statuses_dripped or drip
                status(rid, OK, "written" + (" slowly" * 60 if drip else ""), drip)
            elif kind == 4:  # CLOSE
                handle = r.str()
                fd, path = handles.pop(handle)
                log("CLOSE %s" % path)
                os.close(fd)
                status(rid, OK)
            elif kind == 9:  # SETSTAT
                path = r.str().decode()
                mode = r.attrs()
                log("SETSTAT %s" % path)
                if mode is not None:
                    os.chmod(path, mode & 0o7777)
                status(rid, OK)
            elif kind == 13:  # REMOVE
                path = r.str().decode()
                log("REMOVE %s" % path)
                os.remove(path)
                status(rid, OK)
            elif kind == 17:  # STAT
                path = r.str().decode()
                log("STAT %s" % path)
                st = os.stat(path)
                send(bytes([105]) + struct.pack(">I", rid) + struct.pack(">II", 4, st.st_mode))
            elif kind == 18:  # RENAME, which replaces nothing (version 3)
                source = r.str().decode()
                target = r.str().decode()
                log("RENAME %s %s" % (source, target))
                if "refuse-rename" in MODES or ("refuse-rename-temp" in MODES and
                                                is_temporary(source)):
                    status(rid, PERMISSION_DENIED, "renaming is not allowed here")
                elif os.path.lexists(target):
                    status(rid, FAILURE, "the target exists")
                else:
                    os.rename(source, target)
                    if "drop-aside" in MODES and ".hailpost-old-" in target:
                        os._exit(0)
                    status(rid, OK)
            elif kind == 200:  # EXTENDED
                name = r.str().decode()
                if name == "posix-rename@openssh.com" and "posix" in MODES:
                    source = r.str().decode()
                    target = r.str().decode()
                    log("POSIX-RENAME %s %s" % (source, target))
                    os.replace(source, target)
                    status(rid, OK)
                else:
                    log("EXTENDED %s" % name)
                    status(rid, OP_UNSUPPORTED)
            else:
                log("TYPE %d" % kind)
                status(rid, OP_UNSUPPORTED)
        except OSError as error:
            errno_status(rid, error)


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        os._exit(0)

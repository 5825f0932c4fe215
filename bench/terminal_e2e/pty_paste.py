#!/usr/bin/env python3
"""ssh in a pseudo-terminal of its own, with nothing between: how fast a paste can go through a remote tty at
all, whatever the terminal. Logs in (the password from SSHPASS, through sshpass), sets the remote tty's echo,
starts `cat > REMOTE_FILE`, then writes LOCAL_FILE's bytes into the pty as a terminal sends a paste (CR line
ends), reading back whatever comes (the echo), and times from the first write until the remote file, seen as
REMOTE_PATH on this machine, holds all of them.

  pty_paste.py PORT USER LOCAL_FILE REMOTE_FILE REMOTE_PATH on|off    prints one JSON object: {"ms": ...}
"""
import json
import os
import pty
import select
import signal
import sys
import time

port, user, local, remote, remote_path, echo = sys.argv[1:7]

pid, fd = pty.fork()
if pid == 0:
    stty = 'echo' if echo == 'on' else '-echo'
    os.execvp('sshpass', ['sshpass', '-e', 'ssh', '-tt', '-e', 'none', '-o', 'StrictHostKeyChecking=no',
                          '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-p', port, f'{user}@127.0.0.1',
                          f'stty {stty}; echo READY; exec cat > {remote}'])

seen = b''
end = time.monotonic() + 30
while b'READY\r\n' not in seen:
    if time.monotonic() > end:
        print(f'no log-in within 30 s: {seen[-200:]!r}', file=sys.stderr)
        sys.exit(1)
    ready, _, _ = select.select([fd], [], [], 1)
    if ready:
        seen += os.read(fd, 65536)

with open(local, 'rb') as f:
    data = f.read().replace(b'\n', b'\r')
os.set_blocking(fd, False)
started = time.monotonic()
at = 0
while at < len(data):
    readable, writable, _ = select.select([fd], [fd], [], 30)
    if not readable and not writable:
        print(f'the pty took nothing for 30 s, {at} of {len(data)} bytes written', file=sys.stderr)
        sys.exit(1)
    if readable:
        try:
            os.read(fd, 1 << 20)
        except BlockingIOError:
            pass
    if writable:
        try:
            at += os.write(fd, data[at:at + 65536])
        except BlockingIOError:
            pass
stall = time.monotonic()
last = -1
while True:
    try:
        size = os.stat(remote_path).st_size
    except FileNotFoundError:
        size = 0
    if size >= len(data):
        break
    if size != last:
        last, stall = size, time.monotonic()
    if time.monotonic() - stall > 30:
        print(f'the remote file stopped at {size} of {len(data)} bytes', file=sys.stderr)
        sys.exit(1)
    try:
        os.read(fd, 1 << 20)
    except (BlockingIOError, OSError):
        pass
    time.sleep(0.01)
print(json.dumps({'ms': round((time.monotonic() - started) * 1000)}))
os.kill(pid, signal.SIGTERM)

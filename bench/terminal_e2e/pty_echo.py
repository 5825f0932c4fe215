#!/usr/bin/env python3
"""ssh in a pseudo-terminal of its own, with nothing between: the latency a terminal emulator's side of
the pty sees. Logs in (the password from SSHPASS, through sshpass), starts `cat > /dev/null`, then times
each key from its write to the pty until its echo is read back, and each paste (the bytes a terminal sends
for it, CR line ends) until its last line's echo is read back.

  pty_echo.py PORT USER KEYS PASTES PASTE_BYTES    prints one JSON object: {"keys": [ms...], "pastes": [ms...]}
"""
import json
import os
import pty
import select
import signal
import sys
import time

port, user, keys, pastes, paste_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


pid, fd = pty.fork()
if pid == 0:
    os.execvp('sshpass', ['sshpass', '-e', 'ssh', '-tt', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
                          '-o', 'LogLevel=ERROR', '-p', port, f'{user}@127.0.0.1'])

seen = bytearray()


def read_until(needle, limit_s=20.0):
    """Reads until `needle` has arrived after the bytes seen so far were cleared; gives the time it came."""
    end = time.monotonic() + limit_s
    while needle not in seen:
        left = end - time.monotonic()
        if left <= 0:
            fail(f'no {needle!r} within {limit_s} s; last bytes: {bytes(seen[-200:])!r}')
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                fail('the ssh client ended')
            seen.extend(chunk)
    return time.perf_counter()


def drain(quiet_s=0.3):
    while select.select([fd], [], [], quiet_s)[0]:
        try:
            os.read(fd, 65536)
        except OSError:
            return
    seen.clear()


def send(data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def paste_text(round_no):
    """`paste_bytes` bytes as a terminal sends a paste: lines with CR ends, the last naming its round."""
    last = f'LAST{round_no:06d}END'
    body = ''
    i = 0
    while len(body) + 80 + len(last) + 1 <= paste_bytes:
        body += f'{i:08d} ' + ('pasted-text-' * 6)[:70] + '\r'
        i += 1
    last = last + '.' * max(0, paste_bytes - len(body) - len(last) - 1)
    return (body + last + '\r').encode(), last.encode()


try:
    read_until(b'$ ', 30.0)
    send(b'cat > /dev/null\r')
    read_until(b'cat > /dev/null\r\n')
    drain()
    key_ms = []
    letters = b'abcdefghijklmnopqrstuvwxyz'
    for i in range(keys):
        if i and i % 20 == 0:
            send(b'\r')
            read_until(b'\r\n')
            drain(0.05)
        key = letters[i % 26:i % 26 + 1]
        seen.clear()
        started = time.perf_counter()
        send(key)
        key_ms.append((read_until(key) - started) * 1000)
    send(b'\r')
    read_until(b'\r\n')
    drain(0.1)
    paste_ms = []
    for r in range(pastes):
        data, last = paste_text(r)
        seen.clear()
        started = time.perf_counter()
        send(data)
        paste_ms.append((read_until(last) - started) * 1000)
        drain(0.05)
    print(json.dumps({'keys': key_ms, 'pastes': paste_ms}))
finally:
    # Ctrl+D ends cat and the shell; the client is ours to end if it lingers.
    try:
        send(b'\x04')
        time.sleep(0.2)
        send(b'\x04')
    except OSError:
        pass
    end = time.monotonic() + 5
    while time.monotonic() < end:
        if os.waitpid(pid, os.WNOHANG) != (0, 0):
            break
        time.sleep(0.05)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)

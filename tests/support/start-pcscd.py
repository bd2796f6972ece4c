#!/usr/bin/env python3
"""Starts pcscd on a private socket, as systemd's socket activation would, so a test's
smart-card stack never meets the system's (pcscd itself always listens on the system path).

    start-pcscd.py SOCKET READER_CONF_DIR
"""
import os
import socket
import sys

path, readers = sys.argv[1], sys.argv[2]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.chmod(path, 0o600)
listener.listen(64)
if listener.fileno() != 3:
    os.dup2(listener.fileno(), 3)
os.set_inheritable(3, True)
os.environ["LISTEN_FDS"] = "1"
os.environ["LISTEN_PID"] = str(os.getpid())  # exec keeps the process id
os.execv("/usr/sbin/pcscd", ["pcscd", "--foreground", "--config", readers])

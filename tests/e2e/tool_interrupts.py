"""Ctrl-C sent to a tool process at a known point.

interrupt_when: once a line of the tool's standard output says so.
BlockedOutput: while the tool is held at its first line of standard error.
The tool runs with -v, so the library's lines go there as they come; that
output is a pipe already full, so the first line blocks: a signal sent then
lands at a known point (for a camera command, inside the camera's open,
whose lines come first), whatever the machine's load. Reading the pipe lets
the process go on.
"""
import fcntl
import os
import signal
import subprocess
import time


def _finished(process, timeout):
    """communicate(), and a process that overran `timeout` killed: no test leaves one behind."""
    try:
        return process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise


def interrupt_when(arguments, ready, delay=0.0, timeout=60):
    """Runs the tool, sends SIGINT `delay` seconds after `ready(line)` holds
    for a line of its standard output, and returns (status, standard output,
    standard error, seconds from the signal to the end)."""
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = ""
    while True:
        line = process.stdout.readline()
        if not line:
            process.kill()
            raise AssertionError("the awaited line never came: " + seen + process.communicate()[1])
        seen += line
        if ready(line):
            break
    time.sleep(delay)
    process.send_signal(signal.SIGINT)
    asked = time.monotonic()
    stdout, stderr = _finished(process, timeout)
    return process.returncode, seen + stdout, stderr, time.monotonic() - asked


def _blocked_in_write_to_stderr(pid):
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    # x86-64 write(2) is call 1; aarch64's is 64. The first argument is the descriptor.
    return len(fields) > 1 and fields[0] in ("1", "64") and int(fields[1], 16) == 2


class BlockedOutput:
    def __init__(self, arguments, timeout=30):
        self.reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(writer, False)
        try:
            while True:
                os.write(writer, b"\0" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        # -v: the library's lines go to standard error (unbuffered) as they come.
        self.process = subprocess.Popen([arguments[0], *arguments[1:], "-v"], stdout=subprocess.PIPE, stderr=writer)
        os.close(writer)
        deadline = time.monotonic() + timeout
        while not _blocked_in_write_to_stderr(self.process.pid):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                output, _ = self.process.communicate()
                raise AssertionError("the process never wrote to its standard error: " + output.decode())
            time.sleep(0.01)

    def finish(self, timeout=60):
        """Lets the process go on; returns (status, standard output, standard error after the filler)."""
        errors = b""
        while True:
            chunk = os.read(self.reader, 65536)
            if not chunk:
                break
            errors += chunk
        os.close(self.reader)
        output, _ = _finished(self.process, timeout)
        return self.process.returncode, output.decode(), errors.lstrip(b"\0").decode()

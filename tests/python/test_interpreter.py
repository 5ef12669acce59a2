"""The module as a citizen of the interpreter: a process exits cleanly while
a daemon thread is inside a call, and Ctrl-C (or any signal handler that
raises) stops a long call the way it stops a Python loop."""
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from support import PY2, TestCase

# Workloads a daemon thread runs when the main thread reaches the end of the
# script: calls that give the interpreter lock up (primes, key pairs, long
# hashes, ciphers and random strings) and take it back while Python exits.
DAEMON_WORK = [
    'cryvane.gen_prime(256)',
    'cryvane.rsa_keypair(1024, b"")',
    'cryvane.hash(cryvane.HASH_SHA256, b"x" * 100000)',
    'cryvane.aes_cbc_enc(b"x" * 65536, b"k" * 16, b"i" * 16)',
    'cryvane.random(100000)',
]
DAEMON = '''
import threading, time, cryvane
def work():
    while True:
        %s
t = threading.Thread(target=work)
t.daemon = True
t.start()
time.sleep(%s)
'''


def spawn(code, **kwargs):
    return subprocess.Popen([sys.executable, '-c', textwrap.dedent(code)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kwargs)


class ExitWithBusyDaemonThread(TestCase):
    def test_process_exits_as_it_would_without_the_module(self):
        # Each run ends while the thread is inside a call or waiting for the
        # lock; the delays spread the moment of exit over both.
        for work in DAEMON_WORK:
            for delay in ('0.05', '0.1', '0.2', '0.3'):
                for _ in range(2):
                    proc = spawn(DAEMON % (work, delay))
                    out, err = proc.communicate()
                    err = err.decode('utf-8', 'replace')
                    # Python 2 itself may report the daemon thread's next
                    # statement failing on the torn-down module globals, as
                    # it does for any daemon thread, with hashlib too.
                    quiet = err == '' or (PY2 and err.startswith('Exception in thread') and
                                          'interpreter shutdown' in err)
                    self.assertTrue(proc.returncode == 0 and quiet,
                                    '%s, exit after %s s: status %d\n%s' % (work, delay, proc.returncode, err))


# The child reports "go" right before the call, then what ended the call and
# the CPU time it had used by then.
CALL = '''
import os, signal, sys, time, cryvane
%s
sys.stdout.write("go\\n"); sys.stdout.flush()
try:
    result = %s
    print("returned")
except BaseException as e:
    print(type(e).__name__ + ": " + str(e))
print(repr(sum(os.times()[:2])))
'''


def cpu_seconds_of(pid):
    """The CPU time (user and system) process pid has used, as os.times()
    counts it in the process itself."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf('SC_CLK_TCK'))


class LongCallsHearSignals(TestCase):
    def interrupt(self, setup, call, signum=signal.SIGINT):
        """Runs call in a child, sends it signum one second in; returns what
        ended the call and the work the call did after the signal, in CPU
        seconds of the child: on a busy machine the wall clock would count
        the time others ran, while the work done before the call notices the
        signal is what the polling bounds."""
        proc = spawn(CALL % (setup, call))
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(proc.stdout.readline(), b'go\n')
        time.sleep(1.0)
        used = cpu_seconds_of(proc.pid)
        proc.send_signal(signum)
        # A call that ignores the signal may run for hours: it fails here.
        deadline = time.time() + 60
        while proc.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
            self.fail('%s still ran a minute after the signal' % call)
        out, err = proc.communicate()
        outcome, ended = out.decode('ascii').strip().split('\n')
        return outcome, float(ended) - used, err

    # Work a call may do after the signal, in CPU seconds; the sanitizers'
    # checks make our own code a few times slower.
    LIMIT = 3.0 if 'asan' in os.environ.get('LD_PRELOAD', '') else 1.0

    def test_ctrl_c_stops_long_prime_and_key_searches(self):
        # The largest key pair spends its first second on one candidate of
        # 2^28 bits: trial division, then the first Montgomery products,
        # each of which alone would take hours.
        for call in ('cryvane.gen_prime(8192)', 'cryvane.rsa_keypair(8192, b"")', 'cryvane.rsa_keypair(2 ** 29, b"")'):
            outcome, took, err = self.interrupt('', call)
            self.assertEqual(outcome, 'KeyboardInterrupt: ', (call, err))
            self.assertLess(took, self.LIMIT, call)

    def test_ctrl_c_stops_exponentiation_of_very_large_operands(self):
        # A 2^24-bit odd modulus and a long exponent: setting the modulus up
        # alone takes 2^24 modular doublings of 2^18 limbs.
        size = 'size = 2 ** 21'
        call = 'cryvane.rsa_std_cipher(b"\\x02" * size, b"\\x03" * size, b"\\xff" * size)'
        outcome, took, err = self.interrupt(size, call)
        self.assertEqual(outcome, 'KeyboardInterrupt: ', err)
        self.assertLess(took, self.LIMIT)

    def test_any_raising_handler_stops_the_call_with_its_exception(self):
        setup = ('class Stop(Exception): pass\n'
                 'def handler(*_): raise Stop("asked to stop")\n'
                 'signal.signal(signal.SIGUSR1, handler)')
        outcome, took, err = self.interrupt(setup, 'cryvane.gen_prime(8192)', signal.SIGUSR1)
        self.assertEqual(outcome, 'Stop: asked to stop', err)
        self.assertLess(took, self.LIMIT)

    def test_a_handler_that_returns_lets_the_call_finish(self):
        # The handler runs while the call works (not only after it), and the
        # call then completes with a real result.
        code = CALL % ('ran = []\n'
                       'signal.signal(signal.SIGUSR1, lambda *_: ran.append(time.time()))',
                       '[cryvane.gen_prime(512) for _ in range(400)]\n'
                       '    ended = time.time()\n'
                       '    assert all(len(p) == 64 for p in result)\n'
                       '    print("handler ran %.2f s before the end" % (ended - ran[0]))')
        proc = spawn(code)
        self.assertEqual(proc.stdout.readline(), b'go\n')
        time.sleep(0.5)
        proc.send_signal(signal.SIGUSR1)
        out, err = proc.communicate()
        lines = out.decode('ascii').split('\n')[:-2]
        self.assertEqual(lines[1], 'returned', err)
        self.assertGreater(float(lines[0].split()[2]), 0.05, lines)


if __name__ == '__main__':
    unittest.main()

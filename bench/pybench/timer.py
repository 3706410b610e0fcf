"""The timer: medians of samples of about SECONDS each, and the cores
other processes kept busy while a figure was measured (a figure they
disturbed is measured again)."""

import os
import resource
import statistics
import subprocess
import time

REPEATS = 7
SECONDS = 0.1  # a sample's length, about


class Timing:
    """Seconds a call: the median of the samples, and their extremes."""

    def __init__(self, samples):
        self.median = statistics.median(samples)
        self.low, self.high = min(samples), max(samples)


def measure(fn, seconds=None, repeats=None):
    """REPEATS samples of about seconds each, after finding how many calls
    fill one (which also warms the call up)."""
    seconds = SECONDS if seconds is None else seconds
    repeats = REPEATS if repeats is None else repeats

    def run(number):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        return time.perf_counter() - start

    run(1)
    number = 1
    while True:
        spent = run(number)
        if spent >= 0.01 or number >= 10**6:
            break
        number *= 10
    number = max(1, int(number * seconds / spent))
    return Timing([run(number) / number for _ in range(repeats)])


def once(fn, repeats=None):
    """REPEATS samples of one call each, for calls long enough to time
    alone (no warm-up call)."""
    repeats = REPEATS if repeats is None else repeats
    samples = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - start)
    return Timing(samples)


def load():
    out = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    return out or "load average: %.2f, %.2f, %.2f" % os.getloadavg()


TICK = os.sysconf("SC_CLK_TCK")


class Others:
    """The cores that other processes kept busy from its start to read():
    the machine's busy time in /proc/stat less this process's (and its
    waited-for children's), and the hypervisor's steal. The load average
    counts this benchmark's own threads; this does not."""

    def __init__(self):
        self.start = self.now()

    @staticmethod
    def now():
        with open("/proc/stat") as f:
            user, nice, system, idle, iowait, irq, softirq, steal = (int(v) for v in f.readline().split()[1:9])
        me = resource.getrusage(resource.RUSAGE_SELF)
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        own = me.ru_utime + me.ru_stime + children.ru_utime + children.ru_stime
        return time.perf_counter(), (user + nice + system + irq + softirq) / TICK, steal / TICK, own

    def read(self):
        (t, busy, steal, own), (t0, busy0, steal0, own0) = self.now(), self.start
        wall = max(t - t0, 1e-9)
        return max(0.0, busy - busy0 - (own - own0)) / wall, (steal - steal0) / wall

    def text(self):
        others, steal = self.read()
        return f"{others:.2f}" + (f" (steal {steal:.2f})" if steal >= 0.05 else "")


RETRIES = 2  # times a figure is measured again when others disturbed it
NOISY = 0.2  # cores busy with other processes that disturb a figure


def quietly(fn, retries=None):
    """fn()'s result and the cores other processes kept busy meanwhile (as
    text); fn runs again, up to RETRIES times, while those were NOISY or more."""
    retries = RETRIES if retries is None else retries
    for attempt in range(retries + 1):
        watch = Others()
        result = fn()
        if watch.read()[0] < NOISY:
            break
    return result, watch.text() + (f" ({attempt + 1} runs)" if attempt else "")


def wait_quiet(limit, most=3600):
    """Waits (at most most seconds) until other processes keep fewer than
    limit cores busy over 10 s and the load average is below 1.5."""
    started = time.perf_counter()
    while time.perf_counter() - started < most:
        watch = Others()
        time.sleep(10)
        if watch.read()[0] < limit and os.getloadavg()[0] < 1.5:
            break
    return time.perf_counter() - started

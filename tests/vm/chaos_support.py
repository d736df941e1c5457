"""What the runs of many writers share: the wire cut into holds of the lock,
each hold given to the call whose record it starts, the key's memory as the
wire wrote it, and the figures a run prints."""
from vm_support import MARKER, block

MARKER_WRITE = block(320, MARKER)


# --- the wire ------------------------------------------------------------------

def holds(requests):
    """The requests cut into holds of the lock: each starts with the marker.
    Requests before the first marker come back as a hold of their own."""
    out = []
    for r in requests:
        if r.key() == MARKER_WRITE or not out:
            out.append([])
        out[-1].append(r.key())
    return out


def owners(runs, calls):
    """Gives each run on the wire to a call whose record it starts, every
    call at most one run, every call that stored the whole of its record.
    Returns {run index: call} or None when no such assignment exists."""
    def fits(run, call):
        want = call.expected()
        return want is not None and run == want[:len(run)] and (
            call.stored != 1 or len(run) == len(want))

    def place(i, free, given):
        if i == len(runs):
            return given if all(c in given.values() for c in free_stored) else None
        for call in list(free):
            if fits(runs[i], call):
                free.remove(call)
                given[i] = call
                found = place(i + 1, free, given)
                if found is not None:
                    return found
                del given[i]
                free.append(call)
        return None

    free_stored = [c for c in calls if c.stored == 1]
    return place(0, list(calls), {})


def replay(memory, runs):
    memory = bytearray(memory)
    for run in runs:
        for command, address, data in run:
            if command in (0x11, 0x13):
                memory[address:address + len(data)] = data
    return bytes(memory)


class Figures:
    def __init__(self):
        self.calls = self.stored = self.unplugs = self.kills = self.hangs = 0
        self.failures = {}
        self.slowest = (0.0, "")

    def failed(self, cause):
        self.failures[cause] = self.failures.get(cause, 0) + 1

    def took(self, call):
        if call.seconds > self.slowest[0]:
            self.slowest = (call.seconds, f"{call} on a type-{call.key_type} key")

    def show(self, what):
        causes = ", ".join(f"{n} {cause}" for cause, n in sorted(self.failures.items())) or "none"
        print(f"    {what}: {self.calls} calls, {self.stored} stored, failures: {causes}; "
              f"{self.unplugs} unplugs, {self.kills} kills, {self.hangs} hangs; slowest call "
              f"{self.slowest[0]:.2f} s ({self.slowest[1]})", flush=True)

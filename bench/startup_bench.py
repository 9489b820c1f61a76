"""How soon the command-line host answers: `lumivox info` to its exit and
`lumivox convert` to its "Converting" line, from the moment the process is
started, on a warm cache.

Beside them, run alike: a bare process start (/bin/true), the floor any
program pays, and `lumivox --version`, which loads the engine and returns
before any command runs. Every round runs each of them once, in turn, first
pinned to two CPUs of this process's set (taskset) and then on all of them;
the figures are min / median / max over the rounds, with the load average
beside them, since other work on the machine moves them. Goal: `info` and
the start of `convert` within 0.1 s in every run.

  /usr/bin/python3 bench/startup_bench.py build/apps/lumivox build/apps/make_sample_stack [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS = 0.1


def run_to_exit(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return seconds


def run_to_line(command, env, prefix):
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = None
    for line in process.stderr:
        if line.startswith(prefix):
            seconds = time.perf_counter() - start
            break
    rest = process.stderr.read()
    process.wait()
    if seconds is None or process.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), rest.decode(errors="replace")))
    return seconds


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    lumivox = os.path.abspath(sys.argv[1])
    make_stack = os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    cpus = sorted(os.sched_getaffinity(0))
    pinned = ["taskset", "-c", ",".join(str(c) for c in cpus[-2:])]

    folder = tempfile.mkdtemp(prefix="startup_bench")
    try:
        env = dict(os.environ)
        # The settings and working databases stay in the bench's folder.
        env["LUMIVOX_HOME_ROOT"] = os.path.join(folder, "home")
        stack = os.path.join(folder, "stack.tif")
        subprocess.run([make_stack, stack, "--size", "256x256x64", "--bits", "8"], check=True,
                       stdout=subprocess.DEVNULL)
        project = os.path.join(folder, "projects")
        subprocess.run([lumivox, "convert", stack, project], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        output = os.path.join(folder, "out")

        def convert(prefix):
            shutil.rmtree(output, ignore_errors=True)
            return run_to_line(prefix + [lumivox, "convert", stack, output], env, b"Converting")

        contenders = [
            ("bare process start", lambda prefix: run_to_exit(prefix + ["/bin/true"], env), False),
            ("lumivox --version", lambda prefix: run_to_exit(prefix + [lumivox, "--version"], env), False),
            ("lumivox info (to exit)", lambda prefix: run_to_exit(
                prefix + [lumivox, "info", os.path.join(project, "stack")], env), True),
            ("lumivox convert (to \"Converting\")", convert, True),
        ]
        modes = [("pinned to CPUs " + pinned[2], pinned), ("on all %d CPUs" % len(cpus), [])]
        # Warm: every file each contender reads is in the page cache.
        for _, function, _ in contenders:
            for _, prefix in modes:
                function(prefix)
        times = {}
        loads = []
        for _ in range(rounds):
            for mode, prefix in modes:
                for name, function, _ in contenders:
                    times.setdefault((mode, name), []).append(function(prefix))
            loads.append(os.getloadavg()[0])

        print("start-up, warm cache, %d rounds; load average %.1f to %.1f" % (rounds, min(loads), max(loads)))
        missed = []
        for mode, _ in modes:
            print(mode)
            for name, _, judged in contenders:
                values = sorted(times[(mode, name)])
                line = "  %-36s min %6.1f  median %6.1f  max %6.1f ms" % (
                    name, values[0] * 1e3, statistics.median(values) * 1e3, values[-1] * 1e3)
                if judged:
                    met = values[-1] <= GOAL_SECONDS
                    line += "   goal <= %.0f ms in every run: %s" % (GOAL_SECONDS * 1e3, "met" if met else "MISSED")
                    if not met:
                        missed.append("%s, %s" % (name, mode))
                print(line)
        for what in missed:
            print("MISSED: %s" % what)
        return 1 if missed else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

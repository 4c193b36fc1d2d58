#!/usr/bin/env python3
"""Fails every file-system call of a curatrix run in turn and checks what the run leaves.

For each scenario the sweep first runs curatrix undisturbed under the fault library
(tests/fault_shim/fault_shim.cpp) to count its calls and to take the reference state; then,
for every N (or every stride-th one), it runs the scenario from the same starting state with
call N failing once with the chosen errno, reruns it undisturbed, and checks:

  1. no run ends by a signal or hangs, and the faulty run's exit code is not 0 when the state
     it left differs from the reference (its exit code is 0, 1 or 2 and nothing else);
  2. after the rerun the sandbox (gallery or download folder with every file's mode and
     content, records, gallery manifest, settings, folders root, temporary folder) equals
     the reference of the clean run;
  3. the faulty run changed nothing outside the gallery, the download folder and the
     temporary folder (the settings and folders root are as before the run or as the clean
     run leaves them), the sources are unchanged at the end, and no working file
     (".curatrix-" in its name) or work folder is left after the rerun (they differ from
     the reference otherwise);
  4. the standard error of a faulty run that failed names the cause (the errno's text).

Scenarios: install-folder, install-web, update (1.0 to 2.0 of two packages), uninstall,
downloadall (into a mirror folder), strings (a string-pack-only update). The sources are
published from the demo tree with curatrix-publish; the web source is served on 127.0.0.1 by
a server in this program.

Prints one line per failing run and a summary line "scenarios S, runs R, failures F, ...";
exits with 1 when a run failed, 2 when the sweep could not start.
"""

import argparse
import concurrent.futures
import errno as errno_module
import hashlib
import http.server
import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

# The calls the fault library counts for EIO, ENOSPC and EACCES, and the smaller set of those
# that can report EINTR (a blocking open, read or write, a lock wait, close).
ALL_CALLS = "all"
EINTR_CALLS = "open,openat,fopen,read,pread,write,pwrite,close,flock,ftruncate"
ERRNOS = ["EIO", "ENOSPC", "EACCES", "EINTR"]

SCENARIOS = ["install-folder", "install-web", "update", "uninstall", "downloadall", "strings"]


# ---------------------------------------------------------------------------------------
# Sources


def edit_file(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise RuntimeError(f"{path}: '{old}' not found")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def make_update_tree(demo, tree):
    """The demo tree with arts-shapes and math-numbers at 2.0, their content changed."""
    shutil.copytree(demo, tree)
    for package, collection in (("arts/arts-shapes", "arts"), ("math/math-numbers", "math")):
        manifest = os.path.join(tree, package, "imsmanifest.xml")
        edit_file(manifest, '<lom:version><lom:string language="en">1.0<',
                  '<lom:version><lom:string language="en">2.0<')
        edit_file(os.path.join(tree, collection, "collection.xml"), 'version="1.', 'version="2.')
    with open(os.path.join(tree, "arts/arts-shapes/arts/colour-mixing.txt"), "a") as f:
        f.write("Version 2: mixing three colours.\n")
    with open(os.path.join(tree, "math/math-numbers/math/counting.txt"), "a") as f:
        f.write("Version 2: counting in tens.\n")


def make_strings_tree(demo, tree):
    """The demo tree with a newer German string pack of the arts collection, nothing else."""
    shutil.copytree(demo, tree)
    pack = os.path.join(tree, "arts/arts-strings-de/i18n.xml")
    edit_file(pack, 'languagestringversion="1.0"', 'languagestringversion="1.1"')
    edit_file(pack, "<title>Kreis</title>", "<title>Kreisform</title>")


def publish(publisher, tree, source):
    result = subprocess.run([publisher, tree, source], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"publishing {tree} failed: {result.stderr.strip()}")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """Serves the folder on 127.0.0.1; returns the server and its base URL."""
    handler = lambda *args, **kwargs: QuietHandler(*args, directory=folder, **kwargs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


# ---------------------------------------------------------------------------------------
# Snapshots


def gallery_manifest_digest(content):
    """The gallery manifest's digest, blind to order: a package installed by the rerun comes
    after those installed before it, and the manifest numbers its elements (id1, id2, ...) in
    the order they come."""
    try:
        root = ElementTree.fromstring(content)
    except ElementTree.ParseError:
        return hashlib.sha256(content).hexdigest()[:16]

    def canonical(element):
        attributes = sorted((name, value) for name, value in element.attrib.items()
                            if not re.fullmatch(r"id\d+", value))
        children = sorted(canonical(child) for child in element)
        return repr((element.tag, attributes, (element.text or "").strip(), children))

    return "unordered " + hashlib.sha256(canonical(root).encode()).hexdigest()[:16]


def snapshot(folder, slot):
    """Every entry below the folder: type, mode, and the content's digest of files (with
    the slot's path written as <SANDBOX>, so that slots compare)."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            mode = oct(stat.S_IMODE(info.st_mode))
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = "link " + os.readlink(path)
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = "dir " + mode
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read().replace(slot.encode(), b"<SANDBOX>")
                digest = (gallery_manifest_digest(content)
                          if relative == "gallery/imsmanifest.xml"
                          else hashlib.sha256(content).hexdigest()[:16])
                entries[relative] = f"file {mode} {digest}"
            else:
                entries[relative] = "other " + mode
    return entries


def differences(state, reference, limit=3):
    """The first few paths whose entries differ, as "path (what)"."""
    found = []
    for path in sorted(set(state) | set(reference)):
        if state.get(path) == reference.get(path):
            continue
        if path not in state:
            found.append(f"{path} (missing)")
        elif path not in reference:
            found.append(f"{path} (extra)")
        else:
            found.append(f"{path} (differs: {state[path]} vs {reference[path]})")
    text = ", ".join(found[:limit])
    return text + (f" and {len(found) - limit} more" if len(found) > limit else "")


# The parts of a sandbox a run may change: the gallery, the download folder, the temporary
# folder. The others (settings, folders root, program folder) must be as before the run or
# as the clean run leaves them.
RUN_AREAS = ("gallery/", "mirror/", "tmp/")


def what_matters(state):
    """What a run that ends with 0 must have made as the clean run: everything but the
    temporary folder, working files, which the next run removes (the rerun shows it), and
    lock files, which only exist to be locked."""
    return {path: entry for path, entry in state.items()
            if not path.startswith("tmp/") and ".curatrix-" not in path
            and not path.endswith(".lock")}


def outside(state):
    return {path: entry for path, entry in state.items()
            if not path.startswith(RUN_AREAS) and path not in ("gallery", "mirror", "tmp")}


# ---------------------------------------------------------------------------------------
# Running curatrix


class Sweep:
    def __init__(self, options):
        self.options = options
        self.work = os.path.abspath(options.work)
        self.binary = os.path.abspath(options.binary)
        self.shim = os.path.abspath(options.shim)
        self.configuration = os.path.join(self.work, "configuration.xml")
        self.sources = {}
        self.url = None
        self.lock = threading.Lock()
        self.runs = 0
        self.failures = 0
        self.not_injected = 0

    # -- setting up

    def prepare_sources(self):
        sources = os.path.join(self.work, "sources")
        trees = os.path.join(self.work, "trees")
        shutil.rmtree(sources, ignore_errors=True)
        shutil.rmtree(trees, ignore_errors=True)
        os.makedirs(sources)
        demo = os.path.abspath(self.options.demo_tree)
        make_update_tree(demo, os.path.join(trees, "v2"))
        make_strings_tree(demo, os.path.join(trees, "strings"))
        for name, tree in (("v1", demo), ("v2", os.path.join(trees, "v2")),
                           ("strings", os.path.join(trees, "strings"))):
            publish(self.options.publisher, tree, os.path.join(sources, name))
            self.sources[name] = os.path.join(sources, name)
        shutil.copyfile(self.options.configuration, self.configuration)
        self.server, self.url = serve(sources)
        self.sources_state = snapshot(sources, "")

    def slot(self, index):
        return os.path.join(self.work, f"slot{index}")

    def environment(self, slot):
        return {
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "CURATRIX_SETTINGS": os.path.join(slot, "settings.ini"),
            "CURATRIX_TEMP_DIR": os.path.join(slot, "tmp"),
            "CURATRIX_FOLDERS_ROOT": os.path.join(slot, "root"),
            "CURATRIX_PROGRAM_DIR": os.path.join(slot, "program"),
            "CURATRIX_DOWNLOAD_RETRY_WAIT_MS": "10",
            "http_proxy": "", "HTTP_PROXY": "", "https_proxy": "", "all_proxy": "",
            "no_proxy": "127.0.0.1",
        }

    def command(self, scenario, slot, setup=False):
        """The arguments of the scenario's run (or of the run that makes its starting state)."""
        gallery = os.path.join(slot, "gallery")
        base = [self.binary, "/configuration", self.configuration]
        v1 = self.sources["v1"]
        if setup:
            if scenario in ("update", "uninstall", "strings"):
                return base + ["/installall", "/source", v1, "/destination", gallery]
            return None
        if scenario == "install-folder":
            return base + ["/installall", "/source", v1, "/destination", gallery]
        if scenario == "install-web":
            return base + ["/installall", "/source", self.url + "/v1", "/destination", gallery]
        if scenario == "update":
            return base + ["/installall", "/source", self.sources["v2"], "/destination", gallery]
        if scenario == "uninstall":
            return base + ["/uninstall"]
        if scenario == "downloadall":
            return base + ["/downloadall", "/source", self.url + "/v1", "/destination",
                           os.path.join(slot, "mirror")]
        if scenario == "strings":
            return base + ["/installall", "/source", self.sources["strings"], "/destination",
                           gallery]
        raise ValueError(scenario)

    def run(self, argv, slot, fault=None, count_file=None, log_file=None):
        """Runs curatrix; returns (exit code or -signal or None on a hang, stderr)."""
        env = self.environment(slot)
        if fault is not None:
            env["LD_PRELOAD"] = self.shim
            env["CURATRIX_FAULT_NTH"] = fault
            if count_file:
                env["CURATRIX_FAULT_COUNT_FILE"] = count_file
            if log_file:
                env["CURATRIX_FAULT_LOG"] = log_file
        try:
            result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=self.options.timeout)
        except subprocess.TimeoutExpired as expired:
            return None, (expired.stderr or b"").decode(errors="replace")
        return result.returncode, result.stderr.decode(errors="replace")

    def reset(self, slot):
        shutil.rmtree(slot, ignore_errors=True)
        for folder in ("tmp", "root", "program"):
            os.makedirs(os.path.join(slot, folder))

    def prepare_scenario(self, scenario, slot_index):
        """Makes the starting state in the slot and keeps a copy; runs the scenario clean
        for its counts and reference. Returns (start copy, counts, reference)."""
        slot = self.slot(slot_index)
        self.reset(slot)
        setup = self.command(scenario, slot, setup=True)
        if setup is not None:
            code, err = self.run(setup, slot)
            if code != 0:
                raise RuntimeError(f"{scenario}: the setup run failed ({code}): {err.strip()}")
        start = os.path.join(self.work, "start", f"{scenario}-{slot_index}")
        shutil.rmtree(start, ignore_errors=True)
        shutil.copytree(slot, start, symlinks=True)
        counts = {}
        for calls in (ALL_CALLS, EINTR_CALLS):
            self.restore(start, slot)
            count_file = slot + ".count"
            if os.path.exists(count_file):
                os.remove(count_file)
            code, err = self.run(self.command(scenario, slot), slot, fault=calls + ":0",
                                 count_file=count_file)
            if code != 0:
                raise RuntimeError(f"{scenario}: the clean run failed ({code}): {err.strip()}")
            with open(count_file) as f:
                counts[calls] = sum(int(line) for line in f if line.strip())
            os.remove(count_file)
        reference = snapshot(slot, slot)
        return start, counts, reference

    def restore(self, start, slot):
        shutil.rmtree(slot, ignore_errors=True)
        shutil.copytree(start, slot, symlinks=True)

    # -- one faulty run

    def check(self, scenario, slot, start_state, reference, calls, number, errno_name):
        """Runs the scenario with call `number` failing; returns the problems found."""
        log_file = slot + ".log"
        if os.path.exists(log_file):
            os.remove(log_file)
        argv = self.command(scenario, slot)
        code, err = self.run(argv, slot, fault=f"{calls}:{number}:{errno_name}",
                             log_file=log_file)
        injected = ""
        if os.path.exists(log_file):
            with open(log_file) as f:
                injected = f.read().strip()
        problems = []
        if code is None:
            problems.append("the faulty run hung")
        elif code < 0:
            problems.append(f"the faulty run died of signal {-code}")
        elif code not in (0, 1, 2):
            problems.append(f"the faulty run ended with {code}")
        state = snapshot(slot, slot)
        if code == 0 and what_matters(state) != what_matters(reference):
            problems.append("exit 0 but the state differs: " +
                            differences(what_matters(state), what_matters(reference)))
        if code not in (0, None) and injected:
            cause = os.strerror(getattr(errno_module, errno_name))
            if cause not in err:
                last = err.strip().splitlines()[-3:] if err.strip() else ["(nothing)"]
                problems.append(f"stderr does not name '{cause}': " + " | ".join(last))
        changed_outside = [path for path in set(outside(state)) | set(outside(start_state))
                           if outside(state).get(path) not in (start_state.get(path),
                                                               reference.get(path))]
        if changed_outside:
            problems.append("changed outside the run's folders: " +
                            ", ".join(sorted(changed_outside)[:3]))
        if state != reference and code is not None:
            rerun_code, rerun_err = self.run(argv, slot)
            state = snapshot(slot, slot)
            # An uninstall that ended with 0 (a fault only left a temporary file) leaves no
            # registered gallery; a second one ends with 1 and says so, and that is right.
            nothing_left = (scenario == "uninstall" and code == 0 and rerun_code == 1 and
                            "No gallery is registered" in rerun_err)
            if rerun_code != 0 and not nothing_left:
                last = rerun_err.strip().splitlines()[-2:] if rerun_err.strip() else []
                problems.append(f"the rerun ended with {rerun_code}: " + " | ".join(last))
            if state != reference:
                problems.append("after the rerun: " + differences(state, reference))
        if problems and self.options.show_stderr:
            problems.append("stderr:\n" + err.rstrip())
        return problems, injected

    # -- the sweep

    def numbers(self, count, errno_index):
        """The N to fail: every stride-th, starting at a different offset for each errno so
        that a strided sweep covers different calls with each."""
        if self.options.numbers:
            return [number for number in self.options.numbers if number <= count]
        stride = max(1, self.options.stride)
        first = 1 + (errno_index * 3 + self.options.offset) % stride
        return list(range(first, count + 1, stride))

    def sweep_scenario(self, scenario):
        jobs = max(1, self.options.jobs)
        prepared = {index: self.prepare_scenario(scenario, index) for index in range(jobs)}
        counts = prepared[0][1]
        tasks = []
        for errno_index, errno_name in enumerate(self.options.errnos):
            calls = EINTR_CALLS if errno_name == "EINTR" else ALL_CALLS
            for number in self.numbers(counts[calls], errno_index):
                tasks.append((calls, number, errno_name))
        print(f"{scenario}: {counts[ALL_CALLS]} calls ({counts[EINTR_CALLS]} that may see "
              f"EINTR), {len(tasks)} faulty runs", flush=True)
        free_slots = queue.Queue()
        for index in range(jobs):
            free_slots.put(index)

        def one(task):
            calls, number, errno_name = task
            index = free_slots.get()
            try:
                start, _, reference = prepared[index]
                slot = self.slot(index)
                self.restore(start, slot)
                start_state = snapshot(slot, slot)
                problems, injected = self.check(scenario, slot, start_state, reference, calls,
                                                number, errno_name)
            finally:
                free_slots.put(index)
            with self.lock:
                self.runs += 1
                if not injected:
                    self.not_injected += 1
                if problems:
                    self.failures += 1
                    call = injected.splitlines()[0] if injected else "(nothing injected)"
                    print(f"FAIL {scenario} {errno_name} N={number} [{call}]: " +
                          "; ".join(problems), flush=True)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for future in [pool.submit(one, task) for task in tasks]:
                future.result()

    def main(self):
        started = time.monotonic()
        os.makedirs(self.work, exist_ok=True)
        self.prepare_sources()
        try:
            for scenario in self.options.scenarios:
                self.sweep_scenario(scenario)
        finally:
            self.server.shutdown()
        if snapshot(os.path.join(self.work, "sources"), "") != self.sources_state:
            print("FAIL the sources changed", flush=True)
            self.failures += 1
        print(f"scenarios {len(self.options.scenarios)}, runs {self.runs}, failures "
              f"{self.failures}, runs where the call was not reached {self.not_injected}, "
              f"errnos {','.join(self.options.errnos)}, stride {self.options.stride}, "
              f"{time.monotonic() - started:.0f} s", flush=True)
        return 1 if self.failures else 0


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True, help="the curatrix program")
    parser.add_argument("--publisher", required=True, help="the curatrix-publish program")
    parser.add_argument("--shim", required=True, help="the fault library")
    parser.add_argument("--demo-tree", required=True, help="examples/demo")
    parser.add_argument("--configuration", required=True, help="examples/configuration.xml")
    parser.add_argument("--work", required=True, help="a folder of the sweep's own")
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    parser.add_argument("--errnos", default=",".join(ERRNOS))
    parser.add_argument("--stride", type=int, default=1, help="fail every k-th call only")
    parser.add_argument("--offset", type=int, default=0, help="shifts the strided calls")
    parser.add_argument("--numbers", default="",
                        help="only these N, separated by commas (to repeat a failure)")
    parser.add_argument("--show-stderr", action="store_true",
                        help="print the standard error of each failing run")
    parser.add_argument("--jobs", type=int, default=2, help="runs at once")
    parser.add_argument("--timeout", type=float, default=60, help="seconds a run may take")
    options = parser.parse_args()
    options.scenarios = [s for s in options.scenarios.split(",") if s]
    options.errnos = [e for e in options.errnos.split(",") if e]
    options.numbers = [int(n) for n in options.numbers.split(",") if n]
    unknown = [s for s in options.scenarios if s not in SCENARIOS] + \
              [e for e in options.errnos if e not in ERRNOS]
    if unknown:
        parser.error("unknown scenario or errno: " + ", ".join(unknown))
    return options


if __name__ == "__main__":
    try:
        sys.exit(Sweep(parse_arguments()).main())
    except RuntimeError as error:
        print(f"fault_sweep: {error}", file=sys.stderr)
        sys.exit(2)

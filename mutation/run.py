#!/usr/bin/env python3
"""Plants small faults in src/, one at a time, and runs the Linux tests on each.

A fault that every test passes is a test that is missing, or a change that
nothing can observe. This tool finds them; it is for developers, not a gate,
as it takes minutes.

The faults are of the kinds that slip past a reader: a comparison flipped
(< and <=, > and >=, == and !=), && and || swapped, true and false swapped,
an integer literal off by one, a condition of an if or while negated, a
statement that is only a call removed, and an enumerator replaced by its
neighbour. Comments, strings, preprocessor lines and static_asserts are left
alone, and so are the sources that Linux does not build.

The same seed on the same sources plants the same faults. Each job copies the
sources into a folder of its own under build-mutation/ and builds them once;
then for each fault it edits one file, builds again (only what changed),
runs the tests until the first failure, and puts the file back. A fault that
does not compile is "not built", never "caught"; one whose tests outlast the
time bound is caught by the timeout.

Usage: python3 mutation/run.py [--count N] [--seed S] [--jobs J] [--files GLOB]
       [--labels REGEX] [--timeout SECONDS] [--output FILE] [--list]
"""

import argparse
import bisect
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build-mutation"
# Sources that a Linux build does not compile.
NOT_ON_LINUX = ("src/platform/win32/*", "src/platform/posix/inherited_lock_none.cpp")
# The plain suite's tests, as test.sh runs them (the Wine console tests are
# not among them).
ALL_LABELS = "^(unit|e2e|fault|pty|corpus)$"

# ------------------------------------------------------------ the sources --


def code_only(text):
    """The text with every comment, string and character literal, preprocessor
    line and static_assert blanked out, each character kept in its place, so
    that what is left is code and offsets still point into the original."""
    out = list(text)
    n = len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    i = 0
    while i < n:
        c = text[i]
        before = text[i - 1] if i else ""
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"' and before == "R":
            open_paren = text.index("(", i)
            delimiter = text[i + 1 : open_paren]
            j = text.index(")" + delimiter + '"', open_paren) + len(delimiter) + 2
            blank(i, j)
            i = j
        elif c in "\"'" and not (c == "'" and before.isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
        elif c.isdigit() and not (before.isalnum() or before == "_"):
            # A number, digit separators and suffixes included.
            j = i
            while j < n and (text[j].isalnum() or text[j] in "_.'"):
                j += 1
            i = j
        else:
            i += 1
    masked = "".join(out)
    # Preprocessor lines, with their continuations.
    lines = masked.split("\n")
    continued = False
    for k, line in enumerate(lines):
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            lines[k] = " " * len(line)
    masked = "\n".join(lines)
    for m in re.finditer(r"\bstatic_assert\b", masked):
        end = masked.find(";", m.start())
        masked = masked[: m.start()] + re.sub(r"[^\n]", " ", masked[m.start() : end + 1]) + masked[end + 1 :]
    return masked


def matching(masked, open_at):
    """The index of the bracket that closes the one at open_at."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for k in range(open_at, len(masked)):
        if masked[k] in pairs:
            depth += 1
        elif masked[k] in pairs.values():
            depth -= 1
            if depth == 0:
                return k
    return None


def code_scopes(masked):
    """The spans of masked that are function bodies: where statements are."""
    spans, stack, last_end = [], [], 0
    for k, c in enumerate(masked):
        if c in ";{}":
            if c == "{":
                head = masked[last_end:k]
                in_code = bool(stack) and stack[-1][1]
                body = re.search(r"(\)|\belse|\bdo|\btry|\bconst|\bnoexcept|\boverride|\bmutable)\s*$", head)
                stack.append((k, in_code or bool(body)))
            elif c == "}" and stack:
                start, in_code = stack.pop()
                if in_code and not (stack and stack[-1][1]):
                    spans.append((start, k))
            last_end = k + 1
    return spans


SWAPS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==", "&&": "||", "||": "&&"}
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "catch", "throw", "case", "delete",
            "new", "co_return", "alignof", "decltype", "static_cast", "reinterpret_cast", "const_cast"}


def enums_of(masked_files):
    """Every enumeration in the sources: its name, whether it is scoped, and
    its enumerators in order."""
    found = []
    for masked in masked_files:
        pattern = r"\benum\s+(class\s+|struct\s+)?(\w+)\s*(:\s*[\w:]+\s*)?\{([^}]*)\}"
        for m in re.finditer(pattern, masked):
            values = [v.split("=")[0].strip() for v in m.group(4).split(",")]
            values = [v for v in values if v]
            if len(values) > 1:
                found.append((m.group(2), bool(m.group(1)), values, m.start(), m.end()))
    return found


def faults_in(path, text, enums):
    """Every fault that can be planted in one source: (offset, end, new text,
    kind), each replacing text[offset:end]."""
    masked = code_only(text)
    spans = code_scopes(masked)
    starts = [s for s, _ in spans]

    def in_code(offset):
        k = bisect.bisect_right(starts, offset) - 1
        return k >= 0 and offset <= spans[k][1]

    faults = []
    for m in re.finditer(r"(?<=\s)(<=|>=|==|!=|<|>|&&|\|\|)(?=\s)", masked):
        kind = "logic" if m.group(1) in ("&&", "||") else "comparison"
        faults.append((m.start(), m.end(), SWAPS[m.group(1)], kind))
    for m in re.finditer(r"\b(true|false)\b", masked):
        faults.append((m.start(), m.end(), "false" if m.group(1) == "true" else "true", "boolean"))
    # One fault per literal, up by one and down by one in turn (0 only up).
    literals = re.finditer(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.'])", masked)
    for k, m in enumerate(literals):
        digits = m.group(1).replace("'", "")
        hexadecimal = digits[:2].lower() == "0x"
        if digits.startswith("0") and len(digits) > 1 and not hexadecimal:
            continue  # octal, which nothing here writes
        if not in_code(m.start()) and re.search(r"\)[\s\w]*=\s*$", masked[max(0, m.start() - 40) : m.start()]) \
                and re.match(r"\s*;", masked[m.end() :]):
            continue  # "= 0" of a pure virtual function
        value = int(digits, 0)
        other = value + 1 if value == 0 or k % 2 == 0 else value - 1
        shown = str(other)
        if hexadecimal:  # as many digits as before, in the same case
            shown = f"0x{other:0{len(digits) - 2}{'X' if digits[2:].isupper() else 'x'}}"
        faults.append((m.start(), m.end(), shown + m.group(2), "literal"))
    for m in re.finditer(r"\b(if|while)\s*\(", masked):
        open_at = m.end() - 1
        close = matching(masked, open_at)
        start = open_at + 1
        condition = masked[start:close]
        if ";" in condition:  # an if with an initialiser: negate its condition
            start += condition.rindex(";") + 1
            condition = masked[start:close]
        if re.search(r"(?<![=!<>])=(?!=)", condition):  # declares a variable
            continue
        while masked[start].isspace():
            start += 1
        faults.append((start, close, "!(" + text[start:close] + ")", "negation"))
    for m in re.finditer(r"(?m)^[ \t]*([A-Za-z_~][\w]*(?:(?:::|\.|->)[A-Za-z_~]\w*)*)\(", masked):
        if not in_code(m.start()) or m.group(1) in KEYWORDS:
            continue
        before = masked[: m.start()].rstrip()
        if not (before.endswith((";", "{", "}", ")")) or re.search(r"\b(else|do)$", before)):
            continue
        end = matching(masked, m.end() - 1)
        while True:  # calls chained on its result
            chained = re.match(r"\s*(\.|->)\w+\(", masked[end + 1 :])
            if not chained:
                break
            end = matching(masked, end + 1 + chained.end() - 1)
        rest = re.match(r"\s*;", masked[end + 1 :])
        if rest:
            start = m.start(1)
            faults.append((start, end + 1 + rest.end(), "{}", "call removed"))
    for name, scoped, values, begin, finish, where in enums:
        if scoped:
            pattern = r"\b" + name + r"::(" + "|".join(values) + r")\b"
        else:
            pattern = r"(?<![\w:.])(" + "|".join(values) + r")\b"
        for m in re.finditer(pattern, masked):
            if re.search(r"\bcase\s+[\w:]*$", masked[: m.start()]) or (
                    where == path and begin <= m.start() < finish):
                continue  # a case label (a neighbour's would not compile), or the declaration
            k = values.index(m.group(1))
            other = values[k + 1] if k + 1 < len(values) else values[k - 1]
            faults.append((m.start(1), m.end(1), other, "enumerator"))
    return faults


def sources(files_glob):
    """The sources a Linux build compiles, relative to the root, sorted."""
    found = []
    for path in sorted(ROOT.glob("src/**/*")):
        relative = path.relative_to(ROOT).as_posix()
        if path.suffix not in (".cpp", ".h") or any(fnmatch.fnmatch(relative, g) for g in NOT_ON_LINUX):
            continue
        if files_glob and not fnmatch.fnmatch(relative, files_glob):
            continue
        found.append(relative)
    return found


def plan(count, seed, files_glob):
    """The faults to plant: `count` of all candidates, drawn with `seed`."""
    texts = {f: (ROOT / f).read_text(encoding="utf-8") for f in sources(None)}
    enums = []
    for f, text in texts.items():
        for e in enums_of([code_only(text)]):
            enums.append(e + (f,))
    candidates = []
    for f in sources(files_glob):
        text = texts[f]
        line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
        for start, end, new, kind in sorted(faults_in(f, text, enums)):
            line = bisect.bisect_right(line_starts, start)
            line_end = text.find("\n", start)
            old_line = text[line_starts[line - 1] : line_end]
            new_text = text[:start] + new + text[end:]
            new_line = new_text[line_starts[line - 1] : new_text.find("\n", start)]
            candidates.append({"file": f, "line": line, "kind": kind, "start": start, "end": end,
                               "replacement": new, "before": old_line.strip(), "after": new_line.strip()})
    chosen = random.Random(seed).sample(candidates, min(count, len(candidates)))
    # Faults in one file one after another, so that a job builds less.
    chosen.sort(key=lambda f: (f["file"], f["start"]))
    for number, fault in enumerate(chosen):
        fault["id"] = number
    return chosen, len(candidates)


# ---------------------------------------------------------------- running --


def run(command, cwd, log, timeout=None):
    """Runs command in a process group of its own, its output to log; gives
    the exit status, or None when it outlasted the timeout (the group is then
    killed)."""
    with open(log, "w") as out:
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None


class Job:
    def __init__(self, number, build_jobs, test_jobs, labels):
        self.folder = WORK / f"job-{number}"
        self.tree = self.folder / "tree"
        self.build = self.folder / "build"
        self.build_jobs = build_jobs
        self.test_jobs = test_jobs
        self.labels = labels

    def prepare(self):
        """Copies the sources as they are (committed or not) and builds them."""
        self.folder.mkdir(parents=True, exist_ok=True)
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=ROOT, check=True, capture_output=True).stdout.decode().split("\0")
        for relative in filter(None, listed):
            source, copy = ROOT / relative, self.tree / relative
            if source.is_file():
                copy.parent.mkdir(parents=True, exist_ok=True)
                if not copy.exists() or copy.read_bytes() != source.read_bytes():
                    shutil.copy(source, copy)  # a new time, so that ninja builds it
        configure = ["cmake", "-S", str(self.tree), "-B", str(self.build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
                     "-DROWGEN_BUILD_TESTS=ON", "-DROWGEN_WERROR=OFF", "-DROWGEN_COMMIT="]
        if run(configure, self.tree, self.folder / "configure.log") != 0:
            sys.exit(f"mutation: configuring {self.build} failed: see {self.folder / 'configure.log'}")
        if not self.compile():
            sys.exit(f"mutation: the unchanged sources do not build: see {self.folder / 'build.log'}")
        self.unchanged = self.programs()
        began = time.monotonic()
        if self.test(None) != 0:
            sys.exit(f"mutation: the unchanged sources fail their tests: see {self.folder / 'test.log'}")
        return time.monotonic() - began

    def compile(self):
        command = ["cmake", "--build", str(self.build), "-j", str(self.build_jobs)]
        return run(command, self.tree, self.folder / "build.log") == 0

    def programs(self):
        """What the build made: rowgen and the test programs, byte for byte."""
        made = [self.build / "rowgen"] + sorted(p for p in (self.build / "tests").iterdir()
                                                if p.is_file() and os.access(p, os.X_OK))
        return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in made}

    def test(self, timeout):
        env_tmp = self.folder / "tmp"
        shutil.rmtree(env_tmp, ignore_errors=True)
        env_tmp.mkdir()
        command = ["env", f"TMPDIR={env_tmp}", "ctest", "--test-dir", str(self.build), "--stop-on-failure",
                   "--no-tests=error", "-j", str(self.test_jobs), "-L", self.labels]
        status = run(command, self.tree, self.folder / "test.log", timeout)
        self.end_strays()
        return status

    def end_strays(self):
        """Ends the rowgens of this job that a killed or failed test left
        behind in sessions of their own, so that they neither hold files
        nor pile up."""
        rowgen = str(self.build / "rowgen")
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and os.readlink(entry / "exe").removesuffix(" (deleted)") == rowgen:
                    os.kill(int(entry.name), signal.SIGKILL)
            except OSError:
                pass

    def first_failure(self):
        text = (self.folder / "test.log").read_text(errors="replace")
        m = re.search(r"Test +#\d+: (.+?) \.+ *\**(Failed|Timeout|Exception|Subprocess|Not Run)", text)
        return m.group(1) if m else None

    def try_fault(self, fault, timeout):
        path = self.tree / fault["file"]
        original = path.read_text(encoding="utf-8")
        path.write_text(original[: fault["start"]] + fault["replacement"] + original[fault["end"] :],
                        encoding="utf-8")
        began = time.monotonic()
        try:
            if not self.compile():
                return "not built", None
            # The compiler proved it changes nothing, or the code is not
            # compiled here (another system's branch of an #if).
            if self.programs() == self.unchanged:
                return "same programs", None
            status = self.test(timeout)
            if status is None:
                return "caught by timeout", None
            return ("passed", None) if status == 0 else ("caught", self.first_failure())
        finally:
            path.write_text(original, encoding="utf-8")
            fault["seconds"] = round(time.monotonic() - began, 1)


def folder_of(relative):
    parts = relative.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def report(faults, seconds):
    print()
    columns = ("planted", "caught", "passed", "not built", "same")
    print(f"{'folder':<24}" + "".join(f"{c:>11}" for c in columns))
    folders = sorted({folder_of(f["file"]) for f in faults})
    for folder in folders + ["all"]:
        mine = [f for f in faults if folder in ("all", folder_of(f["file"]))]
        caught = sum(f["status"].startswith("caught") for f in mine)
        passed = sum(f["status"] == "passed" for f in mine)
        not_built = sum(f["status"] == "not built" for f in mine)
        same = sum(f["status"] == "same programs" for f in mine)
        print(f"{folder:<24}" + "".join(f"{n:>11}" for n in (len(mine), caught, passed, not_built, same)))
    timeouts = sum(f["status"] == "caught by timeout" for f in faults)
    print(f"({timeouts} of the caught by the time bound; \"same\": the programs built were the same"
          f" bytes as without the fault; {seconds:.0f} s)")
    survivors = [f for f in faults if f["status"] == "passed"]
    if survivors:
        print(f"\nPassed every test ({len(survivors)}):")
    for f in survivors:
        print(f"  {f['file']}:{f['line']}: {f['kind']}: {shown(f)}")


def shown(fault):
    """The change, in a line."""
    if fault["kind"] == "call removed":
        return fault["before"]
    return f"{fault['before']}  ->  {fault['after']}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=200, help="faults to plant (200)")
    parser.add_argument("--seed", type=int, default=1, help="which faults (1)")
    parser.add_argument("--jobs", type=int, default=4, help="faults tried at once, each in its own tree (4)")
    parser.add_argument("--files", help="only sources matching this glob, e.g. 'src/text/*'")
    parser.add_argument("--labels", default=ALL_LABELS, help=f"ctest labels to run ({ALL_LABELS})")
    parser.add_argument("--timeout", type=float,
                        help="seconds a fault's tests may take (default: 3 times the unchanged run, +30)")
    parser.add_argument("--output", type=Path, help="result file (build-mutation/result-SEED.json)")
    parser.add_argument("--list", action="store_true", help="only list the faults that would be planted")
    args = parser.parse_args()

    faults, candidates = plan(args.count, args.seed, args.files)
    if args.list:
        for f in faults:
            print(f"{f['file']}:{f['line']}: {f['kind']}: {shown(f)}")
        print(f"{len(faults)} of {candidates} possible faults")
        return
    print(f"mutation: {len(faults)} of {candidates} possible faults, seed {args.seed}, {args.jobs} jobs")
    began = time.monotonic()
    jobs = [Job(k, 2, 2, args.labels) for k in range(args.jobs)]
    baselines = [0.0] * len(jobs)
    threads = [threading.Thread(target=lambda k=k: baselines.__setitem__(k, jobs[k].prepare()))
               for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if not all(baselines):
        sys.exit("mutation: a job could not be prepared")
    timeout = args.timeout or 3 * max(baselines) + 30
    print(f"mutation: built; the unchanged tests take {max(baselines):.0f} s, each fault gets {timeout:.0f} s")

    queue, lock = list(faults), threading.Lock()
    done = [0]

    def work(job):
        while True:
            with lock:
                if not queue:
                    return
                fault = queue.pop(0)
            fault["status"], fault["caught_by"] = job.try_fault(fault, timeout)
            with lock:
                done[0] += 1
                print(f"[{done[0]}/{len(faults)}] {fault['status']:<17} {fault['file']}:{fault['line']} "
                      f"{fault['kind']}: {shown(fault)}", flush=True)

    threads = [threading.Thread(target=work, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    seconds = time.monotonic() - began
    commit = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    dirty = bool(subprocess.run(["git", "status", "--porcelain", "--", "src"], cwd=ROOT, capture_output=True,
                                text=True).stdout.strip())
    output = args.output or WORK / f"result-{args.seed}.json"
    output.parent.mkdir(parents=True, exist_ok=True)
    result = {"commit": commit, "src_changed_since_commit": dirty, "seed": args.seed, "count": args.count,
              "files": args.files, "labels": args.labels, "candidates": candidates, "timeout": timeout,
              "seconds": round(seconds), "faults": faults}
    output.write_text(json.dumps(result, indent=1) + "\n")
    report(faults, seconds)
    print(f"\nmutation: results in {output}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that README.md and the manual page show what tarnwick does.

Run with the built binary; every check below runs it:

- The worked merge examples of the README
      **Add**, ... source `{...}`, delta `{...}` ...
      ```json
      <the destination>
      ```
  are merged (mode from the bold word: Add "+", Remove "-", Equal "=") and
  the destination must equal the block byte for byte.
- The quick start's commands run as they stand, with the built binary first
  on PATH: they must leave their own scratch directory, the file they merge
  must equal the block shown after them, and the run log must end in <nil>.
- examples/ is merged in each mode and compared with examples/expected/.
- Every ```console session of the README runs in a fresh copy of examples/:
  each "$ command" line runs there (standard error joined to standard
  output), and what it prints must be the lines shown after it. A run-log
  entry ("YYYY/MM/DD HH:MM:SS main.cc:N: message") must match in its
  position and message; its time stamp is not compared.
- Each script of the README's "## Scripting" section runs there too and
  must say "merged" and succeed; run again on a delta that is missing and
  on a merge that fails with "TypeMismatch: <nil>", it must fail without
  saying "merged".
- A set of scenarios (SCENARIOS below: merges, failed merges, the file
  commands, runs at a terminal, with the exit-status option, a run log that
  cannot be opened or written) runs the same way and collects every entry
  and every line on standard error; a scenario that names an exit status
  must end with it. Then:
  - every run-log entry shown outside a session, in the README or in the
    manual page (a ".B" line of that form), must be one of those entries,
    position and message;
  - every tag under DIAGNOSTICS in the manual page must be the form of an
    entry or a standard-error line that the scenarios produce (italic words
    stand for any text, "..." for the rest), unless UNPRODUCIBLE names it
    and the test that produces it; and every message the scenarios log
    must have its tag there;
  - every message shown in the README (a `code span` of the form of a
    DIAGNOSTICS tag) or in the page's text (a bold run of that form), and
    every standard-error line shown (beginning "tarnwick: " or "panic: "),
    must be produced; "..." stands for any text, and so does "<word>" in a
    log message (in a standard-error line it is an operand's name).
- The operands of each command are the same in `--help`, the README's
  command list, the page's SYNOPSIS and the page's COMMANDS tags, and a
  command given too few operands names every operand still missing, in
  those words, on standard error (a merge without its destination runs).

usage: check_readme.py [--fix-positions] path/to/tarnwick path/to/source-dir

--fix-positions rewrites the positions shown in README.md and
doc/tarnwick.1 to those the binary logs (where the message is logged from
one position only), then checks.
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

MODES = {"Add": "+", "Remove": "-", "Equal": "="}
EXAMPLE = re.compile(
    r"\*\*(Add|Remove|Equal)\*\*.*?source\s+`([^`]+)`,?\s+delta\s+`([^`]+)`.*?```json\n(.*?)```",
    re.DOTALL)
# A run-log entry: time stamp, position, message.
ENTRY = re.compile(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (\S+:\d+): (.*)$")
COMMANDS = ("merge", "move", "rename", "removefile")

# Files the scenarios read besides those of examples/.
FIXTURES = {
    "empty.json": "",
    "cut.json": '{"port": ',
    "trailing.json": '{"port": 80,}',
    "list.json": "[1, 2]",
    "huge.json": '{"size": 1e999}',
    "api.json": '{"api": {"port": {"tcp": 80}}}',
    "port.json": '{"api": {"port": 8443}}',
    "named.json": '{"l": [{"name": "x"}]}',
    "plain.json": '{"l": "x"}',
    "nameless.json": '{"l": [{"v": 1}]}',
    "elements.json": '{"l": [{"name": "a", "o": {"x": 1}}]}',
    "element-mismatch.json": '{"l": [{"name": "a", "o": 5}]}',
    "pod.json": '{"pod": {"containers": [{"name": "app", "ports": [{"containerPort": 80}]}]}}',
    "pod-ports.json": '{"pod": {"containers": [{"name": "app", "ports": "80"}]}}',
    # A member named "<nil>" that the delta sets to a plain value: the
    # failure "TypeMismatch: <nil>", whose line ends as a success's does.
    "nil-source.json": '{"<nil>": {"on": true}}',
    "nil-delta.json": '{"<nil>": 1}',
}


# Scenario set-ups: each prepares the scratch directory, and returns False
# where this machine cannot (the scenario is then left out).
def hard_links(work):
    """a and b: two names of one file."""
    with open(os.path.join(work, "a"), "w") as f:
        f.write("{}")
    os.link(os.path.join(work, "a"), os.path.join(work, "b"))
    return True


def socket_destination(work):
    """sock: a listening Unix socket."""
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(os.path.join(work, "sock"))
    s.listen(1)
    SOCKETS.append(s)
    return True


SOCKETS = []


def recovery_file(work):
    """out.json, and the recovery file an interrupted in-place write into it
    leaves: .<name>.<device>-<inode>.tarnwick-new."""
    out = os.path.join(work, "out.json")
    with open(out, "w") as f:
        f.write('{"old": true}\n')
    st = os.stat(out)
    with open(os.path.join(work, ".out.json.%d-%d.tarnwick-new" % (st.st_dev, st.st_ino)), "w") as f:
        f.write('{"new": true}\n')
    return True


def sticky_foreign(work):
    """shared/: a sticky world-writable directory of the caller's, and in
    it out.json, owned by another user (as root only)."""
    if os.geteuid() != 0:
        return False
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    out = os.path.join(shared, "out.json")
    with open(out, "w") as f:
        f.write("{}")
    os.chmod(out, 0o666)
    os.chown(out, 65534, 65534)
    return True

# Each scenario: the arguments after "tarnwick", and how it runs:
# "terminal" with standard error on a pseudo-terminal, "log" for what
# tarnwick.log is beforehand ("dir": a directory; "full": a link to
# /dev/full), "stdout" for a file standard output goes to, "setup" for a
# function that prepares the directory, "status" for the exit status it
# must end with.
SCENARIOS = [
    (["merge", "+", "services.json", "add.json", "out.json"], {}),
    (["merge", "-", "services.json", "remove.json", "out.json"], {}),
    (["merge", "=", "services.json", "equal.json", "out.json"], {}),
    (["merge", "+", "services.json", "add.json"], {}),
    (["merge", "+", "services.json", "delta.json", "out.json"], {}),
    (["merge", "+", ".", "add.json", "out.json"], {}),
    (["merge", "+", "services.json", "add.json", "/dev/full"], {}),
    (["merge", "+", "services.json", "add.json", "tarnwick.log"], {}),
    (["merge", "+", "empty.json", "add.json", "out.json"], {}),
    (["merge", "+", "cut.json", "add.json", "out.json"], {}),
    (["merge", "+", "trailing.json", "add.json", "out.json"], {}),
    (["merge", "+", "list.json", "add.json", "out.json"], {}),
    (["merge", "+", "huge.json", "add.json", "out.json"], {}),
    (["merge", "+", "api.json", "port.json", "out.json"], {}),
    (["merge", "+", "named.json", "plain.json", "out.json"], {}),
    (["merge", "+", "nameless.json", "named.json", "out.json"], {}),
    (["removefile", "-", "-", "old.json"], {}),
    (["move", "missing.json", "live.json"], {}),
    (["move", "add.json", "fresh.json"], {}),
    (["move", ".", "fresh.json"], {}),
    (["move", "add.json", "tarnwick.log"], {}),
    (["rename", "missing.json", "new.json"], {}),
    (["rename", "add.json", "tarnwick.log"], {}),
    (["rename", "add.json", "dir"], {}),
    (["copy"], {}),
    ([], {}),
    (["merge", "+", "elements.json", "element-mismatch.json", "out.json"], {}),
    (["merge", "+", "pod.json", "pod-ports.json", "out.json"], {"terminal": True}),
    (["merge", "+", "nil-source.json", "nil-delta.json", "out.json"], {}),
    (["mrege"], {"terminal": True}),
    (["merge", "x", "services.json", "add.json", "out.json"], {"terminal": True}),
    (["merge", "add", "services.json", "add.json", "out.json"], {"terminal": True}),
    (["merge", "+", "services.json", "add.json"], {"terminal": True}),
    (["removefile", "-", "-", "old.json"], {"terminal": True}),
    (["removefile", "-", "-", "tarnwick.log"], {}),
    (["rename", "a", "b"], {"setup": hard_links}),
    (["merge", "+", "services.json", "add.json", "sock"], {"setup": socket_destination}),
    (["merge", "+", "services.json", "add.json", "out.json"], {"setup": recovery_file}),
    (["merge", "+", "services.json", "add.json", "shared/out.json"], {"setup": sticky_foreign}),
    # The exit-status option: statuses, and the failure's line on standard
    # error (not a terminal).
    (["-e", "merge", "+", "services.json", "add.json", "out.json"], {"status": 0}),
    (["-e", "merge", "+", "services.json", "missing.json", "out.json"], {"status": 1}),
    (["--exit-status", "merge", "+", "nil-source.json", "nil-delta.json", "out.json"], {"status": 1}),
    (["-e", "move", "add.json", "fresh.json"], {"status": 0}),
    (["-e", "removefile", "-", "-", "old.json"], {"status": 1}),
    (["-e", "mrege"], {"status": 2}),
    (["merge", "+", "services.json", "missing.json", "out.json"], {"status": 0}),
    (["mrege"], {"status": 0}),
    (["merge", "+", "services.json", "add.json", "out.json"], {"log": "dir"}),
    (["merge", "+", "services.json", "add.json", "out.json"], {"log": "full"}),
    (["--help"], {"stdout": "/dev/full"}),
]

# Messages that no quick scenario brings about, each with the test that
# produces it. A shown message or DIAGNOSTICS tag (italic words as <word>)
# that matches one of these is not looked for among the scenarios' output.
UNPRODUCIBLE = [
    (re.compile(r".*: cannot allocate memory"),
     "memory that cannot be had: tests/durability_test.cc, AddressSpaceLimitIsAnErrorEntry and "
     "MoveUnderAnAddressSpaceLimit"),
    (re.compile(r"write .*\(the whole new content is kept in .*\)"),
     "an in-place write that fails once its recovery file is on disk: tests/fault_injection_test.cc"),
    (re.compile(r"write .*: the new content is in place, but its directory entry may not be durable: .*"),
     "a failure after the new content is in place: tests/fault_injection_test.cc"),
    (re.compile(r"write .*: the new content is in place, but .* could not be removed: .*"),
     "a recovery file that cannot be removed once the destination is whole: tests/recovery_and_lock_test.cc, "
     "LateFailuresTellWhatIsInPlace"),
    (re.compile(r"tarnwick: waiting for another run to finish writing .*"),
     "a run that waits for another's lock at a terminal: tests/terminal_test.cc"),
]
if os.geteuid() != 0:
    # The sticky-directory scenario needs a file of another user's.
    UNPRODUCIBLE.append((re.compile(r"open .*: permission denied"),
                         "a destination in a sticky directory owned by another user: tests/, as root"))

# A merge given its first three operands runs without the fourth (README and
# manual page say so: its result is "open : no such file or directory").
RUNS_WITHOUT_LAST = {"merge"}


class Failures:
    def __init__(self):
        self.count = 0

    def __call__(self, where, text):
        print("%s: %s" % (where, text) if where else text)
        self.count += 1


# ---- Running tarnwick ----

def scratch_copy(root, d):
    """A copy of examples/ in d, with the scenarios' fixtures; returns its path."""
    work = os.path.join(d, "work")
    shutil.copytree(os.path.join(root, "examples"), work)
    for name, text in FIXTURES.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    os.mkdir(os.path.join(work, "dir"))
    return work


def parse_log(text):
    """The entries of a run log: (position, message), continuation lines
    joined to the entry they follow."""
    entries = []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        m = ENTRY.match(line)
        if m:
            entries.append([m.group(2), m.group(3)])
        elif entries:
            entries[-1][1] += "\n" + line
    return [tuple(e) for e in entries]


def read_log(work):
    path = os.path.join(work, "tarnwick.log")
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return parse_log(f.read())


def run_tool(tool, work, args, terminal=False, stdout=None):
    """Runs tarnwick (as "tarnwick", its argument 0) in work; returns the
    exit status and the lines on standard error."""
    argv = ["tarnwick"] + args
    out = open(stdout, "w") if stdout else subprocess.DEVNULL
    try:
        if not terminal:
            r = subprocess.run(argv, executable=tool, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.PIPE, timeout=60)
            return r.returncode, r.stderr.decode("utf-8", "replace").splitlines()
        master, slave = pty.openpty()
        try:
            r = subprocess.run(argv, executable=tool, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=slave, timeout=60)
        finally:
            os.close(slave)
        data = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        os.close(master)
        return r.returncode, data.decode("utf-8", "replace").replace("\r", "").splitlines()
    finally:
        if stdout:
            out.close()


class Produced:
    """What the binary did: run-log entries (position, message) and lines
    on standard error."""

    def __init__(self):
        self.entries = set()
        self.stderr = set()

    def messages(self):
        return {m for _, m in self.entries}

    def positions(self, message):
        return sorted({p for p, m in self.entries if m == message})


def run_scenarios(tool, root, produced, fail):
    for args, how in SCENARIOS:
        with tempfile.TemporaryDirectory() as d:
            work = scratch_copy(root, d)
            log = os.path.join(work, "tarnwick.log")
            if how.get("log") == "dir":
                os.mkdir(log)
            elif how.get("log") == "full":
                os.symlink("/dev/full", log)
            if "setup" in how and not how["setup"](work):
                continue
            try:
                status, err = run_tool(tool, work, args, how.get("terminal", False), how.get("stdout"))
            finally:
                while SOCKETS:
                    SOCKETS.pop().close()
            produced.stderr.update(err)
            if how.get("log") is None:
                produced.entries.update(read_log(work))
            if "status" in how and status != how["status"]:
                fail("tarnwick %s" % " ".join(args), "should end with status %d, ended with %d (standard error: %s)" %
                     (how["status"], status, err))


# ---- Shown messages and templates ----

PLACE = r"(?:[^ \n](?:.*?[^ \n])?)?"   # an italic word: any text, no space at either end


def shown_regex(text, placeholders=True):
    """A message as shown in the README: "..." stands for the rest and, with
    placeholders, "<word>" for any text ("<nil>" is a word of tarnwick's)."""
    out = ""
    for piece in re.split(r"(<[^<> ]+>|\.\.\.)", text):
        if piece == "...":
            out += ".*"
        elif placeholders and piece.startswith("<") and piece.endswith(">") and piece != "<nil>":
            out += "(?:%s|%s)" % (re.escape(piece), PLACE)
        else:
            out += re.escape(piece)
    return re.compile(out, re.DOTALL)


def template_regex(segments):
    """A message shown in the manual page as (font, text) segments: italic
    words stand for any text, "..." in bold for the rest."""
    out = ""
    for font, text in segments:
        if font == "I":
            out += PLACE
        else:
            out += ".*".join(re.escape(p) for p in text.split("..."))
    return re.compile(out, re.DOTALL)


def template_display(segments):
    return "".join("<%s>" % t if f == "I" else t for f, t in segments)


def unproducible(display):
    for pattern, why in UNPRODUCIBLE:
        if pattern.fullmatch(display):
            return why
    return None


# ---- The manual page ----

ESCAPES = [("\\-", "-"), ("\\e", "\\"), ("\\[rs]", "\\"), ("\\(aq", "'"), ("\\[aq]", "'"),
           ("\\(dq", '"'), ("\\[dq]", '"'), ("\\ ", " "), ("\\~", " "), ("\\&", ""), ("\\|", ""),
           ("\\(em", "--"), ("\\[em]", "--")]


def inline_segments(text, font):
    """(font, text) segments of troff text with \\f escapes, base font given."""
    segs, buf, i = [], "", 0
    while i < len(text):
        if text.startswith("\\f", i) and i + 2 < len(text):
            if buf:
                segs.append((font, buf))
                buf = ""
            f = text[i + 2]
            font = "R" if f == "P" else f
            i += 3
            continue
        for esc, rep in ESCAPES:
            if text.startswith(esc, i):
                buf += rep
                i += len(esc)
                break
        else:
            buf += text[i]
            i += 1
    if buf:
        segs.append((font, buf))
    return segs


def macro_args(s):
    """The arguments of a macro line: quoted ones may hold spaces, "" is a quote."""
    args, i = [], 0
    while i < len(s):
        if s[i] == " ":
            i += 1
            continue
        buf = ""
        if s[i] == '"':
            i += 1
            while i < len(s):
                if s[i] == '"':
                    if s.startswith('""', i):
                        buf += '"'
                        i += 2
                        continue
                    i += 1
                    break
                if s[i] == "\\" and i + 1 < len(s):
                    buf += s[i:i + 2]
                    i += 2
                    continue
                buf += s[i]
                i += 1
        else:
            while i < len(s) and s[i] != " ":
                if s[i] == "\\" and i + 1 < len(s):
                    buf += s[i:i + 2]
                    i += 2
                else:
                    buf += s[i]
                    i += 1
        args.append(buf)
    return args


FONT_MACROS = {"B", "I", "R", "BI", "IB", "BR", "RB", "IR", "RI"}


def line_segments(line):
    """The (font, text) segments a line of the page prints; None for a
    macro that prints no text of its own."""
    if not line.startswith("."):
        return inline_segments(line, "R")
    name, _, rest = line[1:].partition(" ")
    if name not in FONT_MACROS:
        return None
    args = macro_args(rest)
    segs = []
    if name in ("B", "I", "R"):
        return inline_segments(" ".join(args), name)
    for n, arg in enumerate(args):
        segs += inline_segments(arg, name[n % 2])
    return segs


def runs(segments):
    """The runs of bold and italic text between roman ones. Punctuation in
    italic after a run (".BI "open " path ": ..." .") ends a sentence."""
    out, cur = [], []
    for font, text in segments:
        if font == "R" or (font == "I" and cur and re.fullmatch(r"[.,;:)]+", text)):
            if cur:
                out.append(cur)
            cur = []
        else:
            cur.append((font, text))
    if cur:
        out.append(cur)
    return out


def plain(segments):
    return "".join(t for _, t in segments)


def man_sections(lines):
    """{section name: [(line number, line)]}."""
    sections, name = {}, None
    for n, line in enumerate(lines, 1):
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append((n, line))
    return sections


def diagnostics_tags(section):
    """The tags of the DIAGNOSTICS list: (line number, [alternative
    segment lists])."""
    tags = []
    for i, (n, line) in enumerate(section):
        if line.strip() == ".TP" and i + 1 < len(section):
            tn, tline = section[i + 1]
            segs = line_segments(tline)
            if segs:
                tags.append((tn, runs(segs)))
    return tags


# ---- The README ----

def readme_sessions(lines):
    """The ```console sessions: [(first line number, [(line number, text)])]."""
    sessions, cur = [], None
    for n, line in enumerate(lines, 1):
        if cur is None and line.strip() == "```console":
            cur = (n, [])
        elif cur is not None and line.strip() == "```":
            sessions.append(cur)
            cur = None
        elif cur is not None:
            cur[1].append((n, line))
    return sessions


def fenced_lines(lines):
    """The numbers of the lines inside ``` blocks."""
    inside, fenced = False, set()
    for n, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):  # a block in a list item is indented
            inside = not inside
            continue
        if inside:
            fenced.add(n)
    return fenced


MARK = "\x1etarnwick-check-%d\x1e\n"


def run_session(tool, root, session, produced, fail, fixes):
    first, body = session
    commands = []  # (line number, command, [(line number, shown output)])
    for n, line in body:
        if line.startswith("$ "):
            commands.append((n, line[2:], []))
        elif commands:
            commands[-1][2].append((n, line))
        elif line.strip():
            fail("README.md:%d" % n, "console session output before any $ command")
    script = "".join("{ %s\n} 2>&1; printf '%s'\n" % (c, (MARK % i).replace("\x1e", "\\036").replace("\n", "\\n"))
                     for i, (_, c, _) in enumerate(commands))
    with tempfile.TemporaryDirectory() as d:
        work = scratch_copy(root, d)
        env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
        r = subprocess.run(["bash", "-c", script], cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = r.stdout.decode("utf-8", "replace")
        produced.entries.update(read_log(work))
    for i, (n, command, shown) in enumerate(commands):
        mark = MARK % i
        got, _, out = out.partition(mark)
        got = got.split("\n")
        if got and got[-1] == "":
            got.pop()
        if len(got) != len(shown):
            fail("README.md:%d" % n, "`%s` prints %d lines, the README shows %d:\n%s" %
                 (command, len(got), len(shown), "\n".join(got)))
        for (sn, s), g in zip(shown, got):
            sm, gm = ENTRY.match(s), ENTRY.match(g)
            if sm and gm:
                if sm.group(3) != gm.group(3):
                    fail("README.md:%d" % sn, "shows the entry\n  %s\nbut tarnwick logs\n  %s" % (s, g))
                elif sm.group(2) != gm.group(2):
                    fail("README.md:%d" % sn, "shows `%s` at %s; tarnwick logs it at %s" %
                         (sm.group(3), sm.group(2), gm.group(2)))
                    fixes.append(("README.md", sn, sm.group(2), gm.group(2)))
            elif s != g:
                fail("README.md:%d" % sn, "shows\n  %s\nbut `%s` prints\n  %s" % (s, command, g))


def check_standalone_entry(where, line_no, text, produced, fail, fixes, fname):
    m = ENTRY.match(text)
    pos, message = m.group(2), m.group(3)
    positions = produced.positions(message)
    if not positions:
        fail(where, "shows the entry `%s`, which no scenario of tools/check_readme.py produces" % text)
    elif pos not in positions:
        fail(where, "shows `%s` at %s; tarnwick logs it at %s" % (message, pos, ", ".join(positions)))
        if len(positions) == 1:
            fixes.append((fname, line_no, pos, positions[0]))


def check_shown_message(where, text, tags, produced, fail):
    """text, shown as a message: if it has the form of a DIAGNOSTICS tag or
    of a standard-error line, something must produce it."""
    stderr_line = text.startswith("tarnwick: ") or text.startswith("panic: ")
    if not stderr_line and not any(rx.fullmatch(text) for rx, _ in tags):
        return
    if unproducible(text):
        return
    # Standard-error lines name operands in angle brackets: those are text.
    rx = shown_regex(text, placeholders=not stderr_line)
    pool = produced.stderr if stderr_line else produced.messages()
    if not any(rx.fullmatch(m) for m in pool):
        fail(where, "shows %s `%s`, which the binary does not %s in any scenario of tools/check_readme.py" %
             ("the standard-error line" if stderr_line else "the message", text,
              "write" if stderr_line else "log"))


# ---- Operands ----

def help_operands(text):
    ops = {}
    for line in text.splitlines():
        m = re.match(r"^(?:Usage:)?\s+tarnwick (?:\[[^\]]*\] )*(\S+)(.*)$", line)
        if m and m.group(1) in COMMANDS:
            ops[m.group(1)] = m.group(2).split()
    return ops


def bare(op):
    return op[1:-1] if op.startswith("<") and op.endswith(">") else op


def check_operands(tool, readme_lines, sections, produced, fail):
    r = subprocess.run(["tarnwick", "--help"], executable=tool, capture_output=True, text=True)
    helped = help_operands(r.stdout)
    if set(helped) != set(COMMANDS):
        fail("tarnwick --help", "does not show the usage of every command: %s" % sorted(helped))
        return
    # The README's command list: the first block of its "## Commands" section.
    text = "\n".join(readme_lines)
    m = re.search(r"^## Commands\n.*?```\n(.*?)```", text, re.DOTALL | re.MULTILINE)
    shown = {}
    if m:
        for line in m.group(1).splitlines():
            lm = re.match(r"^tarnwick (?:\[[^\]]*\] )*(\S+)(.*)$", line)
            if lm and lm.group(1) in COMMANDS:
                shown[lm.group(1)] = lm.group(2).split()
    for word, ops in helped.items():
        if shown.get(word) != ops:
            fail("README.md, ## Commands", "shows `tarnwick %s %s`; --help says `tarnwick %s %s`" %
                 (word, " ".join(shown.get(word, ["(nothing)"])), word, " ".join(ops)))
    # The page's SYNOPSIS, one command between .br lines.
    synopsis, cur = {}, []
    for _, line in sections.get("SYNOPSIS", []) + [(0, ".br")]:
        if line.strip() == ".br":
            # Options in brackets before the command word are no operands.
            words = re.sub(r"\[[^\]]*\]", " ", " ".join(cur)).split()
            if len(words) >= 2 and words[0] == "tarnwick" and words[1] in COMMANDS:
                synopsis[words[1]] = words[2:]
            cur = []
            continue
        segs = line_segments(line)
        if segs:
            cur.append(plain(segs))
    # The tags of the COMMANDS list.
    tagged = {}
    for _, alternatives in diagnostics_tags(sections.get("COMMANDS", [])):
        words = " ".join(plain(a) for a in alternatives).split()
        if words and words[0] in COMMANDS:
            tagged[words[0]] = words[1:]
    for word, ops in helped.items():
        want = [bare(o) for o in ops]
        if synopsis.get(word) != want:
            fail("doc/tarnwick.1, SYNOPSIS", "shows `tarnwick %s %s`; --help says `tarnwick %s %s`" %
                 (word, " ".join(synopsis.get(word, ["(nothing)"])), word, " ".join(ops)))
        if tagged.get(word) != want:
            fail("doc/tarnwick.1, COMMANDS", "lists `%s %s`; --help says `tarnwick %s %s`" %
                 (word, " ".join(tagged.get(word, ["(nothing)"])), word, " ".join(ops)))
    # Too few operands: every missing one named, in the words of --help.
    for word, ops in helped.items():
        for given in range(len(ops)):
            args = [word] + ["+" if (word == "merge" and i == 0) else "-" if o == "-" else "x%d.json" % i
                             for i, o in enumerate(ops[:given])]
            with tempfile.TemporaryDirectory() as d:
                status, err = run_tool(tool, d, args)
            produced.stderr.update(err)
            missing = [o for o in ops[given:] if o != "-"]
            if word in RUNS_WITHOUT_LAST and given == len(ops) - 1:
                if status != 0 or err:
                    fail("tarnwick %s" % " ".join(args), "should run (status 0, nothing on standard error), "
                         "got status %d and %s" % (status, err))
                continue
            want = "tarnwick: %s: missing %s" % (word, " ".join(missing))
            if status != 2 or len(err) != 1 or not (err[0] == want or err[0].startswith(want + " (")):
                fail("tarnwick %s" % " ".join(args), "should end with status 2 and `%s` on standard error, "
                     "got status %d and %s" % (want, status, err))


# ---- The existing checks: worked examples, quick start, examples/ ----

def merge(tool, mode, source, delta, src_is_path=False):
    with tempfile.TemporaryDirectory() as d:
        if src_is_path:
            sp, dp = source, delta
        else:
            sp, dp = os.path.join(d, "s.json"), os.path.join(d, "d.json")
            with open(sp, "w") as f:
                f.write(source)
            with open(dp, "w") as f:
                f.write(delta)
        subprocess.run([tool, "merge", mode, sp, dp, "out.json"], cwd=d, check=True)
        with open(os.path.join(d, "tarnwick.log")) as f:
            result = f.read().rstrip("\n").split("\n")[-1]
        if not result.endswith(": <nil>"):
            return "merge failed: " + result
        with open(os.path.join(d, "out.json")) as f:
            return f.read()


QUICK_START = re.compile(
    r"## Quick start\n.*?```sh\n(.*?)```.*?`(\S+)` holds\n\n```\n(.*?)```", re.DOTALL)


def quick_start(tool, root, readme):
    m = QUICK_START.search(readme)
    if not m:
        return ["README: no quick start with its commands and their result"]
    script, name, shown = m.groups()
    # The commands make their own directory; write down where they ended.
    script += '\nprintf "%s" "$PWD" > "$TARNWICK_CHECK_CWD"\n'
    with tempfile.TemporaryDirectory() as d:
        where = os.path.join(d, "cwd")
        env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""),
                   TARNWICK_CHECK_CWD=where)
        run = subprocess.run(["bash", "-e", "-c", script], cwd=root, env=env, capture_output=True, text=True)
        if run.returncode != 0:
            return ["README quick start failed: " + run.stderr]
        with open(where) as f:
            scratch = f.read()
        try:
            failures = []
            if os.path.realpath(scratch).startswith(os.path.realpath(root)):
                failures.append("README quick start runs inside the source tree")
            with open(os.path.join(scratch, name)) as f:
                got = f.read()
            if got != shown:
                failures.append("README quick start: %s is\n%s\nbut the README shows\n%s" % (name, got, shown))
            if not run.stdout.rstrip("\n").endswith(": <nil>"):
                failures.append("README quick start: the run log does not end in <nil>:\n" + run.stdout)
            return failures
        finally:
            tmp = os.path.realpath(tempfile.gettempdir())
            if os.path.realpath(scratch).startswith(tmp + os.sep):
                subprocess.run(["rm", "-rf", "--", scratch], check=False)


SCRIPTING = re.compile(r"^## Scripting\n(.*?)(?=^## )", re.DOTALL | re.MULTILINE)
SCRIPT = re.compile(r"^```sh\n(.*?)^```", re.DOTALL | re.MULTILINE)

# Each script must fail, without saying "merged", when the merge it runs
# fails: a missing delta, and a failure whose result line ends in "<nil>".
FAILING_RUNS = [
    ("the delta missing", [("add.json", "missing.json")]),
    ("a merge that logs TypeMismatch: <nil>", [("services.json", "nil-source.json"), ("add.json", "nil-delta.json")]),
]


def run_script(tool, root, script):
    with tempfile.TemporaryDirectory() as d:
        work = scratch_copy(root, d)
        env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.run(["bash", "-c", script], cwd=work, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)


def scripting(tool, root, readme, fail):
    section = SCRIPTING.search(readme)
    scripts = SCRIPT.findall(section.group(1)) if section else []
    if not scripts:
        fail("README.md", "no script under \"## Scripting\"")
    for script in scripts:
        where = "README.md, ## Scripting, the script beginning %r" % script.split("\n")[0]
        r = run_script(tool, root, script)
        if r.returncode != 0 or r.stdout != "merged\n":
            fail(where, "should say \"merged\" and succeed; it ended with status %d and printed %r %r" %
                 (r.returncode, r.stdout, r.stderr))
        for what, swaps in FAILING_RUNS:
            changed = script
            for old, new in swaps:
                if old not in changed:
                    fail(where, "should merge %s" % old)
                changed = changed.replace(old, new)
            r = run_script(tool, root, changed)
            if r.returncode == 0 or "merged" in r.stdout or not r.stderr.strip():
                fail(where, "with %s, should fail with a line on standard error and not say \"merged\"; it ended "
                     "with status %d and printed %r %r" % (what, r.returncode, r.stdout, r.stderr))


# ---- Positions ----

def fix_positions(root, fixes):
    by_file = {}
    for fname, line_no, old, new in fixes:
        by_file.setdefault(fname, []).append((line_no, old, new))
    for fname, changes in by_file.items():
        path = os.path.join(root, "doc", "tarnwick.1") if fname.endswith("tarnwick.1") else os.path.join(root, fname)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for line_no, old, new in changes:
            lines[line_no - 1] = lines[line_no - 1].replace(" %s: " % old, " %s: " % new, 1)
            print("%s:%d: %s -> %s" % (fname, line_no, old, new))
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))


# ---- Main ----

def check(tool, root, fail):
    """Runs every check; returns the position fixes found."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(root, "doc", "tarnwick.1"), encoding="utf-8") as f:
        man = f.read()
    readme_lines, man_lines = readme.split("\n"), man.split("\n")
    fixes = []

    examples = EXAMPLE.findall(readme)
    if len(examples) < 3:
        fail("README.md", "expected the three worked examples, found %d" % len(examples))
    for word, source, delta, shown in examples:
        got = merge(tool, MODES[word], source, delta)
        if got != shown:
            fail("README.md", "example %s (source %s): tarnwick writes\n%s\nbut the README shows\n%s" %
                 (word, source, got, shown))
    for problem in quick_start(tool, root, readme):
        fail("", problem)
    ex = os.path.join(root, "examples")
    for name, mode in (("add", "+"), ("remove", "-"), ("equal", "=")):
        got = merge(tool, mode, os.path.join(ex, "services.json"), os.path.join(ex, name + ".json"), True)
        with open(os.path.join(ex, "expected", name + ".json")) as f:
            want = f.read()
        if got != want:
            fail("examples/%s.json" % name, "the merge differs from examples/expected/%s.json" % name)

    produced = Produced()
    sessions = readme_sessions(readme_lines)
    if not sessions:
        fail("README.md", "no ```console session")
    for session in sessions:
        run_session(tool, root, session, produced, fail, fixes)
    scripting(tool, root, readme, fail)
    run_scenarios(tool, root, produced, fail)

    sections = man_sections(man_lines)
    check_operands(tool, readme_lines, sections, produced, fail)
    tags = []  # (regex, display) of every DIAGNOSTICS tag alternative
    diag = sections.get("DIAGNOSTICS", [])
    tag_lines = set()
    for n, alternatives in diagnostics_tags(diag):
        tag_lines.add(n)
        for segs in alternatives:
            rx, display = template_regex(segs), template_display(segs)
            tags.append((rx, display))
            if unproducible(display):
                continue
            if not any(rx.fullmatch(m) for m in produced.messages() | produced.stderr):
                fail("doc/tarnwick.1:%d" % n, "DIAGNOSTICS lists `%s`, which the binary does not produce in any "
                     "scenario of tools/check_readme.py" % display)
    if not tags:
        fail("doc/tarnwick.1", "no DIAGNOSTICS list")
    for message in sorted(produced.messages()):
        if not any(rx.fullmatch(message) for rx, _ in tags):
            fail("doc/tarnwick.1, DIAGNOSTICS", "tarnwick logs `%s`, which no tag there describes" % message)

    # Entries shown outside the sessions, and messages shown in the text.
    in_session = {n for _, body in sessions for n, _ in body}
    fenced = fenced_lines(readme_lines)
    for n, line in enumerate(readme_lines, 1):
        if n not in in_session and ENTRY.match(line):
            check_standalone_entry("README.md:%d" % n, n, line, produced, fail, fixes, "README.md")
    # Code spans of the text, which may run on over a line break.
    prose = "\n".join("" if n in fenced or line.lstrip().startswith("```") else line
                      for n, line in enumerate(readme_lines, 1))
    for m in re.finditer(r"`([^`]+)`", prose):
        n = prose.count("\n", 0, m.start()) + 1
        span = m.group(1).replace("\n", " ")
        if ENTRY.match(span):
            check_standalone_entry("README.md:%d" % n, n, span, produced, fail, fixes, "README.md")
        else:
            check_shown_message("README.md:%d" % n, span, tags, produced, fail)
    for n, line in enumerate(man_lines, 1):
        segs = line_segments(line)
        if not segs:
            continue
        text = plain(segs)
        if ENTRY.match(text):
            check_standalone_entry("doc/tarnwick.1:%d" % n, n, text, produced, fail, fixes, "doc/tarnwick.1")
            continue
        if n in tag_lines:
            continue
        for run in runs(segs):
            display = template_display(run)
            if display.startswith("tarnwick: ") or display.startswith("panic: "):
                if not unproducible(display) and not any(template_regex(run).fullmatch(s) for s in produced.stderr):
                    fail("doc/tarnwick.1:%d" % n, "shows the standard-error line `%s`, which the binary does not "
                         "write in any scenario of tools/check_readme.py" % display)
            elif any(rx.fullmatch(display) for rx, _ in tags) and not unproducible(display):
                if not any(template_regex(run).fullmatch(m) for m in produced.messages()):
                    fail("doc/tarnwick.1:%d" % n, "shows the message `%s`, which the binary does not log in any "
                         "scenario of tools/check_readme.py" % display)

    return fixes


def main(argv):
    fix = "--fix-positions" in argv
    argv = [a for a in argv if a != "--fix-positions"]
    if len(argv) != 3:
        print("usage: check_readme.py [--fix-positions] path/to/tarnwick path/to/source-dir")
        return 2
    tool, root = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if fix:
        fixes = check(tool, root, lambda where, text: None)
        fix_positions(root, fixes)
    fail = Failures()
    check(tool, root, fail)
    print("README.md and doc/tarnwick.1: %s" % ("%d failed" % fail.count if fail.count else "all checks passed"))
    return 1 if fail.count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Holds the manual page and the bash completion to what qor-direv accepts.

usage: check_manual.py QOR_DIREV MAN_PAGE.1.gz COMPLETION_FILE

- every option a command's help lists is taken by that command, and every
  option listed only for other commands is refused by it;
- the built manual page is the one the current help texts give, documents
  every option, and man reads it without a warning;
- the completion offers each command's options, and each value it offers
  after an option is accepted by the program.
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "manual"))
import manual  # noqa: E402

binary, man_path, completion_path = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def expect(condition, what, detail=""):
    print(("ok    " if condition else "FAIL  ") + what + ("" if condition else ": " + detail))
    if not condition:
        failures.append(what)


def run(*args, cwd=None):
    return subprocess.run([binary, *args], capture_output=True, text=True, cwd=cwd)


# A value each kind of argument takes.
SAMPLE = {"FILE": "x.state", "NAME|INDEX": "1", "ID=VALUE": "xlo=200", "DIR": "out", "EXT": "wav", "N": "16",
          "Q": "5", "FILE.png": "r.png", "FILE.json": "r.json", "png|json": "png", "WxH": "800x600", "S": "1",
          "DB": "-3", "LUFS": "-23", "DBTP": "-1", "HZ": "44100", "tpdf": "tpdf"}
REFUSED = ("unknown option", "is not an option of", "takes no value", "needs a value")

texts = manual.help_texts(binary)
documented = {command: manual.command_options(texts[command]) for command in manual.COMMANDS}
every_option = {name: value for options in documented.values() for name, value in options.items()}

for command in manual.COMMANDS:
    for name, value in sorted(every_option.items()):
        if name in ("-h", "--help"):
            continue
        args = [command, name] + ([SAMPLE.get(value) or SAMPLE.get(value.split("|")[0], "1")] if value else [])
        error = run(*args).stderr
        refused = any(r in error for r in REFUSED)
        if name in documented[command]:
            expect(not refused, "'%s' takes %s, as its help says" % (command, name), error.strip())
        else:
            expect(refused, "'%s' refuses %s, which its help does not list" % (command, name), error.strip())

# The manual page.
with gzip.open(man_path, "rt") as f:
    page = f.read()
fresh = manual.man_page(texts, run("--version").stdout.split()[-1], "DATE")
strip_date = lambda text: re.sub(r'^(\.TH \S+ \S+ )"[^"]*"', r'\1""', text, flags=re.M)
expect(strip_date(page) == strip_date(fresh), "the built manual page is the one the current help texts give")
for name in sorted(every_option):
    expect(name.replace("-", "\\-") in page, "the manual page documents " + name)
warnings = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", man_path],
                          capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
expect(warnings.returncode == 0 and warnings.stderr.strip() == "", "man reads the page without a warning",
       warnings.stderr.strip())


# The completion, run in bash as the shell would.
def complete(*words):
    script = 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); _qor_direv; printf "%s\\n" "${COMPREPLY[@]}"'
    out = subprocess.run(["bash", "-c", script, "_", completion_path, "qor-direv", *words],
                         capture_output=True, text=True, cwd=tempfile.gettempdir())
    return [line for line in out.stdout.split("\n") if line]


expect(set(complete("")) == set(manual.COMMANDS) | {"--help", "--version"}, "completes the commands",
       " ".join(complete("")))
for command in manual.COMMANDS:
    offered = set(complete(command, "-"))
    expect(offered == set(documented[command]) | {"--help"}, "completes the options of '%s'" % command,
           " ".join(sorted(offered)))

with tempfile.TemporaryDirectory() as work:
    def demo_takes(option, value):
        result = run("demo", "t.wav", "--seconds", "0.05", "-f", "-q", option, value, cwd=work)
        return result.returncode == 0, result.stderr.strip()

    for option, values in [("--bits", complete("demo", "--bits", "")),
                           ("--quality", complete("demo", "--quality", "")),
                           ("--preset", [subprocess.run(["bash", "-c", 'eval "word=$1"; printf %s "$word"', "_", v],
                                                        capture_output=True, text=True).stdout
                                         for v in complete("demo", "--preset", "")]),
                           ("--set", [v + ("on" if v == "bypass=" else "1") for v in complete("demo", "--set", "")])]:
        expect(len(values) > 0, "completes values of " + option)
        for value in values:
            ok, error = demo_takes(option, value)
            expect(ok, "demo takes the completed %s %s" % (option, value), error)

    expect(set(complete("render", "--set", "")) == {i + "=" for i in manual.parameter_ids(binary)},
           "completes every parameter ID after --set")
    for value in complete("render", "--format", ""):
        open(os.path.join(work, "in.wav"), "wb").close()
        error = run("render", "in.wav", "-o", "out", "--format", value, cwd=work).stderr
        expect("--format" not in error, "render takes the completed --format " + value, error.strip())

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)

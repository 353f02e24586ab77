#!/usr/bin/env python3
"""The manual page qor-direv(1) and the bash completion, made from qor-direv's
own command-line definition, so that neither can drift from the program: the
page from the help texts the built program prints, the completion from the
option table that qor-direv-option-table prints (both from Options.cpp).

usage: manual.py QOR_DIREV OPTION_TABLE_PROGRAM MAN_PAGE.1.gz COMPLETION_FILE STANDALONE_PAGE.1.gz

The Standalone program has no options of its own; its short page is written
here too, with the same version and date.

The parsing functions are also used by the tests that hold the help texts to
what the program accepts (tests/tools/check_manual.py).
"""
import datetime
import gzip
import json
import os
import re
import subprocess
import sys

# The commands, as the option table lists them; main() holds the two to each other.
COMMANDS = ["render", "demo", "presets", "screenshot"]


def run(binary, *args):
    return subprocess.run([binary, *args], check=True, capture_output=True, text=True).stdout


def help_texts(binary):
    texts = {"": run(binary, "--help")}
    for command in COMMANDS:
        texts[command] = run(binary, command, "--help")
    return texts


def split_blocks(text):
    """Blank-line separated blocks, each a list of lines."""
    blocks, current = [], []
    for line in text.rstrip("\n").split("\n"):
        if line.strip():
            current.append(line.rstrip())
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return blocks


def parse_help(text):
    """A help text as usage lines, paragraphs and titled lists of entries.

    Returns (usage, parts): usage is a list of lines; each part is
    ("text", [lines]) or ("list", title or None, [(head, description)]).
    An entry starts on a line indented by two spaces; its head runs to the
    first gap of two spaces or more; deeper indented lines continue it.
    """
    usage, parts = [], []
    for block in split_blocks(text):
        if block[0].startswith("usage:"):
            usage = [re.sub(r"^usage:", "", line).strip() for line in block]
            continue

        title = None
        if not block[0].startswith(" ") and block[0].endswith(":") and len(block) > 1 and block[1].startswith("  "):
            title, block = block[0][:-1], block[1:]

        text = []
        while block and not block[0].startswith("  "):
            text.append(block.pop(0))
        if text:
            parts.append(("text", text))

        entries = []
        for line in block:
            start = re.match(r"^  (\S.*?)(?:\s{2,}(.*))?$", line)
            if start:
                entries.append([start.group(1), (start.group(2) or "").strip()])
            elif entries:
                entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
        if entries:
            parts.append(("list", title, [tuple(e) for e in entries]))
    return usage, parts


def options_of(head):
    """The options an entry head names, each with its value name or None:
    "-o, --output-dir DIR" gives [("-o", "DIR"), ("--output-dir", "DIR")]."""
    found = []
    for piece in head.split(", "):
        words = piece.split()
        if not words or not words[0].startswith("-"):
            return []
        found.append([words[0], words[1] if len(words) > 1 else None])
    # A short alias takes the value of the long form beside it.
    for i, (name, value) in enumerate(found):
        if value is None and not name.startswith("--") and i + 1 < len(found):
            found[i][1] = found[i + 1][1]
    return [tuple(o) for o in found]


def command_options(help_text):
    """{option: value name or None} for every option a command's help lists."""
    options = {}
    for part in parse_help(help_text)[1]:
        if part[0] != "list":
            continue
        for head, _ in part[2]:
            for name, value in options_of(head):
                if name not in options or options[name] is None:
                    options[name] = value
    return options


# --- manual page -------------------------------------------------------------

def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + line) if line[:1] in (".", "'") else line for line in text.split("\n"))


def roff_parts(parts, out):
    for part in parts:
        if part[0] == "text":
            out.append(".PP")
            out.append(roff(" ".join(line.strip() for line in part[1])))
            continue
        _, title, entries = part
        if title:
            out.append(".SS " + roff(title[0].upper() + title[1:]))
        if title == "examples":
            out.append(".PP\n.nf\n.RS 4")
            out += [roff(head) for head, _ in entries]
            out.append(".RE\n.fi")
            continue
        for head, description in entries:
            out.append(".TP")
            out.append("\\fB" + roff(head) + "\\fR")
            out.append(roff(description))


def man_page(texts, version, date):
    usage, general = parse_help(texts[""])
    out = [
        '.TH QOR\\-DIREV 1 "%s" "qor\\-direv %s" "User Commands"' % (date, version),
        ".SH NAME",
        "qor\\-direv \\- run audio files through the QOR DIREV three\\-band compressor",
        ".SH SYNOPSIS",
        ".nf",
    ]
    for command in COMMANDS:
        out += ["\\fBqor\\-direv\\fR " + roff(line.replace("qor-direv ", "", 1))
                for line in parse_help(texts[command])[0]]
    out += ["\\fBqor\\-direv\\fR \\-\\-help", "\\fBqor\\-direv\\fR \\-\\-version", ".fi", ".SH DESCRIPTION"]
    roff_parts(general, out)
    for command in COMMANDS:
        command_usage, parts = parse_help(texts[command])
        out.append(".SH " + command.upper())
        out.append(".nf")
        out += ["\\fB" + roff(line) + "\\fR" for line in command_usage]
        out.append(".fi")
        roff_parts(parts, out)
    out += [
        ".SH SEE ALSO",
        "\\fBlv2info\\fR(1), \\fBjalv\\fR(1); the plug-in is installed as LV2 and VST3 for audio hosts.",
        "",
    ]
    return "\n".join(out)


def standalone_page(version, date):
    return "\n".join([
        '.TH QOR\\-DIREV\\-STANDALONE 1 "%s" "qor\\-direv %s" "User Commands"' % (date, version),
        ".SH NAME",
        "qor\\-direv\\-standalone \\- the QOR DIREV three\\-band compressor as a program of its own",
        ".SH SYNOPSIS",
        "\\fBqor\\-direv\\-standalone\\fR",
        ".SH DESCRIPTION",
        "Opens the plug\\-in's window as a program: the audio input runs through the",
        "compressor to the audio output. The \\fBOptions\\fR button in the title bar chooses",
        "the ALSA audio devices, the sample rate and the buffer size, and saves",
        "and loads the plug\\-in's state. It takes no command\\-line options.",
        ".SH SEE ALSO",
        "\\fBqor\\-direv\\fR(1)",
        "",
    ])


def write_gzip(path, text):
    with open(path + ".tmp", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed:
            packed.write(text.encode())
    os.replace(path + ".tmp", path)


# --- bash completion ---------------------------------------------------------

def option_table(program):
    return json.loads(run(program))


def completion(table):
    """The bash completion from the option table: each command's options, and
    after an option the values its definition offers. The tests run every
    offered value through the program, so a value it refuses fails there."""
    commands = [c["name"] for c in table["commands"]]
    by_long_name = {}
    for command in table["commands"]:
        for option in command["options"]:
            if option["value"]:
                by_long_name.setdefault(option["names"][-1], option)

    lines = [
        "# bash completion for qor-direv, made from its command-line definition. -*- shell-script -*-",
        "_qor_direv()",
        "{",
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        "    if (( COMP_CWORD == 1 )); then",
        "        COMPREPLY=($(compgen -W '%s --help --version' -- \"$cur\"))" % " ".join(commands),
        "        return",
        "    fi",
        "    case $prev in",
    ]
    for name in sorted(by_long_name):
        option = by_long_name[name]
        group = "|".join(option["names"])
        offers, choices = option["offers"], " ".join(option["choices"])
        if offers == "parameter-ids":
            action = ("compopt -o nospace; COMPREPLY=($(compgen -W '%s' -- \"$cur\"))"
                      % " ".join(i + "=" for i in table["parameterIds"]))
        elif offers == "presets":
            words = [str(i) for i in range(len(table["presets"]))] + table["presets"]
            action = ("local IFS=$'\\n'; COMPREPLY=($(compgen -W $'%s' -- \"$cur\")); "
                      "COMPREPLY=($(printf '%%q\\n' \"${COMPREPLY[@]}\"))" % "\\n".join(words))
        elif offers == "folders":
            action = "compopt -o filenames; COMPREPLY=($(compgen -d -- \"$cur\"))"
        elif offers == "files-or-choices":
            action = ("compopt -o filenames; COMPREPLY=($(compgen -W '%s' -- \"$cur\") $(compgen -f -- \"$cur\"))"
                      % choices)
        elif offers == "choices":
            action = "COMPREPLY=($(compgen -W '%s' -- \"$cur\"))" % choices
        elif offers == "files":
            action = "compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\"))"
        else:
            action = "COMPREPLY=()"
        lines.append("        %s) %s; return ;;" % (group, action))
    lines += [
        "    esac",
        "    if [[ $cur == -* ]]; then",
        "        case ${COMP_WORDS[1]} in",
    ]
    for command in table["commands"]:
        names = {name for option in command["options"] for name in option["names"]} | {"--help"}
        lines.append("            %s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")) ;;"
                     % (command["name"], " ".join(sorted(names))))
    lines += [
        "        esac",
        "        return",
        "    fi",
        "    compopt -o filenames",
        "    COMPREPLY=($(compgen -f -- \"$cur\"))",
        "}",
        "complete -F _qor_direv qor-direv",
        "",
    ]
    return "\n".join(lines)


def parameter_ids(binary):
    header = run(binary, "presets").split("\n")[0].split()
    return header[2:] + ["bypass"]


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    binary, table_program, man_path, completion_path, standalone_path = argv[1:]
    table = option_table(table_program)
    if [c["name"] for c in table["commands"]] != COMMANDS:
        sys.stderr.write("manual.py: the option table lists other commands than COMMANDS\n")
        return 1
    texts = help_texts(binary)
    version = run(binary, "--version").split()[-1]
    # Reproducible: the date comes from SOURCE_DATE_EPOCH when set.
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or None
    date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc) if epoch else datetime.datetime.now(datetime.timezone.utc)

    write_gzip(man_path, man_page(texts, version, date.strftime("%Y-%m-%d")))
    write_gzip(standalone_path, standalone_page(version, date.strftime("%Y-%m-%d")))

    with open(completion_path + ".tmp", "w") as out:
        out.write(completion(table))
    os.replace(completion_path + ".tmp", completion_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

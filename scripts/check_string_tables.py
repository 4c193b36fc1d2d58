#!/usr/bin/env python3
"""Checks the shipped translation tables against the texts the code looks up.

Every text a user sees is looked up with GetString under its English wording. This script
collects those keys from the C++ sources and compares them with every
<languages>/<code>/Pickwell.strings (UTF-16 with a byte-order mark, read with the scanner
rules of the string tables). It prints one line per fault,

    <language>: "<key>": <fault>

and exits 1 when there is any. Faults: a key the code uses is missing (or translated as an
empty text); the file holds a key no code uses; the translation changes the number or the
order of the printf placeholders ("%s", "%d", ...); a key appears twice in one file; the
translation holds bidirectional formatting characters (they are invisible in a window but
leak the direction of the text into whatever the console prints after them).

Where keys come from:
- string literals (adjacent literals joined, raw strings included) passed to GetString or to
  one of the wrappers in KEY_ARGUMENTS;
- a constant (`kName = "..."`) passed to one of them;
- the `return "..."` literals of the functions in KEY_RETURNING_FUNCTIONS (their result is
  looked up elsewhere);
- PENDING_KEYS: texts of windows that are not in this tree yet.
A call whose key is none of these fails the check ("cannot tell the key of ...") unless its
argument is one of the FORWARDED_ARGUMENTS, the parameters of the wrappers themselves.

Usage: check_string_tables.py SOURCE_ROOT LANGUAGES_FOLDER [--list-keys]
"""
import pathlib
import re
import sys

# Folders of the programs' sources whose texts the tables translate.
SOURCE_FOLDERS = ("app", "engine", "formats", "i18n", "publish", "ui")
# The string tables themselves: their hotkey table and compound texts serve no window.
SKIPPED_FILES = {"i18n/resource_manager.cpp", "i18n/resource_manager.h"}

# Function name -> index of the argument that is a key. `Set` counts only when its first
# argument is a FailureStep (FailureDetail::Set).
KEY_ARGUMENTS = {
    "GetString": 0,
    "Tr": 0,  # the desktop windows
    "FormatSentence": 0,
    "Say": 0,  # the publisher's messages
    "Note": 0,  # the run log
    "Explain": 2,
    "Set": 1,
    "Unique": 4,  # the publisher's duplicate names
    "EndWithMessage": 0,  # the main window's last message
}
# Functions whose returned literals are keys, looked up by their callers.
KEY_RETURNING_FUNCTIONS = ("FailureStepText", "CollectionState", "ActionName")
# Wrapper parameters handed on to GetString: the key is found at the wrapper's callers.
FORWARDED_ARGUMENTS = {
    ("GetString", "english"),
    ("GetString", "text"),
    ("GetString", "step"),
    ("GetString", "pattern"),
    ("GetString", "key"),
    ("FormatSentence", "sentence"),
    ("FormatSentence", "detail.text"),
    ("Note", "sentence"),
    ("Set", "sentence"),
    ("Say", "why"),
}
# Texts looked up by code that is not in this tree yet (a window being built on another
# branch), so that their translations can ship first. They are checked like every other key;
# once a source uses one, the check notes that it can leave this list. Empty today.
PENDING_KEYS = ()

PLACEHOLDER = re.compile(r"%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp%]")
BIDI_CONTROLS = re.compile("[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")

# --- C++ sources -------------------------------------------------------------------------

TOKEN = re.compile(
    r"""(?P<comment>//[^\n]*|/\*.*?\*/)
      | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
      | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:\\.|[^"\\\n])*)")
      | (?P<char>'(?:\\.|[^'\\\n])+')
      | (?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:(?:::|\.|->)[A-Za-z_][A-Za-z0-9_]*)*)
      | (?P<number>\d[\w.']*)
      | (?P<punct>::|->|[^\s])
    """,
    re.VERBOSE | re.DOTALL,
)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "'": "'", "\\": "\\", "?": "?", "0": "\0"}


def unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt in ESCAPES:
                out.append(ESCAPES[nxt])
                i += 2
                continue
            if nxt == "x":
                m = re.match(r"[0-9A-Fa-f]+", body[i + 2 :])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return "".join(out)


class Token:
    __slots__ = ("kind", "text", "value", "line")

    def __init__(self, kind, text, value, line):
        self.kind, self.text, self.value, self.line = kind, text, value, line


def tokenize(source):
    tokens = []
    line, counted = 1, 0
    for m in TOKEN.finditer(source):
        kind = m.lastgroup
        text = m.group(0)
        line += source.count("\n", counted, m.start())
        counted = m.start()
        if kind == "comment":
            pass
        elif kind == "raw":
            tokens.append(Token("string", text, m.group("rawbody"), line))
        elif kind == "string":
            tokens.append(Token("string", text, unescape(m.group("body")), line))
        elif kind in ("ident", "number", "char"):
            tokens.append(Token(kind, text, text, line))
        else:
            tokens.append(Token("punct", text, text, line))
    return tokens


def split_arguments(tokens, open_index):
    """The argument token lists of the call whose "(" is at open_index, and the end index."""
    depth = 0
    args, current = [], []
    for i in range(open_index, len(tokens)):
        t = tokens[i]
        if t.kind == "punct" and t.text in "([{":
            depth += 1
            if depth == 1:
                continue
        elif t.kind == "punct" and t.text in ")]}":
            depth -= 1
            if depth == 0:
                if current or args:
                    args.append(current)
                return args, i
        elif t.kind == "punct" and t.text == "," and depth == 1:
            args.append(current)
            current = []
            continue
        current.append(t)
    return args, len(tokens)


def literal_values(arg):
    """The keys of an argument: adjacent literals joined, or both branches of `c ? "a" : "b"`."""
    if arg and all(t.kind == "string" for t in arg):
        return ["".join(t.value for t in arg)]
    depth, question = 0, None
    for i, t in enumerate(arg):
        if t.text in ("(", "[", "{"):
            depth += 1
        elif t.text in (")", "]", "}"):
            depth -= 1
        elif t.text == "?" and depth == 0 and question is None:
            question = i
        elif t.text == ":" and depth == 0 and question is not None:
            first, second = literal_values(arg[question + 1 : i]), literal_values(arg[i + 1 :])
            return first + second if first and second else None
    return None


def constants_of(tokens):
    """kName = "literal" ...; (also kName[] = and kName{...})"""
    found = {}
    for i, t in enumerate(tokens):
        if t.kind != "ident" or not re.fullmatch(r"k[A-Z]\w*", t.text):
            continue
        j = i + 1
        if j + 1 < len(tokens) and tokens[j].text == "[" and tokens[j + 1].text == "]":
            j += 2
        if j >= len(tokens) or tokens[j].text not in ("=", "{"):
            continue
        j += 1
        parts = []
        while j < len(tokens) and tokens[j].kind == "string":
            parts.append(tokens[j].value)
            j += 1
        if parts and j < len(tokens) and tokens[j].text in (";", "}"):
            found[t.text] = "".join(parts)
    return found


def returned_literals(tokens, function):
    """The literals after `return` in the body of every definition of function."""
    keys = []
    for i, t in enumerate(tokens):
        if t.kind != "ident" or t.text.split("::")[-1] != function:
            continue
        if i + 1 >= len(tokens) or tokens[i + 1].text != "(":
            continue
        _, close = split_arguments(tokens, i + 1)
        j = close + 1
        while j < len(tokens) and tokens[j].text not in ("{", ";"):
            j += 1  # const, override, trailing return type
        if j >= len(tokens) or tokens[j].text != "{":
            continue
        depth = 0
        for k in range(j, len(tokens)):
            if tokens[k].text == "{":
                depth += 1
            elif tokens[k].text == "}":
                depth -= 1
                if depth == 0:
                    break
            elif tokens[k].text == "return":
                m = k + 1
                while tokens[m].text != ";":
                    m += 1
                for value in literal_values(tokens[k + 1 : m]) or []:
                    if value:
                        keys.append((value, tokens[k].line))
    return keys


def is_declaration(tokens, index):
    """`std::string GetString(std::string_view key)`: a type name right before the name."""
    if index == 0:
        return False
    before = tokens[index - 1]
    return before.kind == "ident" and before.text not in ("return", "co_return", "case", "else")


def collect_keys(root):
    """(keys -> first place used, faults)."""
    files = []
    for folder in SOURCE_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.relative_to(root).as_posix() not in SKIPPED_FILES:
                files.append((path.relative_to(root).as_posix(), tokenize(path.read_text(encoding="utf-8"))))
    constants = {}
    for _, tokens in files:
        constants.update(constants_of(tokens))

    keys, faults = {}, []
    for name, tokens in files:
        for i, t in enumerate(tokens):
            function = t.text.split("::")[-1].split(".")[-1].split("->")[-1]
            if t.kind != "ident" or function not in KEY_ARGUMENTS:
                continue
            if i + 1 >= len(tokens) or tokens[i + 1].text != "(" or is_declaration(tokens, i):
                continue
            if function == "GetString" and "." in t.text:
                continue  # settings.GetString: the settings store, not a text
            args, _ = split_arguments(tokens, i + 1)
            index = KEY_ARGUMENTS[function]
            if function == "Set" and not (args and args[0] and args[0][0].text.startswith("FailureStep::")):
                continue
            if len(args) <= index:
                continue
            arg = args[index]
            where = f"{name}:{t.line}"
            values = literal_values(arg)
            if values is None and len(arg) == 1 and arg[0].text in constants:
                values = [constants[arg[0].text]]
            if values is None and arg and arg[0].text.split("::")[-1] in KEY_RETURNING_FUNCTIONS:
                continue
            if values is None:
                text = " ".join(a.text for a in arg)
                if (function, text) not in FORWARDED_ARGUMENTS:
                    faults.append(f"{where}: cannot tell the key of {function}({text})")
                continue
            for value in values:
                keys.setdefault(value, where)
        for function in KEY_RETURNING_FUNCTIONS:
            for value, line in returned_literals(tokens, function):
                keys.setdefault(value, f"{name}:{line}")
    return keys, faults


# --- .strings files ----------------------------------------------------------------------

STRINGS_ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "r": "\r"}


def read_strings_file(path):
    """The (key, translation) pairs in file order, as the string tables read them."""
    data = path.read_bytes()
    if data[:2] == b"\xfe\xff":
        data = b"".join(data[i + 1 : i + 2] + data[i : i + 1] for i in range(0, len(data), 2))
    text = data.decode("utf-16-le", errors="replace")[1:]
    tokens = []
    i, n = 0, len(text)
    current, quoted, started = [], False, False
    while i < n:
        c = text[i]
        if quoted:
            if c == '"':
                quoted = False
            elif c == "\\" and i + 1 < n:
                i += 1
                e = text[i]
                if e == "u":
                    digits = text[i + 1 : i + 5]
                    current.append(chr(int("".join(d if d in "0123456789abcdefABCDEF" else "0" for d in digits) or "0", 16)))
                    i += 4
                else:
                    current.append(STRINGS_ESCAPES.get(e, e))
            else:
                current.append(c)
            i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if text.startswith("//", i):
            end = text.find("\n", i + 2)
            i = n if end < 0 else end + 1
            continue
        if c == '"':
            quoted, started = True, True
        elif c in '=; \t\r\n\0':
            if current:
                tokens.append("".join(current)[:1023])
            current, started = [], False
        else:
            current.append(c)
        i += 1
    if current:
        tokens.append("".join(current)[:1023])
    if len(tokens) % 2:
        tokens.append("")
    return list(zip(tokens[0::2], tokens[1::2]))


def check_language(language, pairs, keys):
    faults = []
    seen = {}
    for key, translation in pairs:
        if key in seen:
            faults.append((key, "appears twice"))
        seen[key] = translation
    for key in keys:
        if not seen.get(key):
            faults.append((key, "missing"))
    for key, translation in seen.items():
        if key not in keys:
            faults.append((key, "no code uses this key"))
            continue
        if not translation:
            continue
        want = PLACEHOLDER.findall(key)
        got = PLACEHOLDER.findall(translation)
        if want != got:
            faults.append((key, f"placeholders {' '.join(got) or 'none'} instead of {' '.join(want) or 'none'}"))
        if BIDI_CONTROLS.search(translation):
            faults.append((key, "holds bidirectional formatting characters"))
    return [f'{language}: "{shown(key)}": {fault}' for key, fault in faults]


def shown(key):
    key = key.replace("\n", "\\n")
    return key if len(key) <= 90 else key[:87] + "..."


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root, languages = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    used, faults = collect_keys(root)
    for key in PENDING_KEYS:
        if key in used:
            print(f'note: "{shown(key)}" is used at {used[key]}: it can leave PENDING_KEYS')
    keys = set(used) | set(PENDING_KEYS)
    if "--list-keys" in argv:
        for key in sorted(keys):
            print(shown(key))
        return 0
    files = sorted(languages.glob("*/Pickwell.strings"))
    if not files:
        faults.append(f"{languages}: no */Pickwell.strings found")
    for path in files:
        faults.extend(check_language(path.parent.name, read_strings_file(path), keys))
    for fault in faults:
        print(fault)
    print(f"{len(keys)} keys, {len(files)} languages ({', '.join(p.parent.name for p in files)}): "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

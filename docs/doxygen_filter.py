"""Doxygen input filter: the headers' plain "//" comment blocks become "///"
documentation of the declaration that follows them. Comments inside function
bodies stay plain; the block that opens a file (before its first line of
code) documents the file."""

import re
import sys

comment = re.compile(r"^(\s*)//(?!/) ?(.*)$")
# The comments are plain text: characters Doxygen reads as markup are escaped.
specials = re.compile(r"([\\@<>&%#$])")
scope_opener = re.compile(r"\b(namespace|class|struct|enum|union)\b[^;()]*\{|extern \"C\"\s*\{")

stack = []  # one entry per open brace: True for a scope, False for a body
out = []
seen_code = False
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    m = comment.match(line)
    if m and not any(not scope for scope in stack):
        if not seen_code and not out:
            out.append(f"{m.group(1)}/// @file")
        text = specials.sub(r"\\\1", m.group(2))
        out.append(f"{m.group(1)}/// {text}".rstrip())
        continue
    out.append(line)
    code = line.split("//")[0]
    if code.strip() and not code.strip().startswith("#"):
        seen_code = True
    first_is_scope = bool(scope_opener.search(code))
    for ch in code:
        if ch == "{":
            stack.append(first_is_scope)
            first_is_scope = False
        elif ch == "}" and stack:
            stack.pop()
sys.stdout.write("\n".join(out))

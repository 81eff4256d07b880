"""The glossary's terms and where a manual page uses them in its prose.

A term is used where its words (or their plural) stand in running text: not in
code, a heading, a link's or picture's text, a role such as {term}, or a
directive block. A use is linked when it is a {term} role naming the term.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"

# Other words for a term, besides its plural.
ALIASES = {"partition recipe": ["recipe"]}

# Uses that share a term's words but not its meaning.
NOT_THE_TERM = {"ratio": r"likelihood ratios?|odds ratios?", "window": r"\d+-character window"}

# Pages where a term's words mean something else throughout: an inference's
# candidate models, a drawing's labels, ratios of speeds and of likelihoods.
OTHER_SENSE = {
    "guide/inference.md": {"candidate"},
    "validation/inference.md": {"candidate"},
    "validation/known-sources.md": {"candidate"},
    "guide/models.md": {"label"},
    "guide/monitor.md": {"ratio"},
    "validation/monitoring.md": {"ratio"},
    "validation/performance.md": {"ratio"},
}

# Pages whose prose is checked: the guides and explanations in Markdown, but
# not the glossary itself, the generated API references, the man pages (built
# alone, without the glossary) or the changelog (the project's history).
SKIPPED = {"glossary.md", "changelog.md", "cpp_mainpage.md", "reference/python.md", "reference/cpp.md"}


def checked_pages():
    for path in sorted(DOCS.rglob("*.md")):
        name = path.relative_to(DOCS).as_posix()
        if name in SKIPPED or name.startswith(("man/", "_generated/", "auto_examples/")):
            continue
        yield name, path


def glossary_terms():
    """The terms of docs/glossary.md, in its order."""
    text = (DOCS / "glossary.md").read_text()
    block = re.search(r"```\{glossary\}\n(.*?)\n```", text, re.S).group(1)
    return [line.strip() for line in block.split("\n") if line.strip() and not line.startswith((" ", "\t"))]


def _plural(word):
    if word.endswith("y") and not word.endswith(("ay", "ey", "oy")):
        return word[:-1] + "ies"
    return word + "s"


def term_pattern(term):
    """A regular expression for a term's words, its plural and its aliases."""
    forms = [term] + ALIASES.get(term, [])
    words = []
    for form in forms:
        head, _, last = form.rpartition(" ")
        plural = (head + " " if head else "") + _plural(last)
        words += [re.escape(plural).replace(r"\ ", r"\s+"), re.escape(form).replace(r"\ ", r"\s+")]
    return re.compile(r"(?<![\w`/-])(?:" + "|".join(words) + r")(?![\w`/-])", re.I)


# Spans of a line that are not prose: inline code, roles with their text,
# links and pictures (their text and target), inline math, HTML.
_NOT_PROSE = re.compile(r"\{[a-z:]+\}`[^`]*`|``.*?``|`[^`]*`|!?\[[^\]]*\]\([^)]*\)|\$[^$]*\$|<[^>]+>")
_ROLE = re.compile(r"\{term\}`([^`<]*?)(?:\s*<([^>]+)>)?`")


def prose_lines(text):
    """(line index, line) of the lines of running text (tables included)."""
    fence = None
    for i, line in enumerate(text.split("\n")):
        stripped = line.strip()
        if fence:
            if stripped.startswith(fence) and stripped.strip("`~:") == "":
                fence = None
            continue
        opened = re.match(r"(`{3,}|~{3,}|:{3,})", stripped)
        if opened:
            fence = opened.group(1)
            continue
        if line.startswith("    ") or stripped.startswith(("#", "<!--")):
            continue
        yield i, line


def prose_spans(line):
    """(start, end) of the parts of a line that are running text."""
    start = 0
    for m in _NOT_PROSE.finditer(line):
        if m.start() > start:
            yield start, m.start()
        start = m.end()
    if start < len(line):
        yield start, len(line)


def linked_terms(text, terms):
    """The terms a page links with {term} roles."""
    lower = {t.lower(): t for t in terms}
    found = set()
    for m in _ROLE.finditer(text):
        target = (m.group(2) or m.group(1)).strip().lower()
        if target in lower:
            found.add(lower[target])
    return found


def first_uses(text, terms, page=None):
    """{term: (line index, start, end)} of each term's first unlinked use in
    prose, for the terms the page does not link before that use."""
    lines = text.split("\n")
    terms = [t for t in terms if t not in OTHER_SENSE.get(page, ())]
    found = {}
    # Longer terms first, so that "partition recipe" is not taken as "partition".
    ordered = sorted(terms, key=len, reverse=True)
    for i, line in prose_lines(text):
        taken = []
        for a, b in prose_spans(line):
            part = line[a:b]
            for term in ordered:
                for m in term_pattern(term).finditer(part):
                    s, e = a + m.start(), a + m.end()
                    if any(s < te and ts < e for ts, te in taken):
                        continue
                    exclude = NOT_THE_TERM.get(term)
                    if exclude and any(x.start() <= s and e <= x.end()
                                       for x in re.finditer(exclude, line, re.I)):
                        continue
                    taken.append((s, e))
                    if term not in found:
                        found[term] = (i, s, e)
    # A term the page links at or before its first plain use is linked there.
    result = {}
    for term, (i, s, e) in found.items():
        before = "\n".join(lines[:i]) + "\n" + lines[i][:s]
        if term not in linked_terms(before, terms):
            result[term] = (i, s, e)
    return result

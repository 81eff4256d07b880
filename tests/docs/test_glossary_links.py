"""Every page of the manual links the first use of each glossary term in its
prose to the glossary, so a reader meets no term without its definition one
click away."""

import pytest

import terms


def test_the_glossary_has_its_terms():
    found = terms.glossary_terms()
    assert {"partition", "partition recipe", "PFSA", "ratio", "inverse stream", "reflected norm", "Trevane"} <= set(found)


@pytest.mark.parametrize("name", [name for name, _ in terms.checked_pages()])
def test_first_use_of_each_term_links_to_the_glossary(name):
    text = (terms.DOCS / name).read_text()
    unlinked = terms.first_uses(text, terms.glossary_terms(), name)
    lines = text.split("\n")
    where = ["%s:%d: %r (%s)" % (name, i + 1, lines[i][s:e], term) for term, (i, s, e) in sorted(unlinked.items())]
    assert not where, "first uses of glossary terms without a {term} link:\n" + "\n".join(where)


@pytest.mark.parametrize("text,expected", [
    # A term in code, a heading, a link or a fence is no use of it; the first
    # use in prose is, in any case and in the plural.
    ("# The partition\n`partition` [a partition](x.md)\n```\npartition\n```\nTwo Partitions here.\n",
     {"partition": (5, 4, 14)}),
    # The longer term wins where both match; a linked use covers later ones.
    ("A partition recipe, a {term}`ratio` and a ratio.\n", {"partition recipe": (0, 2, 18)}),
    # A likelihood ratio is not the search's ratio.
    ("The likelihood ratio of a window.\n", {"window": (0, 26, 32)}),
])
def test_what_counts_as_a_use(text, expected):
    assert terms.first_uses(text, ["partition", "partition recipe", "ratio", "window"]) == expected

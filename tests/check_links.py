#!/usr/bin/env python3
"""Checks every relative link in the project's Markdown files: the file or folder that it
names must be there, and a #part of it must be a heading of that Markdown file (as GitHub
makes a heading's anchor). Links to the web are left alone: there is no network in CI.

Usage: check_links.py [SOURCE_FOLDER]   (the checkout, by default the one above this file)
Prints each broken link as FILE:LINE: TARGET: WHY and ends with status 1 if there is one.
"""
import os
import re
import sys

# [text](target) and ![alt](target), the target up to a space (a title may follow) or ")";
# and the definitions of reference links, [name]: target.
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+[^)]*)?\)")
DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def Lines(path):
    """The file's lines that are prose, with their numbers: fenced code and code spans,
    whose brackets are no links, are left out."""
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                in_fence = not in_fence
                continue
            if not in_fence:
                yield number, line.rstrip("\n")


def Anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them: the heading's text
    without its code marks, in lower case, its punctuation dropped, each space a hyphen,
    and -1, -2 after a repeat."""
    anchors, seen = set(), {}
    for _, line in Lines(path):
        match = HEADING.match(line)
        if not match:
            continue
        text = match.group(2).replace("`", "").lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else "%s-%d" % (slug, count))
    return anchors


def MarkdownFiles(root):
    for folder, subfolders, files in os.walk(root):
        # Build folders hold copies made by the build (googletest's own README, say).
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def Problems(path, anchors_of):
    for number, line in Lines(path):
        prose = CODE_SPAN.sub("", line)
        targets = INLINE.findall(prose)
        definition = DEFINITION.match(prose)
        if definition:
            targets.append(definition.group(1))
        for target in targets:
            if SCHEME.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            if not os.path.exists(linked):
                yield number, target, "no such file or folder"
            elif anchor:
                if not linked.endswith(".md"):
                    yield number, target, "an anchor in a file that is not Markdown"
                else:
                    if linked not in anchors_of:
                        anchors_of[linked] = Anchors(linked)
                    if anchor not in anchors_of[linked]:
                        yield number, target, "no heading with that anchor"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.normpath(root)
    anchors_of = {}
    broken = files = 0
    for path in MarkdownFiles(root):
        files += 1
        for number, target, why in Problems(path, anchors_of):
            print("%s:%d: %s: %s" % (os.path.relpath(path, root), number, target, why))
            broken += 1
    if broken:
        print("%d broken link%s." % (broken, "" if broken == 1 else "s"))
        return 1
    print("Every relative link in the %d Markdown files resolves." % files)
    return 0


if __name__ == "__main__":
    sys.exit(main())

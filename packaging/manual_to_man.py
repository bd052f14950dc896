#!/usr/bin/env python3
"""Writes the manual page of a program from its Markdown manual, so that the
two cannot drift apart.

    manual_to_man.py MANUAL.md VERSION OUT.1

The manual uses a small part of Markdown: "# name" first, then one line
"name - what it does"; "## Section" and "### Subsection" headings;
paragraphs; lists ("- " or "1. ", their lines going on indented by two
spaces); code blocks indented by four spaces or fenced; tables; images
(left out of the page); `code`, **bold** and [links](target). In the
"Options" section each list entry whose first word is an option in
backticks becomes a tagged paragraph headed by the text before ": ".
"""
import re
import sys


def escape(text):
    """Plain text as groff reads it literally; other than ASCII by code point."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def inline(text):
    """One line of Markdown text in groff, its fonts balanced."""
    out = []
    for i, part in enumerate(text.split("`")):
        if i % 2:
            out.append("\\fB" + escape(part) + "\\fR")
            continue
        part = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", part)
        pieces = part.split("**")
        for k, piece in enumerate(pieces):
            out.append(("\\fB" if k % 2 else "") + escape(piece) + ("\\fR" if k % 2 else ""))
    return "".join(out)


def line_out(text):
    """A text line that groff cannot take for a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def convert(lines, version):
    page = []
    name = lines[0].lstrip("# ").strip()
    page.append('.TH %s 1 "" "velmar %s" "User Commands"' % (escape(name.upper()), version))
    page.append(".nh")
    i = 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    page += [".SH NAME", line_out(inline(lines[i].strip()))]
    i += 1
    section = ""
    # What the last output was, so that paragraphs are opened where needed.
    state = "start"

    def paragraph():
        if state not in ("start", "heading"):
            page.append(".PP")

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("## ") or line.startswith("### "):
            title = line.split(" ", 1)[1].strip()
            if line.startswith("## "):
                section = title
                page.append(".SH " + escape(title.upper()))
            else:
                page.append(".SS " + inline(title))
            state = "heading"
            i += 1
            continue
        if line.startswith("```"):
            i += 1
            block = []
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            i += 1
            paragraph()
            page += [".nf"] + [line_out(escape("  " + b)) for b in block] + [".fi"]
            state = "text"
            continue
        if line.startswith("    "):
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            paragraph()
            page += [".nf"] + [line_out(escape("  " + b)) for b in block] + [".fi"]
            state = "text"
            continue
        if line.startswith("!["):
            i += 1
            continue
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            header, body = rows[0], rows[1:]
            for row in body:
                text = "; ".join("%s: %s" % (h, c) if k else c for k, (h, c) in enumerate(zip(header, row)))
                page += [".IP \\(bu 2", line_out(inline(text))]
            state = "list"
            continue
        bullet = re.match(r"(- |\d+\. )(.*)", line)
        if bullet:
            entry = [bullet.group(2)]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and not lines[i].startswith("    "):
                entry.append(lines[i].strip())
                i += 1
            first = entry[0]
            if section == "Options" and first.startswith("`-") and ": " in first:
                names, rest = first.split(": ", 1)
                page += [".TP", line_out(inline(names))]
                page += [line_out(inline(t)) for t in [rest] + entry[1:]]
            else:
                mark = "\\(bu 2" if bullet.group(1) == "- " else bullet.group(1).strip() + " 4"
                page.append(".IP " + mark)
                page += [line_out(inline(t)) for t in entry]
            state = "list"
            continue
        paragraph()
        while i < len(lines) and lines[i].strip() and not re.match(r"(- |\d+\. |#|\||    |```)", lines[i]):
            page.append(line_out(inline(lines[i].strip())))
            i += 1
        state = "text"
    return page


def main():
    source, version, target = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(convert(lines, version)) + "\n")


if __name__ == "__main__":
    main()

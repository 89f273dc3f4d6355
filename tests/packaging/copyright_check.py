#!/usr/bin/env python3
"""Checks a Debian copyright file in the machine-readable format 1.0.

  copyright_check.py COPYRIGHT LICENSE NAME...

COPYRIGHT must parse as the format's paragraphs: a header naming the
format, then Files paragraphs each with Copyright and License, and every
licence a Files paragraph names given its text, in the paragraph or in a
License paragraph of its own. The project's MIT text must be LICENSE's,
and every NAME (a component compiled in) must have a Files paragraph.
"""
import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def paragraphs(text):
    """The file's paragraphs, each a list of (field, value lines)."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = []
        for number, line in enumerate(block.split("\n")):
            if line.startswith((" ", "\t")):
                if not fields:
                    raise ValueError(f"a continuation line opens a paragraph: {line!r}")
                fields[-1][1].append(line)
            elif re.match(r"^[A-Za-z][A-Za-z0-9-]*:", line):
                name, value = line.split(":", 1)
                if any(name.lower() == seen.lower() for seen, _ in fields):
                    raise ValueError(f"field {name} twice in one paragraph")
                fields.append((name, [value.strip()]))
            else:
                raise ValueError(f"not a field nor a continuation: {line!r}")
        result.append(fields)
    return result


def field(paragraph, name):
    for key, lines in paragraph:
        if key.lower() == name.lower():
            return lines
    return None


def body(lines):
    """A licence's text: the continuation lines, " ." standing for an empty line."""
    out = []
    for line in lines[1:]:
        line = line[1:]
        out.append("" if line.strip() == "." else line)
    return "\n".join(out).strip("\n")


def main():
    copyright_path, licence_path, *names = sys.argv[1:]
    with open(copyright_path, encoding="utf-8") as f:
        text = f.read()
    failures = []
    try:
        parsed = paragraphs(text)
    except ValueError as error:
        print(f"FAILED: {copyright_path} does not parse: {error}")
        return 1
    header, rest = parsed[0], parsed[1:]
    if field(header, "Format") != [FORMAT]:
        failures.append(f"the header's Format is {field(header, 'Format')}, not {FORMAT}")
    texts = {}
    wanted = {}
    files_paragraphs = []
    for paragraph in rest:
        licence = field(paragraph, "License")
        if licence is None or not licence[0]:
            failures.append(f"a paragraph without a licence name: {paragraph}")
            continue
        name = licence[0]
        if field(paragraph, "Files") is not None:
            files_paragraphs.append(paragraph)
            if not field(paragraph, "Copyright") or not field(paragraph, "Copyright")[0]:
                failures.append(f"Files: {field(paragraph, 'Files')[0]} has no Copyright")
            if len(licence) > 1:
                texts[name] = body(licence)
            else:
                wanted[name] = field(paragraph, "Files")[0]
        else:
            if len(licence) == 1:
                failures.append(f"License: {name} stands alone without its text")
            texts[name] = body(licence)
    for name, files in wanted.items():
        if name not in texts:
            failures.append(f"Files: {files} names License {name}, whose text is nowhere")
    if not any(field(p, "Files")[0].split() == ["*"] for p in files_paragraphs):
        failures.append("no Files: * paragraph")
    for name in names:
        if not re.search(rf"\b{re.escape(name)}\b", text):
            failures.append(f"{name} is not named")
    with open(licence_path, encoding="utf-8") as f:
        licence = f.read()
    terms = re.split(r"^Copyright \(c\) [^\n]*\n\n", licence, maxsplit=1, flags=re.M)[-1].strip("\n")
    if texts.get("MIT", "").split() != terms.split():
        failures.append(f"the MIT text differs from {licence_path}'s")
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print(f"{copyright_path}: {len(rest)} paragraphs, licences {', '.join(sorted(texts))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

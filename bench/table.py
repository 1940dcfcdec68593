"""The bench's summary: one row per measure, collected from the bench
scripts as they run and printed as one table at the end.

A script calls row(...) for each measure it has a target for; the rows go,
one JSON object a line, to the file named by $BENCH_ROWS (nowhere when it is
not set, so a script run alone only prints its own figures).

usage: table.py ROWS [MARKDOWN]   prints the table of the rows in ROWS and,
                                  given MARKDOWN, writes it there too"""

import json
import os
import sys

COLUMNS = ("measure", "KIV", "lrzsz", "ratio", "target", "met")
# The third column holds whatever a measure is compared with: lrzsz, or the
# system's own tool (ls, rm, mv, the one-caller start), named in the cell.
HEADINGS = ("measure", "KIV", "reference", "ratio", "target", "met")


def row(measure, kiv, lrzsz="", ratio="", target="", met=None):
    """One measure: the figures as the table shows them; met is True, False,
    or None for a measure without a verdict."""
    path = os.environ.get("BENCH_ROWS")
    if not path:
        return
    cells = dict(zip(COLUMNS, (measure, kiv, lrzsz, ratio, target)))
    cells["met"] = "" if met is None else ("yes" if met else "no")
    with open(path, "a") as f:
        f.write(json.dumps(cells) + "\n")


def seconds(value):
    return "%.3f s" % value


def times(value):
    return "%.2f x" % value


def markdown(rows):
    widths = [max(len(h), *(len(r[c]) for r in rows)) for c, h in zip(COLUMNS, HEADINGS)]

    def line(cells):
        return "| " + " | ".join(cell.ljust(w) for cell, w in zip(cells, widths)) + " |"

    out = [line(HEADINGS), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line([r[c] for c in COLUMNS]) for r in rows]
    missed = sum(r["met"] == "no" for r in rows)
    judged = sum(r["met"] != "" for r in rows)
    out.append("")
    out.append("%d of %d targets met." % (judged - missed, judged))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    try:
        with open(sys.argv[1]) as f:
            rows = [json.loads(text) for text in f if text.strip()]
    except FileNotFoundError:
        rows = []
    if not rows:
        sys.exit("no bench rows in %s" % sys.argv[1])
    text = markdown(rows)
    print("\nSummary (KIV against its reference in the same run):\n")
    print(text, end="")
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as f:
            f.write("# make bench\n\n" + text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reads ctest's JUnit results (ctest --output-junit) for tests/check.sh's summary.

    junit.py skipped LABEL FILE...   each skipped test, "LABEL: name: reason"; tests not
                                     run for one reason shared by many (a fixture that
                                     failed) on one line
    junit.py failed LOG FILE...      each failed or timed-out test by name, with the end
                                     of its own output; LOG is ctest's own output, the
                                     one place that tells a timeout from a failure

A file that is missing or cut short (a run stopped) reads as no tests.
"""
import re
import sys
import xml.etree.ElementTree as tree

# How much of a failed test's own output is shown: its end, where gtest names the failure,
# for the first few failed tests (the rest by name only).
OUTPUT_LINES = 30
TESTS_WITH_OUTPUT = 5
LINE_WIDTH = 240
# More tests than this left out for one reason are named on one line.
GROUPED = 3


def cases(paths):
    for path in paths:
        try:
            root = tree.parse(path).getroot()
        except (OSError, tree.ParseError):
            continue
        yield from root.iter("testcase")


def output_lines(case):
    return (case.findtext("system-out") or "").splitlines()


def skip_reason(case):
    lines = output_lines(case)
    # gtest says "file:line: Skipped" and then the reason; a script says "skipped: ...".
    for line, following in zip(lines, lines[1:]):
        if line.endswith(": Skipped") and following.strip():
            return following.strip()
    for line in lines:
        if line.startswith("skipped:"):
            return line.strip()
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return skipped.get("message")
    return "no reason given"


def is_skipped(case):
    return case.get("status") in ("skipped", "notrun") or case.find("skipped") is not None


def failure(case):
    """What ended a failed test, or None when it did not fail."""
    found = case.find("failure")
    if found is None and case.get("status") != "fail":
        return None
    return (found.get("message") if found is not None else None) or "Failed"


def skipped(label, paths):
    by_reason = {}
    for case in cases(paths):
        if is_skipped(case):
            by_reason.setdefault(skip_reason(case), []).append(case.get("name"))
    for reason, names in by_reason.items():
        if len(names) > GROUPED:
            print(f"{label}: {len(names)} tests ({names[0]} and {len(names) - 1} more): {reason}")
        else:
            for name in names:
                print(f"{label}: {name}: {reason}")


def timed_out(log):
    """The tests that ctest's output shows as stopped at their time limit."""
    try:
        with open(log, errors="replace") as text:
            return set(re.findall(r"Test +#\d+: (\S+) .*\*\*\*Timeout", text.read()))
    except OSError:
        return set()


def failed(log, paths):
    shown = 0
    stopped = timed_out(log)
    for case in cases(paths):
        how = failure(case)
        if how is None:
            continue
        if case.get("name") in stopped:
            how = f"timed out after {float(case.get('time') or 0):.0f} s"
        print(f"{case.get('name')}: {how}")
        if shown < TESTS_WITH_OUTPUT:
            shown += 1
            for line in output_lines(case)[-OUTPUT_LINES:]:
                print(f"    {line[:LINE_WIDTH]}")


def main(argv):
    if len(argv) >= 3 and argv[1] == "skipped":
        skipped(argv[2], argv[3:])
    elif len(argv) >= 3 and argv[1] == "failed":
        failed(argv[2], argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Checks the subjects of recent commits: at most 72 characters, and one change each, so no ";" that
joins two.

Reads the commits since the last tag, or the last 50 of the main line and all their merges brought in when
there is none, leaving out merges themselves (git writes their subjects) and the commits up to BASELINE. Prints each subject that breaks a rule with its commit.
Exits 1 on any such subject, 77 (a skip for ctest) where there is no history to read, 0 otherwise.
Usage: check_commits.py [repository] [--baseline REV]   (default: the folder above this script)
"""

import argparse
import subprocess
import sys
from pathlib import Path

LONGEST = 72
RECENT = 50
# Dozens of subjects this commit reaches run past 72 characters or join two changes, some brought in by
# merges an earlier form of this check did not read, and history is not rewritten to mend them, so only
# what it does not reach is checked. A clone too shallow to hold it holds only commits made after it,
# which are all checked.
BASELINE = "bca3397613f8b32e3101fbcd1a88d0d5a507dc17"
SKIP = 77


def git(repository, *arguments):
    done = subprocess.run(["git", "-C", str(repository), *arguments], capture_output=True, text=True,
                          encoding="utf-8", errors="replace", check=False)
    return done.stdout if done.returncode == 0 else None


def problems(subject):
    found = []
    if len(subject) > LONGEST:
        found.append(f"{len(subject)} characters, past {LONGEST}")
    if ";" in subject:
        found.append('";" joins two changes: make them two commits')
    return found


def recent(repository):
    """The last RECENT commits along the main line, with everything their merges brought in: a count by
    date would stop short of a merged branch's older commits, which then are never read."""
    line = (git(repository, "rev-list", "--first-parent", f"--max-count={RECENT + 1}", "HEAD") or "").split()
    return ["HEAD", "^" + line[RECENT]] if len(line) > RECENT else ["HEAD"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("repository", nargs="?", default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--baseline", default=BASELINE)
    options = parser.parse_args()
    repository = options.repository
    if git(repository, "rev-parse", "--verify", "--quiet", "HEAD") is None:
        print("commits: no git history here to check")
        return SKIP

    tag = git(repository, "describe", "--tags", "--abbrev=0")
    selection = [f"{tag.strip()}..HEAD"] if tag else recent(repository)
    if git(repository, "rev-parse", "--verify", "--quiet", options.baseline + "^{commit}") is not None:
        selection.append("^" + options.baseline)
    listed = git(repository, "log", "--no-merges", "--format=%h%x00%s", *selection)
    if listed is None:
        print("commits: git could not list the commits")
        return 1

    bad = 0
    checked = 0
    for line in listed.splitlines():
        commit, subject = line.split("\0", 1)
        checked += 1
        for problem in problems(subject):
            print(f"commits: {commit} {subject!r}: {problem}")
            bad += 1
    print(f"commits: {bad} problem(s) in {checked} subject(s)" if bad else
          f"commits: {checked} subject(s) checked, each one change in at most {LONGEST} characters")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

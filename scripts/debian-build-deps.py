#!/usr/bin/python3
"""Checks that debian/control's Build-Depends cover what a package build used.

usage: scripts/debian-build-deps.py CONTROL PROFILE... < HEADERS

HEADERS, one path a line, are the files the build's compilers read (ninja's
dependency log); the packages holding those under /usr must be build
dependencies, build-essential, or what those depend on, as installed here.
Build dependencies limited to other build profiles are left out (a nocheck
build has no test packages).  This machine has every package installed, so
a missing build dependency would otherwise show only on a clean one.
"""

import os
import re
import subprocess
import sys


def build_depends(control, profiles):
    text = open(control, encoding="utf-8").read()
    source = text.split("\n\n")[0]
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", source, re.M).group(1)
    names = ["build-essential"]
    for relation in field.split(","):
        relation = relation.strip()
        if not relation:
            continue
        restriction = re.search(r"<([^>]*)>", relation)
        if restriction:
            terms = restriction.group(1).split()
            wanted = all((term[1:] not in profiles) if term.startswith("!") else (term in profiles)
                         for term in terms)
            if not wanted:
                continue
        names += [re.split(r"[\s(:\[<]", alternative.strip())[0] for alternative in relation.split("|")]
    return names


def installed_relations():
    """Each installed package's dependencies, and who provides each virtual name."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n"],
                         capture_output=True, text=True, check=True).stdout
    depends, providers = {}, {}
    for line in out.splitlines():
        package, provides, relations = line.split("\t")
        names = {re.split(r"[\s(:]", alt.strip())[0] for rel in relations.split(",") for alt in rel.split("|")}
        depends.setdefault(package, set()).update(name for name in names if name)
        for virtual in provides.split(","):
            virtual = re.split(r"[\s(:]", virtual.strip())[0]
            if virtual:
                providers.setdefault(virtual, set()).add(package)
    return depends, providers


def closure(roots, depends, providers):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for package in ({name} if name in depends else set()) | providers.get(name, set()):
            if package not in seen:
                seen.add(package)
                todo.extend(depends.get(package, ()))
    return seen


def owners(paths):
    """The package holding each path, by dpkg's database."""
    found = {}
    if not paths:
        return found
    out = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("diversion "):
            continue
        holders, _, path = line.rpartition(": ")
        found[path] = {holder.strip().split(":")[0] for holder in holders.split(",")}
    return found


def main():
    control, profiles = sys.argv[1], set(sys.argv[2:])
    paths = sorted({os.path.normpath(line.strip()) for line in sys.stdin
                    if line.strip().startswith("/usr/")})
    covered = closure(build_depends(control, profiles), *installed_relations())
    held = owners(paths)
    missing = {}
    for path in paths:
        # With merged /usr, dpkg may know a file under /lib or /include.
        holders = held.get(path) or owners([path[len("/usr"):]]).get(path[len("/usr"):])
        if holders and not holders & covered:
            for holder in holders:
                missing.setdefault(holder, path)
    for package, path in sorted(missing.items()):
        print(f"Build-Depends does not bring in {package} (the build read {path})")
    if not missing:
        print(f"Build-Depends cover the {len(paths)} files the build read from the system")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

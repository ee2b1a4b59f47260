#!/usr/bin/env python3
"""Fails when the build used a Debian package that install-deps.sh does not install.

A package that merely happens to be on this machine builds here and nowhere
else; this check names it. It takes the headers the compiler read (ninja's
deps log) and the libraries on the link lines, finds the package owning each
file, and checks that the package is installed on a fresh Debian 12 root by
install-deps.sh: in its list, closed under Depends and Pre-Depends, or part of
the base system every root has (Essential or Priority required).

    scripts/check-deps.py [BUILD_DIR] [INSTALL_DEPS_SCRIPT]
"""
import glob
import os
import re
import subprocess
import sys


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def spellings(path):
    """The path and, with merged /usr, the spelling dpkg may know it under."""
    path = os.path.normpath(path)  # lexical only: symlinks stay as written
    yield path
    for short in ("/lib", "/lib64", "/bin", "/sbin"):
        if path.startswith(short + "/"):
            yield "/usr" + path
        if path.startswith("/usr" + short + "/"):
            yield path[len("/usr"):]


def files_used(build_dir):
    used = set()
    # The objects the manifest builds, asked for by name: a bare `ninja -t
    # deps` also walks stale records and can crash on them (ninja 1.11).
    objects = [line.split(":")[0] for line in run("ninja", "-C", build_dir, "-t", "targets", "all").splitlines()
               if line.split(":")[0].endswith(".o")]
    for start in range(0, len(objects), 200):
        for line in run("ninja", "-C", build_dir, "-t", "deps", *objects[start:start + 200]).splitlines():
            if line.startswith("    /"):
                used.add(line.strip())
    libdirs = ["/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu"]
    multiarch = run("gcc", "-print-multiarch").strip()
    if multiarch:
        libdirs.insert(0, "/usr/lib/" + multiarch)
    for line in run("ninja", "-C", build_dir, "-t", "commands").splitlines():
        if " -o " not in line or " -c " in line:
            continue  # compile steps; their headers come from the deps log
        for token in line.split():
            if re.fullmatch(r"/\S+\.(so|a)(\.[0-9]+)*", token):
                used.add(token)
            elif token.startswith("-l") and len(token) > 2:
                for d in libdirs:
                    for candidate in (f"{d}/lib{token[2:]}.so", f"{d}/lib{token[2:]}.a"):
                        if os.path.exists(candidate):
                            used.add(candidate)
                            break
                    else:
                        continue
                    break
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.realpath(build_dir)
    return {f for f in used
            if not os.path.realpath(f).startswith((root + "/", build + "/"))}


def owners():
    owner = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[:-len(".list")].split(":")[0]
        with open(listing, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                owner.setdefault(line.rstrip("\n"), package)
    return owner


def installed_packages():
    fields = "${Package}\t${Essential}\t${Priority}\t${Depends}\t${Pre-Depends}\t${Provides}\t${db:Status-Status}\n"
    packages = {}
    for line in run("dpkg-query", "-W", "-f", fields).splitlines():
        name, essential, priority, depends, predepends, provides, status = line.split("\t")
        if status != "installed":
            continue
        packages[name] = {
            "base": essential == "yes" or priority == "required",
            "depends": [d for d in (depends, predepends) if d],
            "provides": [p.split()[0].split(":")[0] for p in provides.split(",") if p.strip()],
        }
    return packages


def closure(roots, packages):
    providers = {}
    for name, info in packages.items():
        for virtual in info["provides"]:
            providers.setdefault(virtual, []).append(name)
    reached = set()
    todo = list(roots) + [n for n, info in packages.items() if info["base"]]
    while todo:
        name = todo.pop()
        if name in reached:
            continue
        reached.add(name)
        info = packages.get(name)
        if info is None:
            continue
        for field in info["depends"]:
            for group in field.split(","):
                alternatives = [a.strip().split()[0].split(":")[0] for a in group.split("|") if a.strip()]
                if not alternatives or any(a in reached for a in alternatives):
                    continue
                # apt takes the first alternative that can be installed; a
                # virtual one is satisfied by what provides it
                first = alternatives[0]
                todo.extend([first] if first in packages else providers.get(first, [first]))
    return reached


def main():
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    build_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release")
    script = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts/install-deps.sh")
    listed = run("bash", script, "--list").split()
    packages = installed_packages()
    reached = closure(listed, packages)
    owner = owners()

    missing = {}
    unowned = []
    for path in sorted(files_used(build_dir)):
        package = next((owner[s] for s in spellings(path) if s in owner), None)
        if package is None:
            unowned.append(path)
        elif package not in reached:
            missing.setdefault(package, path)
    for path in unowned:
        print(f"check-deps: {path} is used by the build but belongs to no Debian package")
    for package, path in sorted(missing.items()):
        print(f"check-deps: {package} is used by the build ({path}) but {script} does not install it")
    if missing or unowned:
        return 1
    print(f"check-deps: every package the build uses is installed by {script}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

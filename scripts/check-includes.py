#!/usr/bin/env python3
"""Fails when a source file includes a layer above its own.

Every layer sees the root include path, so the linker catches an upward call
but not a header-only upward include. This script reads each file under a
layer folder and checks every include that names a file of the tree against
the layer graph:

- the layers and what each may use come from the lx_add_layer() lines of the
  root CMakeLists.txt (a layer may include itself and what it links, directly
  or through the layers below);
- inside platform/, whose folders build into one library, the order of the
  folders is PLATFORM_FOLDERS below;
- a layer's public headers live under include/luxwire/<layer>/ (included as
  <luxwire/<layer>/...>) and belong to that layer like the files beside its
  sources; a public header includes only public headers, since only those are
  installed. include/luxwire/Export.h may be included by every layer, and the
  umbrella header include/luxwire/Luxwire.h by none.

tests/, bench/, fuzz/ and examples/ are not layers and may include anything;
no layer may include them.

Usage: check-includes.py [ROOT]   (ROOT defaults to the tree holding this script)
Exit status: 0 when the layering holds, 1 on a violation, 2 on a setup error.
"""

import os
import re
import sys

# platform/ folder -> the platform folders it may include (besides itself and,
# transitively, what those may include). A new folder is added here with the
# folders it needs; the checker refuses files in a folder missing from the list.
PLATFORM_FOLDERS = {
    "thread": [],
    "object": ["thread"],
    "format": ["object"],
    "log": ["format"],
    "assert": ["log"],
    "queue": ["object"],
    "archive": ["object"],
    "consent": ["object"],
    "crypto": [],
    "localize": ["thread"],
    "prefs": ["log"],
    "ipc": ["queue", "log"],
    "stream": ["queue"],
    "channel": ["object"],
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
LAYER_RE = re.compile(r"lx_add_layer\(\s*(\w+)([^)]*)\)")
PUBLIC = "include/luxwire/"
EXPORT_HEADER = PUBLIC + "Export.h"


class SetupError(Exception):
    pass


def read_layers(root):
    """Layer name -> the names of the layers it links directly, from CMakeLists.txt."""
    path = os.path.join(root, "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise SetupError(f"cannot read {path}: {e.strerror}")
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    layers = {}
    for name, args in LAYER_RE.findall(text):
        layers[name] = re.findall(r"\blx_(\w+)\b", args)
    if not layers:
        raise SetupError(f"no lx_add_layer() lines in {path}")
    for name, deps in layers.items():
        for dep in deps:
            if dep not in layers:
                raise SetupError(f"layer {name} links lx_{dep}, which is not a layer")
    return layers


def closure(graph):
    """Node -> every node reachable from it, itself included."""
    result = {}

    def visit(node, trail):
        if node in result:
            return result[node]
        if node in trail:
            raise SetupError("the layer graph has a cycle: " + " -> ".join(trail + [node]))
        reach = {node}
        for dep in graph[node]:
            reach |= visit(dep, trail + [node])
        result[node] = reach
        return reach

    for node in graph:
        visit(node, [])
    return result


class Checker:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        layers = read_layers(self.root)
        self.layers = closure(layers)
        for folder, deps in PLATFORM_FOLDERS.items():
            for dep in deps:
                if dep not in PLATFORM_FOLDERS:
                    raise SetupError(f"platform/{folder} lists platform/{dep}, which is not in the list")
        self.platform = closure(PLATFORM_FOLDERS)
        self.violations = []
        self.files = 0

    def unit_of(self, rel):
        """The layer unit of a tree-relative path: 'core', 'platform/log', or None outside layers."""
        if rel == EXPORT_HEADER:
            return "export"
        if rel.startswith(PUBLIC):
            rel = rel[len(PUBLIC):]
        parts = rel.split("/")
        if parts[0] not in self.layers:
            return None
        if parts[0] == "platform" and len(parts) > 2:
            return "platform/" + parts[1]
        return parts[0]

    def may_include(self, unit, target):
        if target == "export":
            return True
        if unit == "export":
            return False
        if target is None:
            return False  # tests/, bench/ and the like are above every layer
        top, _, sub = unit.partition("/")
        target_top, _, target_sub = target.partition("/")
        if target_top != top:
            return target_top in self.layers[top]
        if top != "platform" or not sub or not target_sub:
            return True
        return target_sub in self.platform[sub]

    def resolve(self, including_dir, bracket, name):
        """The tree-relative path an include names, or None for a header outside the tree."""
        name = os.path.normpath(name).replace(os.sep, "/")
        if name.startswith("luxwire/"):
            return "include/" + name
        if bracket == '"':
            # Quoted names are looked up beside the including file first, as the compiler does.
            local = os.path.normpath(os.path.join(including_dir, name)).replace(os.sep, "/")
            if name.startswith("../") or os.path.isfile(os.path.join(self.root, local)):
                return None if local.startswith("../") else local
        first = name.split("/", 1)[0]
        if "/" in name and os.path.isdir(os.path.join(self.root, first)):
            return name
        return None

    def check_file(self, rel, unit):
        self.files += 1
        top, _, sub = unit.partition("/")
        if top == "platform" and sub and sub not in PLATFORM_FOLDERS:
            self.violations.append(
                f"{rel}: platform/{sub} is not in the platform folder list of {os.path.basename(__file__)}; "
                "add it with the folders it may include")
            return
        including_dir = os.path.dirname(rel)
        with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                target_rel = self.resolve(including_dir, m.group(1), m.group(2))
                if target_rel is None:
                    continue
                target = self.unit_of(target_rel)
                if rel.startswith(PUBLIC) and not target_rel.startswith(PUBLIC):
                    self.violations.append(
                        f"{rel}:{number}: the public header includes {target_rel}, which is internal "
                        "(not installed)")
                elif not self.may_include(unit, target):
                    self.violations.append(
                        f"{rel}:{number}: {unit} includes {target_rel} ({target or 'not a layer'}), "
                        f"which is not below it")

    def run(self):
        bases = sorted(self.layers) + [PUBLIC + layer for layer in sorted(self.layers)]
        if os.path.isfile(os.path.join(self.root, EXPORT_HEADER)):
            self.check_file(EXPORT_HEADER, "export")
        for base in bases:
            base = os.path.join(self.root, base)
            for dirpath, dirnames, filenames in os.walk(base):
                dirnames.sort()
                for filename in sorted(filenames):
                    if not filename.endswith(SOURCE_SUFFIXES):
                        continue
                    rel = os.path.relpath(os.path.join(dirpath, filename), self.root).replace(os.sep, "/")
                    in_layer = rel[len(PUBLIC):] if rel.startswith(PUBLIC) else rel
                    if in_layer.startswith("platform/") and in_layer.count("/") == 1:
                        self.violations.append(f"{rel}: files of platform/ live in one of its folders")
                        continue
                    self.check_file(rel, self.unit_of(rel))
        return not self.violations


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        checker = Checker(root)
        ok = checker.run()
    except SetupError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    for violation in checker.violations:
        print(violation, file=sys.stderr)
    if not ok:
        print(f"check-includes: {len(checker.violations)} include(s) against the layering", file=sys.stderr)
        return 1
    print(f"check-includes: {checker.files} files, layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

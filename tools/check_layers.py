#!/usr/bin/env python3
"""Checks the program's includes against the layers that docs/design.md states.

The table under "## Layers" in docs/design.md lists the layers from the top down, each with
the files it holds as `glob` patterns. A file may include files of its own layer and of the
layers below it, never of one above; and no chain of includes may lead back to where it
started. Prints every include that breaks either rule and exits 1 if there is one.

usage: check_layers.py [ROOT]   (default: the repository this script is in)
"""

import fnmatch
import os
import re
import sys

SOURCE_FOLDERS = ("app", "modes", "rules", "platform")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
PATTERN = re.compile(r"`([^`]+)`")


def read_layers(design_text):
    """The layers from the top down: (name, [patterns]), from the table under ## Layers."""
    section = design_text.split("\n## Layers", 1)
    if len(section) < 2:
        raise ValueError("docs/design.md has no '## Layers' section")
    layers = []
    for line in section[1].split("\n## ", 1)[0].splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not line.lstrip().startswith("|") or set(cells[0]) <= set("-: "):
            continue
        patterns = PATTERN.findall(cells[1])
        if patterns:
            layers.append((cells[0].strip("`* "), patterns))
    if not layers:
        raise ValueError("the '## Layers' section of docs/design.md has no table of files")
    return layers


def source_files(root):
    files = []
    for folder in SOURCE_FOLDERS:
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            if name.endswith((".h", ".cpp")):
                files.append(folder + "/" + name)
    return files


def layer_of(path, layers):
    for index, (_, patterns) in enumerate(layers):
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            return index
    return None


def find_cycle(graph):
    """One include cycle as a list of files, or None."""
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for target in graph.get(node, ()):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                cycle = visit(target)
                if cycle:
                    return cycle
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def check(root):
    """The problems found, as lines of text."""
    with open(os.path.join(root, "docs", "design.md"), encoding="utf-8") as design:
        layers = read_layers(design.read())
    problems = []
    graph = {}
    files = source_files(root)
    for path in files:
        source_layer = layer_of(path, layers)
        if source_layer is None:
            problems.append("%s: in no layer of docs/design.md" % path)
            continue
        with open(os.path.join(root, path), encoding="utf-8") as source:
            targets = INCLUDE.findall(source.read())
        graph[path] = [target for target in targets if target in files]
        for target in graph[path]:
            target_layer = layer_of(target, layers)
            if target_layer is not None and target_layer < source_layer:
                problems.append("%s includes %s: layer '%s' is above '%s'" % (
                    path, target, layers[target_layer][0], layers[source_layer][0]))
    cycle = find_cycle(graph)
    if cycle:
        problems.append("include cycle: " + " -> ".join(cycle))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

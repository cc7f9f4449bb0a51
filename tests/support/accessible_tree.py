#!/usr/bin/python3
"""accessible_tree.py NAME: what a screen reader sees of the application whose
accessible name contains NAME, through AT-SPI, as JSON: one object per
element with its role, name and depth."""
import json
import sys

import pyatspi


def walk(node, depth, out):
    out.append({"role": node.getRoleName(), "name": node.name or "", "depth": depth})
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    out = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and sys.argv[1] in (application.name or ""):
            walk(application, 0, out)
    print(json.dumps(out))


if __name__ == "__main__":
    main()

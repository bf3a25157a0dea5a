#!/usr/bin/env python3
"""Writes a compile database with one entry per source file from a unity build's database.

A unity build's compile_commands.json names the generated batch files, not the sources they
include; clang-tidy needs the sources. Each source gets its batch's command with the batch's
path replaced by its own: usage: unity_compile_db.py <build-dir> <out-dir>
"""
import json
import os
import re
import sys

build, out = sys.argv[1], sys.argv[2]
with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    entries = json.load(f)

include = re.compile(r'^#include "([^"]+)"', re.M)
result = []
for entry in entries:
    path = entry["file"]
    if "/Unity/unity_" not in path:
        result.append(entry)
        continue
    with open(path, encoding="utf-8") as f:
        sources = include.findall(f.read())
    for source in sources:
        one = dict(entry)
        one["file"] = source
        if "command" in one:
            one["command"] = one["command"].replace(path, source)
        if "arguments" in one:
            one["arguments"] = [source if a == path else a for a in one["arguments"]]
        result.append(one)

os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "compile_commands.json"), "w", encoding="utf-8") as f:
    json.dump(result, f, indent=1)

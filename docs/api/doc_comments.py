#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Doxygen's input filter for the public headers: the headers keep plain C and
# C++ comments, as the manual a reader opens; a comment that sits right above
# a declaration becomes that declaration's documentation, the header's first
# comment its file documentation, and a comment above a run of #defines the
# documentation of each of them. Everything else passes through unchanged.
import re
import sys

DEFINE = re.compile(r'\s*#\s*define\s+(\w+)')
# A member, enumerator or parameter line with its comment after it.
TRAILING_C = re.compile(r'^(\s*[^/\s*].*?[;,{]\s*)/\*(?!\*)(.*)$')
TRAILING_CPP = re.compile(r'^(\s*[^/\s*].*?[;,{]\s*)//(?!/)(.*)$')


def comment_blocks(lines):
    """Yields (kind, first, last) for each comment block: 'c' for /* */, 'cpp' for //."""
    i = 0
    while i < len(lines):
        stripped = lines[i].lstrip()
        if stripped.startswith('/*') and not stripped.startswith('/**'):
            j = i
            while '*/' not in lines[j]:
                j += 1
            yield 'c', i, j
            i = j + 1
        elif stripped.startswith('//') and not stripped.startswith('///'):
            j = i
            while j + 1 < len(lines) and lines[j + 1].lstrip().startswith('//'):
                j += 1
            yield 'cpp', i, j
            i = j + 1
        else:
            i += 1


def is_licence(lines, first, last):
    return first == last and 'SPDX-License-Identifier' in lines[first]


def documented(lines, kind, first, last):
    """The block's lines, turned into a documentation comment."""
    out = lines[first:last + 1]
    if kind == 'c':
        out[0] = out[0].replace('/*', '/**', 1)
    else:
        out = [line.replace('//', '///', 1) for line in out]
    return out


def trailing(line):
    """A comment after a member documents that member."""
    for pattern, opening in ((TRAILING_C, '/**<'), (TRAILING_CPP, '///<')):
        m = pattern.match(line)
        if m and '"' not in m.group(1):
            return m.group(1) + opening + m.group(2)
    return line


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    out = list(lines)
    replaced = {}
    inserts = {}
    file_doc_done = False
    for kind, first, last in comment_blocks(lines):
        if is_licence(lines, first, last):
            continue
        following = lines[last + 1] if last + 1 < len(lines) else ''
        if not file_doc_done:
            file_doc_done = True
            block = documented(lines, kind, first, last)
            if kind == 'c':
                block[0] = block[0].replace('/**', '/** @file', 1)
            else:
                block[0] = block[0].replace('///', '/// @file', 1)
            replaced[first] = (last, block)
            continue
        if following.strip() == '' or following.lstrip().startswith(('#if', '#endif', '#else',
                                                                      '#include', '#pragma',
                                                                      '}')):
            continue
        block = documented(lines, kind, first, last)
        if DEFINE.match(following):
            # A run of #defines under one comment: one member group.
            end = last + 1
            while end + 1 < len(lines) and DEFINE.match(lines[end + 1]):
                end += 1
            if end > last + 1:
                block = block + ['/**@{*/']
                inserts[end] = '/**@}*/'
        replaced[first] = (last, block)
    result = []
    i = 0
    while i < len(lines):
        if i in replaced:
            last, block = replaced[i]
            # Keep the line count, so that warnings name the header's own lines.
            joined = block[:last - i] + [' '.join(block[last - i:])]
            result.extend(joined)
            i = last + 1
            continue
        line = trailing(lines[i])
        if i in inserts:
            line = line + ' ' + inserts[i]
        result.append(line)
        i += 1
    sys.stdout.write('\n'.join(result))


if __name__ == '__main__':
    main(sys.argv[1])

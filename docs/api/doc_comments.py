#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Doxygen's input filter for the public headers: the headers keep plain C and
# C++ comments, as the manual a reader opens; a comment that sits right above
# a declaration becomes that declaration's documentation (of each of them
# when several follow it before a blank line: a member group), the header's
# first comment its file documentation, and a comment after a member that
# member's. The text stays as written: indented lines that are not a list
# (tables, examples) stay as they are laid out, and characters that Doxygen
# would read as markup are escaped. Line numbers are kept, so that warnings
# name the header's own lines.
import os
import re
import sys

DIRECTIVE = re.compile(r'\s*#')
DEFINE = re.compile(r'\s*#\s*define\s')
# A declaration, enumerator or #define with a comment after it.
TRAILING = re.compile(r'^(\s*(?:#\s*define\s+\S+\s+\S.*?|[^/\s*#].*?[;,{])\s*)'
                      r'(/\*|//)(?![*/]) ?(.*)$')
# A #define's value continued on a line of its own, with a comment after it.
CONTINUED = re.compile(r'^(\s*\S.*?\s*)(/\*)(?!\*) ?(.*)$')
# Members declared together: `T a, b;`.
MEMBERS = re.compile(r'^(\s*)([\w:<>]+\s+)(\w+(?:\s*,\s*\w+)+);\s*$')
# Markdown emphasis, HTML tags (not a template's <arguments>), entities,
# commands and dashes; |name| is left as it is.
MARKUP = re.compile(r'[*&@]|--|(?<!\w)[_<]')


def comment_blocks(lines):
    """Yields (first, last) for each comment block that starts a line."""
    i = 0
    while i < len(lines):
        stripped = lines[i].lstrip()
        j = i
        if stripped.startswith('/*'):
            while '*/' not in lines[j]:
                j += 1
        elif stripped.startswith('//'):
            while j + 1 < len(lines) and lines[j + 1].lstrip().startswith('//'):
                j += 1
        else:
            i += 1
            continue
        yield i, j
        i = j + 1


def escape(text):
    return MARKUP.sub(lambda m: '\\' + m.group(0), text)


def indent(line):
    return len(line) - len(line.lstrip())


def text_lines(block):
    """The block's text, one entry per line, without the comment's marks."""
    if block[0].lstrip().startswith('//'):
        return [re.sub(r'^\s*//+ ?', '', line) for line in block]
    block = block[:-1] + [block[-1][:block[-1].rindex('*/')]]
    text = [re.sub(r'^\s*\* ?', '', line).rstrip() for line in block]
    text[0] = re.sub(r'^\s*/\*+ ?', '', block[0]).rstrip()
    return text


def keep_layout(text):
    """Escapes the text, but for runs of indented lines that are not a list
    (tables, examples), which stay verbatim, as they are laid out."""
    out = []
    verbatim = False
    for i, line in enumerate(text):
        indented = line.startswith('  ')
        if verbatim and not indented:
            verbatim = False
            out.append('@endverbatim ' + escape(line))
            continue
        starts_run = indented and i > 0 and not text[i - 1].startswith('  ')
        if starts_run and not line.lstrip().startswith('- '):
            verbatim = True
            out[-1] += ' @verbatim'
        out.append(line if verbatim else escape(line))
    if verbatim:
        out[-1] += ' @endverbatim'
    return out


def documented(block, command=''):
    """The block as a Doxygen comment of the same number of lines."""
    pad = ' ' * indent(block[0])
    text = keep_layout(text_lines(block))
    text[0] = '/** ' + command + text[0]
    text[-1] += ' */'
    return [(pad + text[0]).rstrip()] + [(pad + '   ' + line).rstrip() for line in text[1:]]


def group_title(block):
    """The block as the title of a member group whose members have comments
    of their own, all on its first line, keeping the line count."""
    title = ' '.join(escape(line.strip()) for line in text_lines(block) if line.strip())
    out = [' ' * indent(block[0]) + '/** @name ' + title] + [''] * (len(block) - 1)
    out[-1] += ' */'
    return out


def documented_run(lines, start, column):
    """The line after the declarations that a comment at |column| documents,
    and how many there are: they run to a blank line, another comment, a
    directive other than #define or the end of the scope."""
    count = 0
    i = start
    while i < len(lines):
        line = lines[i].strip()
        if not line or indent(lines[i]) < column:
            break
        if indent(lines[i]) == column:
            if line.startswith(('/*', '//')) or (DIRECTIVE.match(line) and not DEFINE.match(line)):
                break
            # A body's closing brace, or a template's declaration after its
            # parameters, starts no declaration.
            if not line.startswith('}') and not lines[i - 1].strip().startswith('template'):
                count += 1
        i += 1
    return i, count


def trailing(line, continued=False):
    """A comment after a member documents that member, or each of them in
    `T a, b;`, where Doxygen would document only the last."""
    m = TRAILING.match(line) or (continued and CONTINUED.match(line))
    if not m or '"' in m.group(1):
        return line
    code, mark, text = m.groups()
    text, end, after = text.partition('*/') if mark == '/*' else (text, '', '')
    doc = escape(text.rstrip())
    several = MEMBERS.match(code)
    if several and (end or mark == '//'):
        pad, kind, names = several.groups()
        return pad + ' '.join(f'{kind}{name.strip()}; /**< {doc} */' for name in names.split(','))
    if mark == '//':
        return code + '///< ' + doc
    return code + '/**< ' + doc + (' */' + after if end else '')


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    out = list(lines)
    in_block = set()
    closers = {}
    file_doc_done = False
    for first, last in comment_blocks(lines):
        in_block.update(range(first, last + 1))
        block = lines[first:last + 1]
        if first == last and 'SPDX-License-Identifier' in block[0]:
            continue
        if not file_doc_done:
            file_doc_done = True
            out[first:last + 1] = documented(block, f'@file {os.path.basename(path)} ')
            continue
        end, count = documented_run(lines, last + 1, indent(block[0]))
        if count == 0:
            # Not above a declaration (a section's title, a note inside a
            # body): left as a plain comment.
            continue
        if count > 1 and TRAILING.match(lines[last + 1]):
            out[first:last + 1] = group_title(block)
        else:
            out[first:last + 1] = documented(block)
        if count > 1:
            # Doxygen's member group, closed on the line after the run, which
            # is never a directive: a closer after a #define would be its value.
            out[last] += ' /**@{*/'
            closers[end] = '/**@}*/ '
    open_comment = False
    for i, line in enumerate(lines):
        if i in in_block:
            continue
        if open_comment:
            # The lines of a comment after a member that runs on.
            text, end, after = line.partition('*/')
            out[i] = escape(text) + end + after
            open_comment = not end
        else:
            out[i] = trailing(line, i > 0 and lines[i - 1].endswith('\\'))
            open_comment = out[i].rfind('/**<') > out[i].rfind('*/')
    for i, closer in closers.items():
        assert not DIRECTIVE.match(out[i]), f'{path}:{i + 1}: a group ends at a directive'
        out[i] = closer + out[i]
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])

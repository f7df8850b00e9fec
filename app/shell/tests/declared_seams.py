#!/usr/bin/env python3
"""Prints the seams a source tree declares, one name a line, sorted.

Usage: declared_seams.py <source root>

A seam is a place where a lower library lets a higher one (or a test) put in a function,
a port or a struct of functions. Every shape the tree uses is found:

  <global>.<member>      every function member of a struct of hooks reached through a
                         global ("g_renderHooks.drawSky")
  <accessor>().<member>  the same reached through a function that returns a reference
                         to it ("cameraLinks().rayCast", "Prm::hintsPrmHook()" for a
                         function object reached so)
  <global>               a function-pointer or function-object global (extern or inline)
  <setter>               a namespace-scope setter or registrar (set..., Set..., set_...,
                         register..., Register..., install...) that stores a function or
                         a struct of functions, or a port (a set.../install... of one
                         class pointer, returning nothing or what it replaces)
  <Class>::<setter>      a member setter or registrar that stores a function
                         ("NetLink::setFrameClock")

A function member is a function pointer, a std::function or a name that a using or
typedef makes one of those. A struct of functions has no other data than functions and
untyped context pointers. Headers under tests/ folders, and the top folders platform/
(the operating system's stand-ins), fuzz/, bench/, docs/, scripts/, cmake/ and build
outputs are not read.
"""
import os
import re
import sys

ID = r'[A-Za-z_]\w*'
QUALIFIED = ID + r'(?:::' + ID + r')*'
FUNCTION_OBJECT = r'std::function<.*>'
SKIPPED_TOP = {'platform', 'fuzz', 'bench', 'docs', 'scripts', 'cmake'}
POINTER_MEMBER = re.compile(r'^(?:(?:inline|extern|static|constexpr|const|mutable)\s+)*[^()]*?\(\s*\*\s*(' + ID + r')\s*\)\s*\(')
ACCESS = re.compile(r'^(?:public|private|protected)\s*:\s*')


def headers(root):
    found = []
    for folder, subfolders, names in os.walk(root):
        top_level = os.path.relpath(folder, root) == '.'
        subfolders[:] = sorted(d for d in subfolders if d != 'tests' and not (
            top_level and (d.startswith('.') or d.startswith('build') or d in SKIPPED_TOP)))
        found += [os.path.join(folder, n) for n in sorted(names) if n.endswith('.h')]
    return found


def strip(text):
    """The text without comments, string and character contents and preprocessor lines."""
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", "''", text)
    return re.sub(r'^\s*#[^\n]*', '', text, flags=re.M)


def statements(text):
    """The declarations of one brace level: (head, body), body being the text inside the
    braces that follow the head (None for a plain declaration)."""
    out, start, i, depth = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif c == ';' and depth == 0:
            out.append((' '.join(text[start:i].split()), None))
            start = i + 1
        elif c == '{' and depth == 0:
            level, j = 1, i + 1
            while j < len(text) and level:
                level += {'{': 1, '}': -1}.get(text[j], 0)
                j += 1
            head = ' '.join(text[start:i].split())
            body = text[i + 1:j - 1]
            kind = re.match(r'^(?:template\s*<.*>\s*)?(struct|class|union|enum|namespace|extern "")', head)
            rest = re.match(r'\s*([^;{}()]*);', text[j:])
            if not kind and '(' not in head and '=' not in head and rest is not None:
                # An object defined with braces ("inline Hooks g_hooks{};") ends at its ';'.
                out.append((head + '{}', None))
                j += rest.end()
            else:
                if kind and kind.group(1) in ('struct', 'class', 'union', 'enum') and rest is not None:
                    j += rest.end()  # "struct S { ... } s;" or "};"
                out.append((head, body))
            i = start = j
            continue
        i += 1
    return out


def walk(text, scope, visit):
    """Calls visit(scope, declaration, defined) for every declaration, scope being the
    innermost class (None at namespace scope)."""
    for head, body in statements(text):
        head = ACCESS.sub('', head)
        if body is None:
            if head:
                visit(scope, head, False)
            continue
        m = re.match(r'^(?:template\s*<.*>\s*)?(?:struct|class|union)\s+(?:\[\[.*?\]\]\s*)?(' + ID + r')\b', head)
        if m:
            walk(body, m.group(1), visit)
        elif re.match(r'^(namespace\b|extern "")', head):
            walk(body, scope, visit)
        elif not re.match(r'^enum\b', head):
            visit(scope, head, True)  # a function defined in place: its head declares it


class Scan:
    def __init__(self, texts):
        self.texts = texts
        self.function_types = set()  # names a using or typedef makes function types
        self.hook_members = {}       # struct -> its function members, in order
        self.other_data = set()      # structs with data besides functions and contexts
        self.seams = set()

    def is_function_type(self, t):
        t = re.sub(r'\bconst\b|&|\s', '', t)
        return re.match(FUNCTION_OBJECT, t) is not None or t.split('::')[-1] in self.function_types

    def run(self):
        for text in self.texts:
            walk(text, None, self.aliases)
        for _ in range(2):  # aliases of aliases
            for text in self.texts:
                for m in re.finditer(r'using\s+(' + ID + r')\s*=\s*(' + QUALIFIED + r')\s*;', text):
                    if m.group(2).split('::')[-1] in self.function_types:
                        self.function_types.add(m.group(1))
        for text in self.texts:
            walk(text, None, self.members)
        for text in self.texts:
            walk(text, None, self.declarations)
        return sorted(self.seams)

    def aliases(self, scope, s, defined):
        m = re.match(r'^using\s+(' + ID + r')\s*=\s*(.*)$', s)
        if m and (re.match(FUNCTION_OBJECT, m.group(2)) or re.search(r'\(\s*\*\s*\)\s*\(', m.group(2))
                  or re.match(r'^[^()]*\([^*()]*\)\s*$', m.group(2))):
            self.function_types.add(m.group(1))
        m = re.match(r'^typedef\s+[^()]*\(\s*\*\s*(' + ID + r')\s*\)\s*\(', s)
        if m:
            self.function_types.add(m.group(1))

    def function_member(self, s):
        m = POINTER_MEMBER.match(s)
        if m and not s.startswith('static'):
            return m.group(1)
        m = re.match(r'^(?:mutable\s+)?(' + FUNCTION_OBJECT + r'|' + QUALIFIED + r')\s+(' + ID + r')\s*(?:=.*|\{.*\})?$', s)
        if m and self.is_function_type(m.group(1)):
            return m.group(2)
        return None

    def members(self, scope, s, defined):
        if scope is None or defined:
            return
        name = self.function_member(s)
        if name:
            self.hook_members.setdefault(scope, []).append(name)
        elif (not re.match(r'^(using|typedef|friend|static|enum|struct|class|template|union)\b', s)
              and not re.match(r'^(const\s+)?void\s*\*', s)
              and re.match(r'^[^()]*\b' + ID + r'\s*(\[.*\])?\s*(=.*|\{.*\})?$', s)):
            self.other_data.add(scope)

    def add_members(self, prefix, struct):
        for member in self.hook_members.get(struct.split('::')[-1], []):
            self.seams.add(prefix + '.' + member)

    def declarations(self, scope, s, defined):
        # A global holding a struct of hooks, or a function.
        if scope is None and re.match(r'^(extern|inline|static)\b', s):
            m = re.match(r'^(?:(?:extern|inline|static|constinit)\s+)+(' + FUNCTION_OBJECT + r'|' + QUALIFIED +
                         r')\s+(' + ID + r')\s*(?:=.*|\{.*\})?$', s)
            if m and m.group(1).split('::')[-1] in self.hook_members:
                return self.add_members(m.group(2), m.group(1))
            if m and self.is_function_type(m.group(1)):
                return self.seams.add(m.group(2))
            m = POINTER_MEMBER.match(s)
            if m and re.match(r'^(extern|inline)\b', s):
                return self.seams.add(m.group(1))
        # An accessor: no arguments, a reference to a struct of hooks or to a function.
        m = re.match(r'^(?:(?:static|inline)\s+)*(' + FUNCTION_OBJECT + r'|' + QUALIFIED +
                     r')\s*&\s*(' + ID + r')\s*\(\s*(?:void)?\s*\)\s*(?:noexcept)?$', s)
        if m:
            accessor = (scope + '::' if scope else '') + m.group(2) + '()'
            if m.group(1).split('::')[-1] in self.hook_members:
                self.add_members(accessor, m.group(1))
            elif self.is_function_type(m.group(1)):
                self.seams.add(accessor)
            return
        self.setter(scope, s)

    def setter(self, scope, s):
        m = re.match(r'^(?:(?:static|inline|virtual|constexpr)\s+)*(.*?)\s*\b((?:set|Set|register|Register|install|Install)'
                     r'(?:_|[A-Z])\w*)\s*\((.*)\)\s*(?:const)?\s*(?:noexcept)?\s*(?:override)?\s*(?:=\s*\w+)?$', s)
        if not m:
            return
        result, name, parameters = m.group(1), m.group(2), m.group(3)
        pieces, depth, piece = [], 0, ''
        for c in parameters:
            depth += {'(': 1, '<': 1, '[': 1, ')': -1, '>': -1, ']': -1}.get(c, 0)
            if c == ',' and depth == 0:
                pieces.append(piece.strip())
                piece = ''
            else:
                piece += c
        if piece.strip():
            pieces.append(piece.strip())
        kinds, types = [], []
        for p in pieces:
            p = re.sub(r'\s*=.*$', '', p)
            if re.search(r'\(\s*\*', p):
                kinds.append('function')
                types.append('')
                continue
            t = re.match(r'^(.*?)\s*\b(' + ID + r')$', p)
            t = t.group(1) if t and t.group(1) and not t.group(1).endswith('::') else p
            bare = re.sub(r'\bconst\b|&|\s', '', t)
            types.append(bare)
            if self.is_function_type(t):
                kinds.append('function')
            elif (bare.split('::')[-1] in self.hook_members and bare.split('::')[-1] not in self.other_data
                  and '*' not in bare):
                kinds.append('functions')
            elif bare.endswith('*') and not re.match(
                    r'^(void|char|char16_t|bool|int|unsigned|short|long|float|double|std::|u?int\d+_t|size_t)',
                    bare.rstrip('*')):
                kinds.append('port')
            else:
                kinds.append('value')
        full = (scope + '::' if scope else '') + name
        if 'function' in kinds or 'functions' in kinds:
            self.seams.add(full)
        elif (scope is None and kinds == ['port'] and not name.lower().startswith('register')
              and re.sub(r'\s', '', result) in ('void', types[0])):
            self.seams.add(full)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    texts = []
    for path in headers(sys.argv[1]):
        with open(path, encoding='utf-8', errors='replace') as f:
            texts.append(strip(f.read()))
    for name in Scan(texts).run():
        print(name)


if __name__ == '__main__':
    main()

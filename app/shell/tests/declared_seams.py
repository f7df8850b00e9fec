#!/usr/bin/env python3
"""Prints the seams a source tree declares, one name a line, sorted.

Usage: declared_seams.py <source root>

A seam is a place where a lower library lets a higher one (or a test) put in a function,
a port or a struct of functions. Every shape the tree uses is found:

  <global>.<member>      every function member of a struct of hooks reached through a
                         global, a thread_local or a class static ("g_renderHooks.drawSky",
                         "<Class>::<static>.<member>"); "[]." for an array of such structs
  <global>-><member>     the same through a global pointer to the struct
  <accessor>().<member>  the same reached through a function that returns a reference
                         to it ("cameraLinks().rayCast", "Prm::hintsPrmHook()" for a
                         function object reached so); "()->" through one returning a pointer
  <global>               a function-pointer or function-object global (extern, inline or
                         thread_local), an array of them, or a class static of one
                         ("<Class>::<static>")
  <setter>               a namespace-scope setter or registrar (set..., Set..., set_...,
                         register..., install..., add..., on...) that stores a function (a
                         template parameter taken by value counts as one) or a struct of
                         functions, or a port: a set.../install... of one class pointer,
                         one interface by reference, or one polymorphic object handed over
                         in a unique_ptr, returning nothing, bool or what it replaces; a
                         registrar of an interface among other arguments
  <Class>::<setter>      a member setter or registrar that stores a function or an
                         interface ("NetLink::setFrameClock"), outside the interface itself
                         and its overrides

A function member is a function pointer (or an array of them), a std::function or a name
that a using or typedef makes one of those ("typedef std::function<...> name;" among
them). A struct of functions has no other data than functions and untyped context
pointers; a struct reached through a pointer must be one. An interface is a class with
virtual functions and no data. Structs may be named by a typedef ("typedef struct { ... }
name;"), declared right after an access label, and named with their kind in a declaration
("extern struct name g;"). Constants are no seams. Headers under tests/ folders, and
the top folders fuzz/, bench/, docs/, scripts/, cmake/ and build outputs are not read; the
operating system's stand-ins of platform/ are.
"""
import os
import re
import sys

ID = r'[A-Za-z_]\w*'
QUALIFIED = ID + r'(?:::' + ID + r')*'
FUNCTION_OBJECT = r'std::function<.*>'
SKIPPED_TOP = {'fuzz', 'bench', 'docs', 'scripts', 'cmake'}
ARRAY = r'(?:\s*\[[^\]]*\])*'
POINTER_MEMBER = re.compile(r'^(?:(?:inline|extern|static|constexpr|const|mutable|thread_local|constinit)\s+)*'
                            r'[^()]*?\(\s*\*\s*(' + ID + r')' + ARRAY + r'\s*\)\s*\(')
ACCESS = re.compile(r'^(?:(?:public|private|protected)\s*:\s*)+')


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
            # An access label before a struct belongs to the class around it.
            head = ACCESS.sub('', ' '.join(text[start:i].split()))
            body = text[i + 1:j - 1]
            named = re.match(r'^typedef\s+(?:struct|union)(?:\s+(' + ID + r'))?$', head)
            typedef = re.match(r'\s*(' + ID + r')\s*;', text[j:])
            if named and typedef:
                # "typedef struct [tag] { ... } name;": a struct known by both names.
                for name in filter(None, (typedef.group(1), named.group(1))):
                    out.append(('struct ' + name, body))
                i = start = j + typedef.end()
                continue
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


def template_head(s):
    """(type parameters, the rest) of a declaration that may start with a template head."""
    m = re.match(r'^template\s*<', s)
    if not m:
        return [], s
    depth, i = 1, m.end()
    while i < len(s) and depth:
        depth += {'<': 1, '>': -1}.get(s[i], 0)
        i += 1
    return re.findall(r'\b(?:class|typename|auto)\s*(?:\.\.\.\s*)?(' + ID + r')', s[m.end():i - 1]), s[i:].strip()


def split_parameters(parameters):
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
    return pieces


class Scan:
    def __init__(self, texts):
        self.texts = texts
        self.function_types = set()  # names a using or typedef makes function types
        self.hook_members = {}       # struct -> its function members, in order
        self.other_data = set()      # structs with data besides functions and contexts
        self.virtual = set()         # classes with a virtual function
        self.struct_alias = {}       # a typedef or using of a class name -> that class
        self.seams = set()

    def is_function_type(self, t):
        t = re.sub(r'\bconst\b|&|\s', '', t)
        return re.match(FUNCTION_OBJECT, t) is not None or t.split('::')[-1] in self.function_types

    def resolve(self, name):
        name = name.split('::')[-1]
        for _ in range(4):
            name = self.struct_alias.get(name, name)
        return name

    def hooks_of(self, name):
        """The function members of a struct of hooks (None for another type)."""
        return self.hook_members.get(self.resolve(name))

    def is_port(self, name):
        """An interface: a class with virtual functions and no data."""
        name = self.resolve(name)
        return name in self.virtual and name not in self.other_data and name not in self.hook_members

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
        elif m and re.match(r'^(?:struct\s+|class\s+)?' + QUALIFIED + r'$', m.group(2)):
            self.struct_alias[m.group(1)] = re.sub(r'^(struct|class)\s+', '', m.group(2)).split('::')[-1]
        m = re.match(r'^typedef\s+[^()]*\(\s*\*\s*(' + ID + r')\s*\)\s*\(', s)
        if m:
            self.function_types.add(m.group(1))
        m = re.match(r'^typedef\s+' + FUNCTION_OBJECT + r'\s+(' + ID + r')$', s)
        if m:
            self.function_types.add(m.group(1))
        m = re.match(r'^typedef\s+(?:struct\s+|class\s+)?(' + QUALIFIED + r')\s+(' + ID + r')$', s)
        if m:
            self.struct_alias[m.group(2)] = m.group(1).split('::')[-1]

    def function_member(self, s):
        m = POINTER_MEMBER.match(s)
        if m and not s.startswith('static'):
            return m.group(1)
        m = re.match(r'^(?:mutable\s+)?(' + FUNCTION_OBJECT + r'|' + QUALIFIED + r')\s+(' + ID + r')' + ARRAY +
                     r'\s*(?:=.*|\{.*\})?$', s)
        if m and self.is_function_type(m.group(1)):
            return m.group(2)
        return None

    def members(self, scope, s, defined):
        if scope is not None and re.search(r'\bvirtual\b', s):
            self.virtual.add(scope)
        if scope is None or defined:
            return
        name = self.function_member(s)
        if name:
            self.hook_members.setdefault(scope, []).append(name)
        elif (not re.match(r'^(using|typedef|friend|static|enum|struct|class|template|union)\b', s)
              and not re.match(r'^(inline\s+)?static\b', s)
              and not re.match(r'^(const\s+)?void\s*\*', s)
              and re.match(r'^[^()]*\b' + ID + r'\s*(\[.*\])?\s*(=.*|\{.*\})?$', s)):
            self.other_data.add(scope)

    def add_members(self, prefix, struct):
        for member in self.hooks_of(struct) or []:
            self.seams.add(prefix + member)

    def declarations(self, scope, s, defined):
        owner = scope + '::' if scope else ''
        # A global, a thread_local or a class static holding a struct of hooks (or a pointer
        # to one), a function, or an array of functions. Constants are no seams.
        qualifiers = r'^(?:(?:extern|inline|static|constinit|thread_local)\s+)+'
        held = (scope is None and re.match(r'^(extern|inline|static|thread_local|constinit)\b', s)) or (
            scope is not None and re.match(r'^(?:inline\s+)?static\b', s))
        if held and not defined and not re.match(qualifiers + r'(const|constexpr)\b', s):
            # "extern struct X g;" names the type with its kind.
            m = re.match(qualifiers + r'(?:(?:struct|class|union)\s+)?(' + FUNCTION_OBJECT + r'|' + QUALIFIED +
                         r')\s*(\*?)\s*(' + ID + r')(' + ARRAY + r')\s*(?:=.*|\{.*\})?$', s)
            pure = m and self.resolve(m.group(1)) not in self.other_data
            if m and self.hooks_of(m.group(1)) is not None and (pure or not m.group(2)):
                through = '[].' if m.group(4).strip() else '->' if m.group(2) else '.'
                return self.add_members(owner + m.group(3) + through, m.group(1))
            if m and not m.group(2) and self.is_function_type(m.group(1)):
                return self.seams.add(owner + m.group(3))
            m = POINTER_MEMBER.match(s)
            if m and (scope is not None or re.match(r'^(extern|inline|thread_local)\b', s)):
                return self.seams.add(owner + m.group(1))
        # An accessor: no arguments, a reference or a pointer to a struct of hooks or to a
        # function.
        m = re.match(r'^(?:(?:static|inline)\s+)*(' + FUNCTION_OBJECT + r'|' + QUALIFIED +
                     r')\s*([&*])\s*(' + ID + r')\s*\(\s*(?:void)?\s*\)\s*(?:noexcept)?$', s)
        if m:
            accessor = owner + m.group(3) + '()'
            pure = self.resolve(m.group(1)) not in self.other_data
            if self.hooks_of(m.group(1)) is not None and (pure or m.group(2) == '&'):
                self.add_members(accessor + ('.' if m.group(2) == '&' else '->'), m.group(1))
            elif m.group(2) == '&' and self.is_function_type(m.group(1)):
                self.seams.add(accessor)
            return
        self.setter(scope, s)

    def setter(self, scope, s):
        template_types, s = template_head(s)
        m = re.match(r'^(?:(?:static|inline|virtual|constexpr)\s+)*(.*?)\s*\b((?:set|Set|register|Register|install|'
                     r'Install|add|Add|on|On)(?:_|[A-Z])\w*)\s*\((.*)\)\s*(?:const)?\s*(?:noexcept)?\s*(override)?\s*'
                     r'(?:=\s*\w+)?$', s)
        if not m:
            return
        result, name, parameters = re.sub(r'\s', '', m.group(1)), m.group(2), m.group(3)
        if result.endswith('::'):
            return  # a member defined outside its class: its declaration inside counts
        kinds, types = [], []
        for p in split_parameters(parameters):
            p = re.sub(r'\s*=.*$', '', p)
            if re.search(r'\(\s*\*', p):
                kinds.append('function')
                types.append('')
                continue
            t = re.match(r'^(.*?)\s*\b(' + ID + r')$', p)
            t = t.group(1) if t and t.group(1) and not t.group(1).endswith('::') else p
            bare = re.sub(r'\bconst\b|&|\s', '', t)
            owned = re.match(r'^std::unique_ptr<(' + QUALIFIED + r')>$', bare)
            pointee = owned.group(1) if owned else bare.rstrip('*')
            types.append(bare)
            by_value = not re.search(r'[^&]&$', t.strip()) or re.match(r'^const\b', t.strip())
            if self.is_function_type(t) or (bare in template_types + ['auto'] and by_value):
                kinds.append('function')
            elif self.hooks_of(pointee) is not None and self.resolve(pointee) not in self.other_data:
                kinds.append('functions')
            elif (owned or bare.endswith('*') or '&' in t) and self.is_port(pointee):
                kinds.append('port')
            elif owned and self.resolve(pointee) in self.virtual:
                kinds.append('owned')  # a class of virtual functions with data of its own, handed over
            elif bare.endswith('*') and not re.match(
                    r'^(void|char|char16_t|bool|int|unsigned|short|long|float|double|std::|u?int\d+_t|size_t)',
                    bare.rstrip('*')):
                kinds.append('pointer')
            else:
                kinds.append('value')
        full = (scope + '::' if scope else '') + name
        registrar = re.match(r'^(register|add|on)', name, re.I) is not None
        if 'function' in kinds or 'functions' in kinds:
            self.seams.add(full)
        elif scope is None and kinds == ['pointer'] and not registrar and result in ('void', types[0]):
            self.seams.add(full)  # a port of any class, swapped whole
        elif scope is None and kinds in (['port'], ['owned']) and (
                result in ('void', 'bool', types[0]) or result.rstrip('*') == self.resolve(types[0].rstrip('*'))):
            self.seams.add(full)  # a port, by pointer, by reference or handed over
        elif 'port' in kinds and (registrar or scope is not None) and not (
                scope is not None and (self.is_port(scope) or m.group(4) or re.search(r'\bvirtual\b', s))):
            self.seams.add(full)  # a registrar of ports, or a member setter of one outside the port itself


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

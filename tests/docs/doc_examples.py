"""The examples of the documents, as a reader sees them: the code blocks of a
manual page's EXAMPLES section (roff escapes undone) with the prose after
each, and the shell blocks of the README's quick start."""

import re

QUICK_START = ('<!-- quick start -->', '<!-- end of quick start -->')


class DocError(Exception):
    """A document that this reader cannot take apart."""


# ---------------------------------------------------------------- roff text

ESCAPES = [('\\(aq', "'"), ('\\(lq', '"'), ('\\(rq', '"'), ('\\(em', '--'), ('\\(en', '-'),
           ('\\-', '-'), ('\\e', '\\'), ('\\~', ' '), ('\\&', ''), ('\\ ', ' '), ('\\|', ''),
           ('\\%', ''), ('\\fB', ''), ('\\fI', ''), ('\\fR', ''), ('\\fP', '')]


def unroff(text):
    """The text a reader sees for one line of roff text."""
    out = []
    i = 0
    while i < len(text):
        if text[i] != '\\':
            out.append(text[i])
            i += 1
            continue
        for escape, value in ESCAPES:
            if text.startswith(escape, i):
                out.append(value)
                i += len(escape)
                break
        else:
            raise DocError(f'an escape this reader does not know: {text[i:i + 4]!r} in {text!r}')
    return ''.join(out)


def roff_arguments(text):
    """The arguments of a macro line: words, or "quoted" runs."""
    words = []
    for quoted, word in re.findall(r'"((?:[^"]|"")*)"|(\S+)', text):
        words.append(quoted.replace('""', '"') if quoted or not word else word)
    return words


def prose(line):
    """The text of a line outside a code block, macros undone."""
    if not line.startswith(('.', "'")):
        return unroff(line)
    name, _, rest = line[1:].partition(' ')
    if name in ('B', 'I'):
        return unroff(' '.join(roff_arguments(rest)))
    if name in ('BR', 'RB', 'IR', 'RI', 'BI', 'IB'):
        return unroff(''.join(roff_arguments(rest)))
    return ''


class Block:
    """One code block of a document, with the prose that follows it."""

    def __init__(self, where, number, lines):
        self.where = where
        self.number = number
        self.lines = lines
        self.after = ''

    @property
    def text(self):
        return '\n'.join(self.lines) + '\n'

    @property
    def kind(self):
        lines = [line for line in self.lines if line.strip()]
        if any(line.startswith('$ ') for line in lines):
            return 'session'
        if lines and lines[0].startswith('/*'):
            return 'source'
        if all(re.match(r'\s*(#|\[\w+\]\s*$|\w+\s*=)', line) for line in lines):
            return 'config'
        if all(re.match(r'\d+ [A-Z]+ ', line) for line in lines):
            return 'trace'
        return 'script'

    def __str__(self):
        first = next((line for line in self.lines if line.strip()), '')
        return f'{self.where}, example {self.number} ({first.strip()[:60]})'


def page_examples(path):
    """The .EX/.EE blocks of a page's EXAMPLES section, unescaped."""
    lines = path.read_text(encoding='utf-8').splitlines()
    if '.SH EXAMPLES' not in lines:
        return []
    where = f'{path.stem}({path.suffix[1:]})'
    blocks = []
    code = None
    text = []
    for line in lines[lines.index('.SH EXAMPLES') + 1:]:
        if line.startswith('.SH'):
            break
        if line == '.EX':
            if blocks:
                blocks[-1].after = ' '.join(text)
            code, text = [], []
        elif line == '.EE':
            blocks.append(Block(where, len(blocks) + 1, code))
            code = None
        elif code is not None:
            if line.startswith(('.', "'")):
                raise DocError(f'{where}: a control line inside a code block: {line}')
            code.append(unroff(line))
        else:
            text.append(prose(line))
    if code is not None:
        raise DocError(f'{where}: a .EX without its .EE')
    if blocks:
        blocks[-1].after = ' '.join(text)
    return blocks


def quick_start(path):
    """The shell blocks of the README between the quick start's markers."""
    text = path.read_text(encoding='utf-8')
    start, end = (text.find(marker) for marker in QUICK_START)
    if start < 0 or end < start:
        raise DocError(f'README.md: no {QUICK_START[0]} ... {QUICK_START[1]}')
    section = text[start:end]
    found = re.findall(r'^```(?:sh|bash)\n(.*?)^```', section, re.M | re.S)
    if not found:
        raise DocError('README.md: no shell block in the quick start')
    return [Block('README quick start', n + 1, body.splitlines()) for n, body in enumerate(found)]


def first(pattern, text, what):
    """The first match of a pattern in an example's text; a DocError names
    what is missing when there is none."""
    match = re.search(pattern, text, re.M)
    if not match:
        raise DocError(f'no {what} in: {text.strip()}')
    return match

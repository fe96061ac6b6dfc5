#!/usr/bin/env python3
"""Runs the examples of the documents as a user runs them.

    run_examples.py OPTIONS readme       the README's quick start
    run_examples.py OPTIONS page NAME    the EXAMPLES of man/NAME

Every example runs under a scratch root laid out as the example assumes:

- ROOT/usr is a copy of the build's staging prefix, standing in for the
  installed packages; the emulator is also where a package puts it
  (usr/lib/<multiarch>/lx410fwxx, and --emudir-also), so that
  '/usr/$LIB/...' resolves as the loader expands it, and the demo's emu.conf has the virtual clock on, so
  that no example waits for real (the demo's timing is the part's);
- the absolute paths an example names (/usr, /tmp, /var, /srv, /dir) are
  taken under ROOT, and taken off again in the output it is compared with;
- a board is the demo's: one TZ4410 as its emu.conf gives, with the demo's
  firmware, configuration and EUI-64 files under the names the example uses;
- the README's quick start runs in a clone of its own, ROOT/clone, whose
  ./demo/run.sh finds a stand-in for cmake on PATH: it checks each call
  against this build (its source and build directories, the targets it names
  and what the installation needs of them) and installs this build, instead
  of configuring and building a second time.

In a cross build the programs of a prefix are started through the target's
runner (--runner, qemu-user with -L), as binfmt_misc would start them: a
script in bin/ stands for each, the target's program beside it in bin/.target.

A `$ ` line of a block is a command, with the lines after it, up to the next,
its output as the page shows it (`...` stands for any text); a command before
`$ echo $?` must end with the code that shows, every other with 0. A block of
shell lines without `$ ` is a script: it runs in one bash with pipefail, and
every command that fails in it is a finding. Each block of a page is claimed
by a scenario below, which says how its directory is prepared and what else
the page says it does; a block no scenario claims is a finding.

Exit status: 0 when every example did what its document says, 1 when one did
not (each finding is printed), 77 when none failed but one could not run for
want of a tool (jq), 2 on a usage error.
"""

import argparse
import json
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

QUICK_START = ('<!-- quick start -->', '<!-- end of quick start -->')
REROOTED = ('usr', 'tmp', 'var', 'srv', 'dir')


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


# ---------------------------------------------------------------- running

class Command:
    def __init__(self, text):
        self.text = text
        self.shown = []


def session_commands(block):
    """The commands of a block of `$ ` lines, each with the output shown."""
    commands = []
    continued = False
    for line in block.lines:
        if line.startswith('$ '):
            commands.append(Command(line[2:]))
        elif continued:
            commands[-1].text += '\n' + line
        elif commands:
            commands[-1].shown.append(line)
        else:
            raise DocError(f'{block}: output before its first command')
        continued = line.endswith('\\')
    return commands


def text_of(data):
    """Output as bytes decoded, its carriage returns kept."""
    return data.decode('utf-8', 'replace')


def on_screen(line):
    """What a terminal shows of a line that carriage returns rewrite."""
    return line.split('\r')[-1].rstrip()


def screen_lines(text):
    """The lines of an output as a terminal shows them."""
    lines = text.split('\n')
    if lines[-1] == '':
        lines.pop()
    return [on_screen(line) for line in lines]


def shown_matches(shown, actual):
    """Whether the lines the page shows are the lines printed, `...` any text."""
    actual = [line.rstrip() for line in actual]
    shown = [line.rstrip() for line in shown]
    if len(shown) != len(actual):
        return False
    return all(re.fullmatch('.*'.join(map(re.escape, s.split('...'))), a) for s, a in zip(shown, actual))


class Result:
    def __init__(self, rc, out, err, failed):
        self.rc = rc
        self.out = out
        self.err = err
        self.failed = failed

    @property
    def lines(self):
        return [line for line in screen_lines(self.out) if line]


class Run:
    """One run of the examples: its options, scratch root and findings."""

    def __init__(self, args):
        self.args = args
        self.root = Path(args.work).resolve()
        self.usr = self.root / 'usr'
        self.findings = []
        self.missing = []
        self.current = None

    # ---- findings
    def check(self, ok, message):
        if not ok:
            where = f'{self.current}: ' if self.current else ''
            self.findings.append(where + message)
        return ok

    def says(self, text, *phrases):
        """The page's own text names what the scenario checks."""
        for phrase in phrases:
            self.check(phrase in text, f'the text after it does not say {phrase!r}: {text.strip()}')

    # ---- the scratch root
    def fresh(self):
        if self.root.exists():
            shutil.rmtree(self.root)
        for top in REROOTED:
            (self.root / top).mkdir(parents=True)
        (self.root / 'home').mkdir()

    def reroot(self, text):
        pattern = r'(?<![\w./$~-])/(' + '|'.join(REROOTED) + r')(?=[/\s\'"]|$)'
        return re.sub(pattern, lambda m: f'{self.root}/{m.group(1)}', text, flags=re.M)

    def unroot(self, text):
        return text.replace(str(self.root), '')

    def examples(self, prefix):
        return prefix / self.args.docdir / 'examples'

    def emulator(self, prefix=None):
        return (prefix or self.usr) / self.args.emudir / 'libxhc410emu.so'

    def prepare_prefix(self, prefix):
        """An installed prefix made ready for the examples (see the top)."""
        for emudir in (self.args.package_emudir, *self.args.emudir_also):
            package = prefix / emudir
            if package != self.emulator(prefix).parent and not package.exists():
                package.mkdir(parents=True)
                (package / 'libxhc410emu.so').symlink_to(self.emulator(prefix))
        conf = self.examples(prefix) / 'emu.conf'
        conf.write_text(virtual_clock(conf.read_text()))
        if self.args.runner:
            bindir = prefix / self.args.bindir
            target = bindir / '.target'
            target.mkdir()
            for program in sorted(bindir.iterdir()):
                if program.is_file() and program.read_bytes()[:4] == b'\x7fELF':
                    program.rename(target / program.name)
                    words = [*self.args.runner, str(target / program.name)]
                    program.write_text('#!/bin/sh\n# The target\'s program under its runner, as binfmt_misc '
                                       f'would start it.\nexec {shlex.join(words)} "$@"\n')
                    program.chmod(0o755)

    def install_usr(self):
        shutil.copytree(self.args.stage, self.usr, symlinks=True, dirs_exist_ok=True)
        self.prepare_prefix(self.usr)

    # ---- environments
    def environ(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'XHC410_EMU_CONFIG', 'BUILD_DIR', 'CDPATH', 'BASH_ENV', 'ENV')}
        env.update(PATH=f'{self.usr / self.args.bindir}:{env.get("PATH", "/usr/bin:/bin")}',
                   TMPDIR=str(self.root / 'tmp'), HOME=str(self.root / 'home'), LC_ALL='C')
        env.update(dict(entry.split('=', 1) for entry in self.args.env))
        env.update(extra)
        return env

    def emulated(self, board, **extra):
        """The environment in which a board's driver is the emulator."""
        return self.environ(LD_PRELOAD=str(self.emulator()), XHC410_EMU_CONFIG=str(board / 'emu.conf'), **extra)

    # ---- boards
    def board(self, directory, firmware='K2026001.mem', ini='board410.ini', eui='board.eui', write=False,
              extra_conf=''):
        """The demo's board in a directory, with its files named as given."""
        examples = self.examples(self.usr)
        directory.mkdir(parents=True, exist_ok=True)
        (directory / 'emu.conf').write_text((examples / 'emu.conf').read_text() + extra_conf)
        subprocess.run(['bash', str(examples / 'make_firmware.sh'), str(directory / firmware)], check=True)
        shutil.copyfile(examples / 'board410.ini', directory / ini)
        shutil.copyfile(examples / 'board.eui', directory / eui)
        if write:
            self.program(directory, '/srom', '0', '/write', firmware, ini, eui, expect=0)
        return directory

    def demo_key(self, key):
        text = (self.examples(self.usr) / 'emu.conf').read_text()
        return re.search(rf'^{key}\s*=\s*(\S+)', text, re.M).group(1)

    def program(self, directory, *argv, expect=None, conf='emu.conf'):
        """lx410FWxx run in a board's directory, as a scenario's own step."""
        env = self.environ(LD_PRELOAD=str(self.emulator()), XHC410_EMU_CONFIG=str(directory / conf))
        done = subprocess.run([str(self.usr / self.args.bindir / 'lx410FWxx'), *argv], cwd=directory, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True)
        done.stdout = text_of(done.stdout)
        code = done.returncode if done.returncode >= 0 else 128 - done.returncode  # as the shell sees it
        if expect is not None:
            self.check(code == expect, f'lx410FWxx {" ".join(argv)} ended with {code}, not {expect}:\n{done.stdout}')
        return done

    # ---- shell
    def bash(self, script, cwd, env):
        """A script in one bash; every command of it that fails is noted."""
        failed = self.root / 'failed.txt'
        failed.unlink(missing_ok=True)
        body = ('set -E -o pipefail\n'
                f'trap \'printf "%s\\t%s\\n" "$?" "$BASH_COMMAND" >> {shlex.quote(str(failed))}\' ERR\n'
                + script)
        done = subprocess.run(['bash', '-c', body], cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        notes = failed.read_text().splitlines() if failed.exists() else []
        return Result(done.returncode, text_of(done.stdout), text_of(done.stderr),
                      [tuple(note.split('\t', 1)) for note in notes])

    def script(self, block, cwd, env, failures=()):
        """A block run as a script: it ends with 0, and only the listed
        commands (code, start of the command) fail in it."""
        result = self.bash(self.reroot(block.text), cwd, env)
        unexpected = [f for f in result.failed
                      if not any(f[0] == str(code) and self.unroot(f[1]).startswith(start) for code, start in failures)]
        self.check(not unexpected, 'commands failed: ' + '; '.join(f'{self.unroot(c)} ({rc})' for rc, c in unexpected)
                   + f'\n{self.unroot(result.out)}{self.unroot(result.err)}')
        self.check(result.rc == 0, f'the script ended with {result.rc}')
        for code, start in failures:
            self.check(any(f[0] == str(code) and self.unroot(f[1]).startswith(start) for f in result.failed),
                       f'{start} did not end with {code}')
        return result

    def session(self, block, cwd, env):
        """A block of `$ ` commands in one shell, each checked."""
        commands = session_commands(block)
        outputs = self.root / 'session'
        shutil.rmtree(outputs, ignore_errors=True)
        outputs.mkdir()
        script = ['__docs_status() { return "$1"; }']
        for n, command in enumerate(commands):
            o = shlex.quote(str(outputs / str(n)))
            script += ['{ ' + self.reroot(command.text), f'}} >{o}.out 2>{o}.err',
                       f'__docs_rc=$?; echo "$__docs_rc" >{o}.rc; __docs_status "$__docs_rc"']
        self.bash('set +E +o pipefail; trap - ERR\n' + '\n'.join(script) + '\n', cwd, env)
        for n, command in enumerate(commands):
            rc_file = outputs / f'{n}.rc'
            if not self.check(rc_file.exists(), f'the session ended before $ {command.text}'):
                return
            rc = int(rc_file.read_text())
            out = self.unroot(text_of((outputs / f'{n}.out').read_bytes()))
            expected = 0
            following = commands[n + 1] if n + 1 < len(commands) else None
            if following and following.text == 'echo $?' and following.shown:
                expected = int(following.shown[0])
            self.check(rc == expected, f'$ {command.text} ended with {rc}, not {expected}:\n{out}'
                       + self.unroot(text_of((outputs / f'{n}.err').read_bytes())))
            if command.shown:
                self.check(shown_matches(command.shown, screen_lines(out)),
                           f'$ {command.text} printed\n{out}instead of what the page shows:\n'
                           + '\n'.join(command.shown))

    def needs(self, tool):
        if shutil.which(tool):
            return True
        self.missing.append(f'{self.current}: {tool} is missing; not run')
        return False


def virtual_clock(conf):
    """An emulator configuration with the virtual clock on."""
    if re.search(r'^\s*virtual_time\s*=', conf, re.M):
        return re.sub(r'^(\s*virtual_time\s*=).*$', r'\1 on', conf, flags=re.M)
    if re.search(r'^\[emulator\]\s*$', conf, re.M):
        return re.sub(r'^\[emulator\]\s*$', '[emulator]\nvirtual_time = on', conf, count=1, flags=re.M)
    return '[emulator]\nvirtual_time = on\n' + conf


def without_faults(conf):
    """A configuration with its [fault] sections left out."""
    sections = re.split(r'(?m)^(?=\[)', conf)
    return ''.join(s for s in sections if not s.startswith('[fault]'))


def first(pattern, text, what):
    match = re.search(pattern, text, re.M)
    if not match:
        raise DocError(f'no {what} in: {text.strip()}')
    return match


# ---------------------------------------------------------------- lx410FWxx(1)

def lx_listing(run, block):
    board = run.board(run.root / 'srv' / 'listing')
    (board / 'a').write_text('')  # a one-character name, which an unquoted ? would stand for
    run.session(block, board, run.emulated(board))


def lx_write_verify(run, block):
    board = run.board(run.root / 'srv' / 'write', firmware='K2xxxxxx.MEM', ini='CFG_410.INI')
    run.session(block, board, run.emulated(board))


def lx_dump(run, block):
    board = run.board(run.root / 'srv' / 'dump', write=True)
    flash = (board / run.demo_key('flash_file')).read_bytes()
    run.session(block, board, run.emulated(board))
    dump = board / first(r'/dump (\S+)', block.text, 'dump file').group(1)
    run.check(dump.exists() and dump.read_bytes() == flash, f'{dump.name} is not the flash')


def lx_production_line(run, block):
    board = run.board(run.root / 'srv' / 'line', firmware='K2xxxxxx.MEM', ini='CFG_410.INI')
    result = run.script(block, board, run.emulated(board))
    run.check(result.lines[-1:] == ['written'], f'the script printed {result.lines[-1:]}, not "written"')


def lx_station(run, block):
    if not run.needs('jq'):
        return
    # Two levels below the root, where ../../var/log/station is /var/log/station.
    station = run.board(run.root / 'srv' / 'station', firmware='K2xxxxxx.MEM', ini='CFG_410.INI')
    (run.root / 'var' / 'log' / 'station').mkdir(parents=True)
    address = run.demo_key('address')
    for skipped in ('false', 'true'):  # a blank board, then one that holds the image
        result = run.script(block, station, run.emulated(station))
        run.check(result.lines[-1:] == [f'{address}\tsuccess\t{skipped}'],
                  f'the report line read {result.lines[-1:]}, not {address}, success, {skipped}')


def lx_writeall_report(run, block):
    if not run.needs('jq'):
        return
    address = run.demo_key('address')
    board = run.board(run.root / 'srv' / 'writeall', firmware='K2xxxxxx.MEM', ini='CFG_410.INI')
    result = run.script(block, board, run.emulated(board))
    run.check(not [line for line in result.lines if line.startswith(address + ' ')],
              'a controller that succeeded was listed')
    # A board whose write fails: its line is the one printed.
    board = run.board(run.root / 'srv' / 'writeall-fails', firmware='K2xxxxxx.MEM', ini='CFG_410.INI',
                      extra_conf='\n[fault]\nrequest = WRITE_SROM\naction = result\ncode = 2\n')
    result = run.script(block, board, run.emulated(board), failures=[(248, 'lx410FWxx')])
    run.check(result.lines[-1:] == [f'{address} verify-mismatch: ERROR::Verify mismatch!'],
              f'the failing controller was listed as {result.lines[-1:]}')


def lx_demo(run, block):
    run.says(block.after, '$TMPDIR/lx410fwxx-demo-$USER')
    user = os.environ.get('USER') or pwd.getpwuid(os.getuid()).pw_name
    run.session(block, run.root / 'home', run.environ())
    work = run.root / 'tmp' / f'lx410fwxx-demo-{user}'
    run.check((work / run.demo_key('flash_file')).exists(), f'no flash in {work}')
    log = (work / 'log.txt').read_text() if (work / 'log.txt').exists() else ''
    run.check(log.count('[Return = 0]') == 2, f'the demo\'s log is not two successes: {log}')


# ---------------------------------------------------------------- xhc410(4)

def client_source(run, block):
    """The example client: example.* build it, run it and compare it with the
    installed file; nothing else of it is run here."""
    run.check('xhc410-client' in block.lines[1], 'a source block that is not the example client')


# ---------------------------------------------------------------- xhc410emu(7)

def emu_directory(run, name, conf):
    directory = run.root / 'srv' / name
    directory.mkdir(parents=True)
    (directory / 'emu.conf').write_text(conf)
    subprocess.run(['bash', str(run.examples(run.usr) / 'make_firmware.sh'), str(directory / 'K2026001.mem')],
                   check=True)
    return directory


def emu_refused_erase(run, conf, session, trace):
    directory = run.root / 'srv' / 'refused'  # an empty directory, the page's emu.conf in it
    directory.mkdir()
    (directory / 'emu.conf').write_text(conf.text)
    run.session(session, directory, run.environ())
    log = (directory / 'trace.log').read_text().splitlines() if (directory / 'trace.log').exists() else []
    tail = log[-len(trace.lines):]
    run.check(shown_matches(trace.lines, tail),
              'trace.log ends with\n' + '\n'.join(log[-len(trace.lines) - 2:]) + '\ninstead of what the page shows')


def emu_unsupported_part(run, conf, trace):
    paragraph = trace.after
    flash_id = first(r'flash_id = 0x[0-9A-Fa-f]+', paragraph, 'flash_id').group(0)
    run.says(paragraph, '"Unsupported Serial ROM!"', '(239)', '(255)')
    base = without_faults(conf.text).replace('[controller]\n', f'[controller]\n{flash_id}\n', 1)
    directory = emu_directory(run, 'unsupported', base)
    # A command ends with -17; the listing prints the line and ends with -1, as lx410FWxx(1) says.
    runs = [(('/srom', '0', '/write', 'K2026001.mem'), 239), (('/srom', '0', '/verify', 'K2026001.mem'), 239),
            (('/srom', '0', '/dump', 'copy.bin'), 239), (('/srom', '0', '/erase'), 239),
            (('/srom', '0', '/writeall', 'K2026001.mem'), 239), (('/srom', '0'), 255), (('/srom', '?'), 255)]
    for argv, code in runs:
        done = run.program(directory, *argv, expect=code)
        run.check('Unsupported Serial ROM!' in screen_lines(done.stdout),
                  f'{" ".join(argv)} did not print "Unsupported Serial ROM!"')


def emu_result_fault(run, conf, fragment):
    run.says(fragment.after, '"ERROR::Verify mismatch!"', '(248)')
    directory = emu_directory(run, 'result', without_faults(conf.text) + '\n' + fragment.text)
    done = run.program(directory, '/srom', '0', '/write', 'K2026001.mem', expect=248)
    run.check(screen_lines(done.stdout)[-1:] == ['ERROR::Verify mismatch!'], f'/write printed {done.stdout}')


def emu_rename(run, conf, fragment):
    # lx410FWxx opens the firmware once: what it writes is the file it opened.
    run.says(fragment.after, 'reads it once')
    directory = emu_directory(run, 'rename', without_faults(conf.text) + '\n' + fragment.text)
    moved = first(r'^from = (\S+)', fragment.text, 'from').group(1)
    opened = first(r'^to = (\S+)', fragment.text, 'to').group(1)
    firmware = (directory / opened).read_bytes()
    other = bytearray(firmware)
    other[0x10] += 1  # another version (the demo's firmware keeps its version at 0x10)
    (directory / moved).write_bytes(bytes(other))
    run.program(directory, '/srom', '0', '/write', opened, expect=0)
    trace = (directory / 'trace.log').read_text()
    run.check(re.search(r'^\d+ STATE fault rename ', trace, re.M), 'the trace shows no rename')
    run.check(not (directory / moved).exists() and (directory / opened).read_bytes() == bytes(other),
              f'{moved} is not in the place of {opened}')
    version = f'{firmware[0x11] >> 4}.{firmware[0x11] & 15}.{firmware[0x10] >> 4}.{firmware[0x10] & 15}'
    listing = run.program(directory, '/srom', '0', expect=0)
    run.check(f'FW Version : {version}' in listing.stdout, f'the flash is not the image of the file opened first:\n'
              f'{listing.stdout}')


def emu_power_cut(run, conf, fragment):
    paragraph = fragment.after
    run.says(paragraph, 'SIGKILL', '(137 to the shell)')
    cut_line = first(r'fault power_cut(?: [\w=]+)+', paragraph, 'trace line').group(0)
    offset = int(first(r'^offset = (\S+)', fragment.text, 'offset').group(1), 0)
    base = without_faults(conf.text)
    directory = emu_directory(run, 'power-cut', base + '\n' + fragment.text)
    (directory / 'clean.conf').write_text(base)
    run.program(directory, '/srom', '0', '/write', 'K2026001.mem', expect=137)
    trace = (directory / 'trace.log').read_text().splitlines()
    run.check(trace[-1:] and trace[-1].endswith(cut_line), f'the trace ends with {trace[-1:]}, not {cut_line}')
    flash = directory / 'rom.bin'
    cut = flash.read_bytes()
    # Run again without the fault: the listing, and a second write that writes the image whole.
    run.program(directory, '/srom', '0', expect=0, conf='clean.conf')
    run.program(directory, '/srom', '0', '/write', 'K2026001.mem', expect=0, conf='clean.conf')
    run.program(directory, '/srom', '0', '/verify', 'K2026001.mem', expect=0, conf='clean.conf')
    image = flash.read_bytes()
    run.check(len(cut) == len(image) and cut[:offset] == image[:offset] and cut[offset] == image[offset] | 0xF0
              and set(cut[offset + 1:]) == {0xFF},
              f'the cut flash is not the image\'s first {offset:#x} bytes, the low half of the next and erased')


# ---------------------------------------------------------------- xhc410emu-capture(1)

def capture_and_replay(run, on_board, replay):
    node = Path(run.reroot(first(r'^\$ cd (/\S+)$', on_board.text, 'cd to the node').group(1)))
    run.board(node, write=True)
    run.session(on_board, run.root, run.emulated(node))
    archive = node / first(r'tar -czf (\S+)', on_board.text, 'archive').group(1)
    job = run.root / 'srv' / 'job'
    (job / 'ci').mkdir(parents=True)
    if not run.check(archive.exists(), f'no {archive.name}'):
        return
    subprocess.run(['tar', '-xzf', str(archive), '-C', str(job / 'ci')], check=True)
    for name in first(r'^cp (K\S+\.mem .*) "\$work"$', replay.text, 'cp of the files').group(1).split():
        shutil.copyfile(node / name, job / name)
    captured = {p.name: p.read_bytes() for p in (job / 'ci' / 'board').glob('*.bin')}
    run.script(replay, job, run.environ())
    run.check(captured and captured == {p.name: p.read_bytes() for p in (job / 'ci' / 'board').glob('*.bin')},
              'the replay changed ci/board, not its copy')


# ---------------------------------------------------------------- the pages

# For each page: (the distinctive text of each block a scenario takes, the scenario).
SCENARIOS = {
    'lx410FWxx.1': [
        (['$ lx410FWxx\n'], lx_listing),
        (['/verify K2xxxxxx.MEM CFG_410.INI board.eui'], lx_write_verify),
        (['/dump rom.bin'], lx_dump),
        (['/log line.log'], lx_production_line),
        (['/report ../../var/log/station/run.jsonl'], lx_station),
        (['/writeall K2xxxxxx.MEM CFG_410.INI /report line.jsonl'], lx_writeall_report),
        (['examples/run.sh'], lx_demo),
    ],
    'xhc410.4': [
        (['xhc410-client: a small client'], client_source),
    ],
    'xhc410emu.7': [
        (['# One TZ4410 whose driver refuses', 'make_firmware.sh K2026001.mem', 'STATE fault refuse ERASE_SROM'],
         emu_refused_erase),
        (['# One TZ4410 whose driver refuses', 'STATE fault refuse ERASE_SROM'], emu_unsupported_part),
        (['# One TZ4410 whose driver refuses', 'action = result'], emu_result_fault),
        (['# One TZ4410 whose driver refuses', 'action = rename'], emu_rename),
        (['# One TZ4410 whose driver refuses', 'action = power_cut'], emu_power_cut),
    ],
    'xhc410emu-capture.1': [
        (['$ xhc410emu-capture /tmp/board', 'cp -r ci/board'], capture_and_replay),
    ],
}


def run_page(run, name):
    blocks = page_examples(Path(run.args.source) / 'man' / name)
    if not blocks:
        print(f'{name}: no EXAMPLES')
        return
    run.install_usr()
    used = set()
    for keys, scenario in SCENARIOS.get(name, []):
        chosen = []
        for key in keys:
            matching = [b for b in blocks if key in b.text]
            if len(matching) != 1:
                run.findings.append(f'{name}: {len(matching)} examples hold {key!r}, not one ({scenario.__name__})')
                break
            chosen.append(matching[0])
        else:
            used.update(b.number for b in chosen)
            run.current = chosen[0] if len(chosen) == 1 else f'{chosen[0].where}, examples ' + \
                ', '.join(str(b.number) for b in chosen)
            print(f'--- {run.current}: {scenario.__name__}', flush=True)
            scenario(run, *chosen)
            run.current = None
    for block in blocks:
        run.check(block.number in used, f'{block} ({block.kind}) is run by no scenario of tests/docs/run_examples.py')


# ---------------------------------------------------------------- the README

def run_readme(run):
    source = Path(run.args.source)
    blocks = quick_start(source / 'README.md')
    clone = run.root / 'clone'
    shutil.copytree(source / 'demo', clone / 'demo', symlinks=True)
    tools = run.root / 'tools'
    tools.mkdir()
    state = run.root / 'cmake-calls.json'
    state.write_text(json.dumps({'clone': str(clone), 'steps': []}))
    (tools / 'cmake').write_text('#!/bin/sh\n# The quick start\'s cmake: checks each call, installs this build.\n'
                                 f'exec {shlex.join([sys.executable, __file__, *sys.argv[1:-1], "cmake"])} "$@"\n')
    (tools / 'cmake').chmod(0o755)
    env = run.environ(PATH=f'{tools}:{os.environ.get("PATH", "/usr/bin:/bin")}', DOCS_CMAKE_CALLS=str(state))
    run.current = blocks[0].where
    result = run.script(Block(blocks[0].where, 0, [line for b in blocks for line in b.lines]), clone, env)
    if result.failed:
        return
    # The board the demo left, and each dump of it a block makes there.
    text = ''.join(b.text for b in blocks)
    board = clone / first(r'^cd (\S+)$', text, 'cd to the demo board').group(1)
    flash = board / first(r'^flash_file\s*=\s*(\S+)', (clone / 'demo' / 'emu.conf').read_text(), 'flash').group(1)
    for dump in re.findall(r'/dump (\S+)', text):
        run.check((board / dump).exists() and flash.exists() and (board / dump).read_bytes() == flash.read_bytes(),
                  f'{dump} is not the demo board\'s flash')


def as_cmake(args, argv):
    """The cmake that demo/run.sh finds in the quick start."""
    state_path = Path(os.environ['DOCS_CMAKE_CALLS'])
    state = json.loads(state_path.read_text())
    clone = Path(state['clone'])
    build = clone / 'build'

    def refuse(message):
        print(f'cmake (the quick start\'s): {shlex.join(argv)}: {message}', file=sys.stderr)
        return 2

    def same(path, expected):
        return Path(path).absolute() == expected

    options = {}
    rest = list(argv)
    while rest:
        word = rest.pop(0)
        if word in ('-S', '-B', '--build', '--install', '--prefix', '-j', '--parallel'):
            options[word] = rest.pop(0) if rest else ''
        elif word == '--target':
            options['--target'] = []
            while rest and not rest[0].startswith('-'):
                options['--target'].append(rest.pop(0))
        elif re.fullmatch(r'-j\d+', word):
            options['-j'] = word[2:]
        else:
            return refuse(f'{word}: a word this stand-in does not take')
    targets = {}
    for line in Path(args.demo_targets).read_text().splitlines():
        name, exists, *files = line.split(' ', 2)
        targets[name] = (exists == '+', files[0] if files else None)

    if set(options) == {'-S', '-B'}:
        if not same(options['-S'], clone) or not same(options['-B'], build):
            return refuse(f'not the clone\'s source {clone} and build {build}')
        state['steps'].append('configure')
    elif '--build' in options:
        if not same(options['--build'], build) or 'configure' not in state['steps']:
            return refuse(f'not a build of {build} after its configuration')
        for name in options.get('--target', []):
            if not targets.get(name, (False,))[0]:
                return refuse(f'this build has no target {name}')
        state['steps'].append('build')
        state['built'] = options.get('--target')
    elif set(options) == {'--install', '--prefix'}:
        if not same(options['--install'], build) or 'build' not in state['steps']:
            return refuse(f'not an installation of {build} after its build')
        if state.get('built') is not None:
            made = {files for name, (exists, files) in targets.items() if name in state['built'] and files}
            for installed in installed_targets(Path(args.build)):
                if installed not in made:
                    return refuse(f'the installation takes {installed}, which the targets built '
                                  f'({" ".join(state["built"])}) do not make: a fresh clone has no such file')
        done = subprocess.run([args.cmake, '--install', args.build, '--prefix', options['--prefix']])
        if done.returncode != 0:
            return done.returncode
        Run(args).prepare_prefix(Path(options['--prefix']).absolute())
        state['steps'].append('install')
    else:
        return refuse('not a call this stand-in knows')
    state_path.write_text(json.dumps(state))
    return 0


def installed_targets(build):
    """The programs and libraries that the build's installation copies."""
    files = []
    scripts = [build / 'cmake_install.cmake']
    while scripts:
        text = scripts.pop(0).read_text()
        files += re.findall(r'TYPE (?:EXECUTABLE|SHARED_LIBRARY|MODULE) FILES "([^"]+)"', text)
        scripts += [Path(p) for p in re.findall(r'include\("([^"]+/cmake_install\.cmake)"\)', text)]
    return files


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    for option in ('source', 'build', 'stage', 'cmake', 'bindir', 'docdir', 'emudir', 'package-emudir',
                   'demo-targets', 'work'):
        parser.add_argument(f'--{option}', required=True)
    parser.add_argument('--emudir-also', action='append', default=[], help='another directory of the emulator')
    parser.add_argument('--runner', action='append', default=[], help='a word of the target\'s runner')
    parser.add_argument('--env', action='append', default=[], help='NAME=VALUE for the programs')
    parser.add_argument('what', choices=('readme', 'page', 'cmake'))
    parser.add_argument('words', nargs='*')
    argv = sys.argv[1:]
    if 'cmake' in argv:  # the quick start's cmake: what follows is its command line
        cut = argv.index('cmake') + 1
        return as_cmake(parser.parse_args(argv[:cut]), argv[cut:])
    args = parser.parse_args(argv)
    run = Run(args)
    run.fresh()
    try:
        if args.what == 'readme':
            run_readme(run)
        elif len(args.words) == 1:
            run_page(run, args.words[0])
        else:
            parser.error('page takes the name of one page')
    except DocError as error:
        run.findings.append(str(error))
    for finding in run.findings:
        print(f'FAILED: {finding}\n')
    for note in run.missing:
        print(f'NOT RUN: {note}')
    if run.findings:
        return 1
    return 77 if run.missing else 0


if __name__ == '__main__':
    sys.exit(main())

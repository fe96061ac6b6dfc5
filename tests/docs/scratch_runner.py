"""The scratch root the examples run under, the installation of this build
into it, and the running of a block: a session of `$ ` commands, each checked
against the output the page shows, or a script in one bash, each failing
command noted (run_examples.py describes the layout)."""

import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from doc_examples import DocError

REROOTED = ('usr', 'tmp', 'var', 'srv', 'dir')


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

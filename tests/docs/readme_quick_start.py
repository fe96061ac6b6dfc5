"""The README's quick start, run in a clone of its own whose demo/run.sh finds
a stand-in for cmake on PATH: the stand-in checks each call against this
build and installs this build instead of building a second time."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from doc_examples import Block, first, quick_start
from scratch_runner import Run

# The script the tests start, which the stand-in cmake starts again.
ENTRY = Path(__file__).resolve().with_name('run_examples.py')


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
                                 f'exec {shlex.join([sys.executable, str(ENTRY), *sys.argv[1:-1], "cmake"])} "$@"\n')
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

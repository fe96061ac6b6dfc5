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
by a scenario of page_scenarios.py, which says how its directory is prepared
and what else the page says it does; a block no scenario claims is a finding.

The blocks are taken from the documents by doc_examples.py and run under the
scratch root by scratch_runner.py; readme_quick_start.py runs the quick start
and is the cmake its demo/run.sh finds (this script started again with
`cmake` and the call's words).

Exit status: 0 when every example did what its document says, 1 when one did
not (each finding is printed), 77 when none failed but one could not run for
want of a tool (jq), 2 on a usage error.
"""

import argparse
import sys

# The modules beside this script, imported without leaving their bytecode in
# the source tree.
sys.dont_write_bytecode = True

from doc_examples import DocError
from page_scenarios import run_page
from readme_quick_start import as_cmake, run_readme
from scratch_runner import Run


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

"""The scenarios of the manual pages' EXAMPLES: each claims the blocks of a
page it runs, prepares their directory (a board, a scratch directory, the
files the example names) and checks what the page says they do besides their
output; a block no scenario claims is a finding."""

import os
import pwd
import re
import shutil
import subprocess
from pathlib import Path

from doc_examples import first, page_examples
from scratch_runner import screen_lines, shown_matches


def without_faults(conf):
    """A configuration with its [fault] sections left out."""
    sections = re.split(r'(?m)^(?=\[)', conf)
    return ''.join(s for s in sections if not s.startswith('[fault]'))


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
        run.check(block.number in used, f'{block} ({block.kind}) is run by no scenario of tests/docs/page_scenarios.py')

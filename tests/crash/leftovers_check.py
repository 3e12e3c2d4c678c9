#!/usr/bin/env python3
"""leftovers_check: the crash check of the writers' removal of what a cut run left.

imgunwrap, imgwrap and slotwrite begin by removing, beside their result, each
`<result>.partial-XXXXXX` that no live run holds locked and that has not changed for two
seconds: the unfinished file of a run that a power cut or a forced kill stopped. This runs
the crash check (crashcheck.py, loaded as a module: ../shared/tools/crashcheck.py where it
stands beside the checkout, else the copy in tests/crash/, as .ci/run chooses) on cases that
hold such a leftover when the program starts, and adds the promises that its removal must
keep. The check's own tracing, models, crash states and table are used as they are.

Cases: imgunwrap/leftover, imgwrap/leftover, slotwrite/leftover are the crash check's fresh
cases, and .../leftover-older its older ones, each with a leftover beside the result: named as
core/output names a temporary (six letters and digits), 3 MiB, its times an hour back.

Promises, in every crash state of the run:
  P1, P4  as the crash check has them;
  P2      as the crash check has it, but the leftover may be gone: where it is there it is
          whole and unchanged;
  P6      the same program run again (the crash check's rerun recovery) ends well, leaves
          the result new, the inputs as they were, and no `.partial-` file of the result: the
          cut run's leftover, nor the crash state's own temporary. The rerun comes after the
          restart: every file of the state gets its times set an hour back first. (At once,
          the state's own temporary would be under two seconds old, and rightly kept.)
The rerun reads no temporary: states that differ only in the bytes of `.partial-` files share
one rerun, unless --every-rerun is given. That a live run's temporary, locked, is never taken
for a cut run's is no crash state: the end-to-end tests cover it (tests/e2e/writes_test.cc).

Usage: leftovers_check.py [--crashcheck FILE] [--every-rerun] --build DIR [the crash check's
       other options: --model, --case, --strict-entries, --log, ...]
Exit status as the crash check's: 0 if no violation, 1 otherwise, 2 on a tool error.
"""
import argparse
import importlib.util
import os
import random
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(os.path.dirname(CHECKOUT), 'shared', 'tools', 'crashcheck.py')

CASES = ['imgunwrap/leftover', 'imgunwrap/leftover-older', 'imgwrap/leftover',
         'imgwrap/leftover-older', 'slotwrite/leftover', 'slotwrite/leftover-older']
# Each leftover case and the crash check's case that it adds the leftover to.
BASE_SITUATION = {'leftover': 'fresh', 'leftover-older': 'older'}
# As core/output ends a temporary's name.
SUFFIX_LETTERS = 'abcdefghijklmnopqrstuvwxyz0123456789'
LEFTOVER_SIZE = 3 << 20
HOUR = 3600


def load_crashcheck(path):
    found = importlib.util.spec_from_file_location('crashcheck', path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def wrap(cc, every_rerun):
    """Gives the crash check the leftover cases: its prepare, check_state and make_rerun,
    each wrapped; every other case stays as it was."""
    plain_prepare, plain_check_state, plain_make_rerun = cc.prepare, cc.check_state, cc.make_rerun

    def prepare(case_name, build, ref_build, d):
        prog, situation = case_name.split('/')
        if situation not in BASE_SITUATION:
            return plain_prepare(case_name, build, ref_build, d)
        prog, argv, results, the_set = plain_prepare(prog + '/' + BASE_SITUATION[situation],
                                                     build, ref_build, d)
        pick = random.Random(case_name)
        path = os.path.join(d, results[0] + '.partial-' +
                            ''.join(pick.choice(SUFFIX_LETTERS) for _ in range(6)))
        with open(path, 'wb') as f:
            f.write(pick.randbytes(LEFTOVER_SIZE))
        an_hour_ago = os.stat(path).st_mtime - HOUR
        os.utime(path, (an_hour_ago, an_hour_ago))
        return prog, argv, results, the_set

    def leftovers_of(case):
        """The cut run's leftovers of the case's results: its files before the run so named."""
        return sorted(p for p in case['init']
                      if cc.PARTIAL_RE.match(p) and cc.PARTIAL_RE.match(p).group(1) in case['results'])

    def check_state(case, view, finished, recovery):
        leftovers = leftovers_of(case)
        if not leftovers:
            return plain_check_state(case, view, finished, recovery)
        out = plain_check_state(dict(case, folders_ok=case['folders_ok'] | set(leftovers)),
                                view, finished, recovery)
        for p in leftovers:
            if p in view and view[p] != case['init'][p]:
                # Its bytes as the new ones: the label then tells how much of them is there.
                out.append(('P2', "the cut run's leftover changed", '"%s" is %s' % (
                    p, cc.label(view[p], None, case['init'][p][1]))))
        out += check_rerun(case, view, leftovers)
        return out

    def check_rerun(case, view, leftovers):
        after, said = case['rerun'](view)
        before = ', '.join('"%s" %s' % (r, cc.label(view.get(r), case['old'][r], case['new'][r]))
                           for r in sorted(case['results']))
        temporaries = [p for p in view if cc.PARTIAL_RE.match(p)]
        state = 'the state holds %s%s' % (before, ''.join(', "%s"' % p for p in sorted(temporaries)))
        out = []
        if said:
            out.append(('P6', 'the rerun failed', '%s; it said: %s' % (state, said)))
        for r in sorted(case['results']):
            lab = cc.label(after.get(r), case['old'][r], case['new'][r])
            if lab != 'new':
                out.append(('P6', 'the result not new after the rerun', '"%s" is %s; %s' % (r, lab, state)))
        for p, v in case['init'].items():
            if p not in case['results'] and p not in leftovers and after.get(p) != v:
                out.append(('P6', 'an input changed by the rerun', 'input "%s" %s; %s' % (
                    p, 'missing' if p not in after else 'changed', state)))
        left = sorted(p for p in after
                      if cc.PARTIAL_RE.match(p) and cc.PARTIAL_RE.match(p).group(1) in case['results'])
        if left:
            out.append(('P6', 'a .partial- file of the result after the rerun', '%s left; %s' % (
                ', '.join('"%s"' % p for p in left), state)))
        return out

    def make_rerun(build, prog, argv, d):
        rerun = plain_make_rerun(later_programs(cc, build, prog), prog, argv, d)
        if every_rerun:
            return rerun
        done = {}

        def shared_rerun(view):
            # A temporary's bytes are its length alone here; every other file is its bytes.
            # A file's bytes keep their hash once it is made, so the key costs little.
            key = tuple(sorted((p, kind, len(b) if cc.PARTIAL_RE.match(p) else (len(b), hash(b)))
                               if kind == 'f' else (p, kind) for p, (kind, b) in view.items()))
            if key not in done:
                done[key] = rerun(view)
            return done[key]
        return shared_rerun
    cc.prepare, cc.check_state, cc.make_rerun = prepare, check_state, make_rerun
    cc.CASES = CASES


def later_programs(cc, build, prog):
    """A folder holding `prog` of `build` as a rerun after a restart finds the disk: a script
    that sets the times of every file below the folder it runs in an hour back, then runs it."""
    folder = os.path.join(cc.ROOT_WORK, 'an-hour-later')
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, prog)
    with open(path, 'w') as f:
        f.write("#!/bin/sh\nfind . -type f -exec touch -d '1 hour ago' {} +\nexec %s \"$@\"\n"
                % shlex.quote(os.path.join(build, prog)))
    os.chmod(path, 0o755)
    return folder


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument('--crashcheck', default=None)
    ap.add_argument('--every-rerun', action='store_true')
    ap.add_argument('-h', '--help', action='store_true')
    mine, rest = ap.parse_known_args()
    if mine.help:
        print(__doc__)
        return 0
    path = mine.crashcheck or (SHARED if os.path.isfile(SHARED) else os.path.join(HERE, 'crashcheck.py'))
    print('The crash check: %s' % path)
    cc = load_crashcheck(path)
    wrap(cc, mine.every_rerun)
    # The leftover cases' work folders apart from the plain check's; a --tag given wins.
    sys.argv = [sys.argv[0], '--tag', 'leftovers'] + rest
    return cc.main()


if __name__ == '__main__':
    sys.exit(main())

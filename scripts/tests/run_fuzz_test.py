#!/usr/bin/env python3
"""scripts/run-fuzz with a stand-in fuzz target that writes what libFuzzer writes: the
input of a crash and a slow unit go to the build tree's artefact folder of the target, the
failure names the crash's input kept there, and nothing is written to the folder run-fuzz
was started from (the checkout, under `make fuzz`)."""
import os
import stat
import subprocess
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run-fuzz")

# Writes its files where libFuzzer would: under -artifact_prefix (the working folder when
# there is none), and a stray file in the working folder, as a target might.
TARGET = textwrap.dedent("""\
    #!/bin/bash
    prefix=
    for a in "$@"; do
      case $a in -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;; esac
    done
    echo stray >stray-file
    case $FAKE_FUZZ in
      crash)
        printf 'boom' >"${prefix}crash-0123abcd"
        echo "==1==ERROR: AddressSanitizer: deadly signal"
        exit 1 ;;
      slow)
        printf 'slow' >"${prefix}slow-unit-4567ef"
        echo "Done 10 runs in 1 second(s)" ;;
    esac
    """)


class RunFuzz(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.TemporaryDirectory()
        self.build = os.path.join(self.top.name, "build")
        self.started_in = os.path.join(self.top.name, "checkout")
        os.makedirs(os.path.join(self.build, "fuzz", "fake_target"))
        os.makedirs(self.started_in)
        with open(os.path.join(self.build, "fuzz-targets.txt"), "w") as f:
            f.write("fake_target\n")
        exe = os.path.join(self.build, "fuzz", "fake_target", "fuzz_fake_target")
        with open(exe, "w") as f:
            f.write(TARGET)
        os.chmod(exe, os.stat(exe).st_mode | stat.S_IXUSR)

    def tearDown(self):
        self.top.cleanup()

    def run_fuzz(self, mode):
        env = dict(os.environ, FAKE_FUZZ=mode)
        # The build folder as `make fuzz` names it: relative to the folder it runs in.
        return subprocess.run([SCRIPT, os.path.relpath(self.build, self.started_in), "10", "1", "1"],
                              cwd=self.started_in, env=env, capture_output=True, text=True)

    def test_files_go_to_the_build_tree(self):
        artefacts = os.path.join(self.build, "fuzz-artifacts", "fake_target")
        cases = [
            # mode, status, file kept, the failure names it
            ("crash", 1, "crash-0123abcd", True),
            ("slow", 0, "slow-unit-4567ef", False),
        ]
        for mode, status, kept, named in cases:
            with self.subTest(mode):
                run = self.run_fuzz(mode)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(os.listdir(self.started_in), [], "written where run-fuzz was started")
                path = os.path.join(artefacts, kept)
                self.assertTrue(os.path.isfile(path), run.stdout)
                self.assertEqual(sorted(f for f in os.listdir(artefacts) if f != "stray-file"), [kept])
                said = "run-fuzz: fake_target: the input that failed is kept: " + path
                if named:
                    self.assertIn(said, run.stdout)
                    self.assertIn("run-fuzz: failed: fake_target", run.stdout)
                else:
                    self.assertNotIn("the input that failed", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

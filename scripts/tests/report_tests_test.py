#!/usr/bin/env python3
"""scripts/report-tests on small ctest logs: every skip named with its reason, every
failure named, a run that ran nothing or was cut short failed, the counts of each tree and the closing
line of counts, and the status."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report-tests")


def test_block(index, total, name, output, result="Test Passed.", command=None):
    """One test's record as ctest writes it to LastTest.log (its command /bin/<name> unless
    given: a list of arguments)."""
    command = " ".join('"%s"' % arg for arg in (command or ["/bin/" + name]))
    return textwrap.dedent("""\
        {i}/{n} Testing: {name}
        {i}/{n} Test: {name}
        Command: {command}
        Directory: /tmp
        "{name}" start time: Dec 16 12:29 UTC
        Output:
        ----------------------------------------------------------
        """).format(i=index, n=total, name=name, command=command) + output + textwrap.dedent("""\
        <end of output>
        Test time =   0.03 sec
        ----------------------------------------------------------
        {result}
        "{name}" end time: Dec 16 12:29 UTC
        ----------------------------------------------------------

        """).format(name=name, result=result)


GTEST_OUTPUT = """\
[==========] Running 3 tests from 1 test suite.
[ RUN      ] Net.Plain
[       OK ] Net.Plain (0 ms)
[ RUN      ] Net.FixedPort
note printed by the case: Skipped is not a mark here
net_test.cpp:12: Skipped
port 80 is held
by another program

[  SKIPPED ] Net.FixedPort (3 ms)
[ RUN      ] Net.Bare
net_test.cpp:40: Skipped

[  SKIPPED ] Net.Bare (0 ms)
[==========] 3 tests from 1 test suite ran. (5 ms total)
[  PASSED  ] 1 test.
[  SKIPPED ] 2 tests, listed below:
[  SKIPPED ] Net.FixedPort
[  SKIPPED ] Net.Bare
"""

# The quiet runner (verbosity 1): a mark a case on one line, no case's name.
UNITTEST_QUIET_OUTPUT = """\
.s.
----------------------------------------------------------------------
Ran 3 tests in 0.010s

OK (skipped=1)
"""
PYTHON_TEST = ["/usr/bin/python3", "/src/scripts/tests/stamp_test.py"]
PYTHON_MODULE = ["/usr/bin/python3", "-m", "unittest", "discover", "-s", "/src/tests"]

UNITTEST_OUTPUT = """\
test_plain (__main__.Server.test_plain) ... ok
test_limit (__main__.Server.test_limit) ... skipped 'needs 1200 descriptors, may have 1024'
test_documented (__main__.Server.test_documented)
What the case does ... skipped 'no reason here'

Ran 3 tests in 0.010s

OK (skipped=2)
"""

RUN_LOG_PASSED = """\
Test project /tmp/tree
    Start 1: net_tests
1/3 Test #1: net_tests ........................   Passed    0.03 sec
2/3 Test #2: road_test ........................   Passed    0.03 sec
3/3 Test #3: needs_tool .......................***Skipped   0.00 sec

100% tests passed, 0 tests failed out of 3

Total Test time (real) =   0.04 sec

The following tests did not run:
\t  3 - needs_tool (Skipped)
"""

RUN_LOG_FAILED = """\
Test project /tmp/other
1/2 Test #1: crashes ..........................***Failed    0.01 sec
2/2 Test #2: fine .............................   Passed    0.01 sec

50% tests passed, 1 tests failed out of 2

Total Test time (real) =   0.02 sec

The following tests FAILED:
\t  1 - crashes (SEGFAULT)
Errors while running CTest
"""


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def tree(self, name, run_log, test_log=None):
        """A build tree with the logs given; LastTest.log as written, one block a test."""
        logs = os.path.join(self.folder.name, name, "Testing", "Temporary")
        os.makedirs(logs)
        if run_log is not None:
            with open(os.path.join(logs, "LastRun.log"), "w") as f:
                f.write(run_log)
        if test_log is not None:
            with open(os.path.join(logs, "LastTest.log"), "w") as f:
                f.write(test_log)
        return os.path.join(self.folder.name, name)

    def report(self, *trees):
        run = subprocess.run([sys.executable, SCRIPT, *trees], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()

    def test_skips_failures_and_the_closing_counts(self):
        passed = self.tree("passed", RUN_LOG_PASSED,
                           test_block(1, 3, "net_tests", GTEST_OUTPUT) +
                           test_block(2, 3, "road_test", UNITTEST_OUTPUT) +
                           test_block(3, 3, "needs_tool", ""))
        failed = self.tree("failed", RUN_LOG_FAILED,
                           test_block(1, 2, "crashes", "[ RUN      ] A.B\n", "Test Failed.") +
                           test_block(2, 2, "fine", "[  SKIPPED ] Not.AfterItsRun (0 ms)\n"))
        cases = [
            ("only passes and skips", [passed], 0, [
                "skipped: needs_tool (not run by ctest: Skipped)",
                "skipped: Net.FixedPort (port 80 is held; by another program) [net_tests]",
                "skipped: Net.Bare (no reason given) [net_tests]",
                "skipped: Server.test_limit (needs 1200 descriptors, may have 1024) [road_test]",
                "skipped: Server.test_documented (no reason here) [road_test]",
                "tree %s: 2 passed, 0 failed, 5 skipped" % passed,
                "2 passed, 0 failed, 5 skipped",
            ]),
            ("a failure in the other tree", [failed, passed], 1, [
                "skipped: Not.AfterItsRun (no reason given) [fine]",
                "skipped: needs_tool (not run by ctest: Skipped)",
                "skipped: Net.FixedPort (port 80 is held; by another program) [net_tests]",
                "skipped: Net.Bare (no reason given) [net_tests]",
                "skipped: Server.test_limit (needs 1200 descriptors, may have 1024) [road_test]",
                "skipped: Server.test_documented (no reason here) [road_test]",
                "failed: crashes (SEGFAULT)",
                "tree %s: 1 passed, 1 failed, 1 skipped" % failed,
                "tree %s: 2 passed, 0 failed, 5 skipped" % passed,
                "3 passed, 1 failed, 6 skipped",
            ]),
        ]
        for what, trees, status, lines in cases:
            with self.subTest(what):
                self.assertEqual(self.report(*trees), (status, lines))

    def test_a_run_without_its_logs_or_summary_fails(self):
        none = self.tree("none", None)
        cut = self.tree("cut", "Test project /tmp/cut\n    Start 1: net_tests\n")
        status, lines = self.report(none, cut)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 5, lines)
        self.assertTrue(lines[0].startswith("failed: %s (no log of its tests' run" % none), lines)
        self.assertTrue(lines[1].startswith("failed: %s (its ctest run gave no summary" % cut), lines)
        self.assertEqual(lines[2:], ["tree %s: 0 passed, 1 failed, 0 skipped" % none,
                                     "tree %s: 0 passed, 1 failed, 0 skipped" % cut,
                                     "0 passed, 2 failed, 0 skipped"])

    def test_a_run_that_ran_nothing_fails(self):
        # A tree from which ctest selected no test: with --no-tests=ignore it says nothing
        # after its head, otherwise that it found none.
        ignored = self.tree("ignored", "[HANDLER_OUTPUT] \nTest project /tmp/ignored\n\n")
        found_none = self.tree("found_none", "Test project /tmp/found_none\nNo tests were found!!!\n")
        passed = self.tree("passed", RUN_LOG_PASSED,
                           test_block(1, 3, "net_tests", GTEST_OUTPUT) +
                           test_block(2, 3, "road_test", UNITTEST_OUTPUT) +
                           test_block(3, 3, "needs_tool", ""))
        for empty in (ignored, found_none):
            with self.subTest(empty):
                status, lines = self.report(empty, passed)
                self.assertEqual(status, 1)
                self.assertIn("failed: %s (ctest selected no test in it: %s)" %
                              (empty, os.path.join(empty, "Testing", "Temporary", "LastRun.log")), lines)
                self.assertEqual(lines[-3:], ["tree %s: 0 passed, 1 failed, 0 skipped" % empty,
                                              "tree %s: 2 passed, 0 failed, 5 skipped" % passed,
                                              "2 passed, 1 failed, 5 skipped"])
        # A selection of tests (--narrowed) may find nothing in one tree, not in all.
        status, lines = self.report("--narrowed", ignored, passed)
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[-3:], ["tree %s: 0 passed, 0 failed, 0 skipped" % ignored,
                                      "tree %s: 2 passed, 0 failed, 5 skipped" % passed,
                                      "2 passed, 0 failed, 5 skipped"])
        self.assertEqual(self.report("--narrowed", ignored, found_none), (1, [
            "failed: %s, %s (ctest selected no test in any of them)" % (ignored, found_none),
            "tree %s: 0 passed, 0 failed, 0 skipped" % ignored,
            "tree %s: 0 passed, 0 failed, 0 skipped" % found_none,
            "0 passed, 1 failed, 0 skipped"]))

        # A program that ran no case, which ctest counts as passed (a filter that matches
        # nothing; a unittest module without cases), fails, named with what it printed;
        # one that ctest failed already is not counted twice.
        filtered = "Note: Google Test filter = Gone.*\n[==========] Running 0 tests from 0 test suites.\n" \
                   "[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n"
        run_log = RUN_LOG_PASSED.replace("3/3 Test #3: needs_tool ......", "3/3 Test #3: crashed ........") \
            .replace("100% tests passed, 0 tests failed out of 3", "67% tests passed, 1 tests failed out of 3") \
            .replace("The following tests did not run:\n\t  3 - needs_tool (Skipped)",
                     "The following tests FAILED:\n\t  3 - crashed (SEGFAULT)")
        nothing = self.tree("nothing", run_log,
                            test_block(1, 3, "net_tests_skewed", filtered) +
                            test_block(2, 3, "road_test", "\nRan 0 tests in 0.000s\n\nOK\n") +
                            test_block(3, 3, "crashed", filtered, "Test Failed."))
        self.assertEqual(self.report(nothing), (1, [
            "failed: crashed (SEGFAULT)",
            "failed: net_tests_skewed (ran no test case: \"[==========] Running 0 tests from 0 test suites.\")",
            "failed: road_test (ran no test case: \"Ran 0 tests in 0.000s\")",
            "tree %s: 0 passed, 3 failed, 0 skipped" % nothing,
            "0 passed, 3 failed, 0 skipped"]))


class CutShort(unittest.TestCase):
    """A program that ends part-way through its cases, with status 0 (exit(0) in its second
    case), passes ctest: the report fails it, named with what shows it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    # Only the first test's output differs from case to case; ctest passed all three.
    RUN_LOG = RUN_LOG_PASSED.replace("3/3 Test #3: needs_tool .......................***Skipped   0.00 sec",
                                     "3/3 Test #3: fine .............................   Passed    0.01 sec") \
        .replace("\nThe following tests did not run:\n\t  3 - needs_tool (Skipped)\n", "")

    def report(self, first_output, unfinished=(), command=None):
        """The status, the failed lines and the closing line of the report on a tree whose
        first test (run by command, if given) printed first_output, with the premature-exit
        files of the tests named in unfinished left."""
        tree = os.path.join(self.folder.name, "tree")
        logs = os.path.join(tree, "Testing", "Temporary")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(logs)
        with open(os.path.join(logs, "LastRun.log"), "w") as f:
            f.write(self.RUN_LOG)
        with open(os.path.join(logs, "LastTest.log"), "w") as f:
            f.write(test_block(1, 3, "net_tests", first_output, command=command) +
                    test_block(2, 3, "road_test", UNITTEST_OUTPUT) +
                    test_block(3, 3, "fine", GTEST_OUTPUT))
        for test in unfinished:
            with open(os.path.join(logs, test + ".unfinished"), "w") as f:
                f.write("0")
        run = subprocess.run([sys.executable, SCRIPT, tree], capture_output=True, text=True)
        lines = run.stdout.splitlines()
        return run.returncode, [l for l in lines if l.startswith("failed: ")], lines[-1:]

    def test_a_program_cut_short_fails(self):
        begun = "[==========] Running 3 tests from 1 test suite."
        gtest_cut = GTEST_OUTPUT[:GTEST_OUTPUT.index("[ RUN      ] Net.FixedPort")] + "[ RUN      ] Net.FixedPort\n"
        unittest_cut = UNITTEST_OUTPUT[:UNITTEST_OUTPUT.index("test_documented")]
        left = os.path.join(self.folder.name, "tree", "Testing", "Temporary", "net_tests.unfinished")
        cases = [
            ("GoogleTest without its closing line", gtest_cut, (),
             "GoogleTest's run \"%s\" has no closing line" % begun),
            # A case run again in a child of its program: the second run begun, not closed.
            ("the second of two runs cut short", GTEST_OUTPUT + gtest_cut, (),
             "GoogleTest's run \"%s\" has no closing line" % begun),
            ("unittest without its closing line", unittest_cut, (),
             "its unittest cases have no closing \"Ran N tests\""),
            # The quiet runner names no case: the program's command tells unittest's run.
            ("quiet unittest without its closing line", ".s", (),
             "its unittest cases have no closing \"Ran N tests\"", PYTHON_TEST),
            ("unittest cut before its first case ended", "", (),
             "its unittest cases have no closing \"Ran N tests\"", PYTHON_TEST),
            ("unittest's own runner, cut", ".", (),
             "its unittest cases have no closing \"Ran N tests\"", PYTHON_MODULE),
            ("the premature-exit file left", GTEST_OUTPUT, ("net_tests",), "it left %s" % left),
        ]
        for what, output, unfinished, reason, *command in cases:
            with self.subTest(what):
                status, failed, closing = self.report(output, unfinished, *command)
                self.assertEqual((status, failed), (1, ["failed: net_tests (did not finish its cases: %s)" % reason]))
                self.assertRegex(closing[0], r"^2 passed, 1 failed, \d+ skipped$")

    def test_whole_runs_pass(self):
        # Two whole runs in one test, and the premature-exit file of a test that did not
        # run this time (it is no test of the log).
        for output in (GTEST_OUTPUT, GTEST_OUTPUT + GTEST_OUTPUT):
            status, failed, closing = self.report(output, ("gone",))
            self.assertEqual((status, failed), (0, []))
            self.assertRegex(closing[0], r"^3 passed, 0 failed, \d+ skipped$")
        # Whole unittest runs, quiet and verbose.
        for output in (UNITTEST_QUIET_OUTPUT, UNITTEST_OUTPUT):
            status, failed, closing = self.report(output, command=PYTHON_TEST)
            self.assertEqual((status, failed), (0, []), output)
            self.assertRegex(closing[0], r"^3 passed, 0 failed, \d+ skipped$")


if __name__ == "__main__":
    unittest.main(verbosity=2)

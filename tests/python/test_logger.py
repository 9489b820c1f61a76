"""The logger module collects what Python prints."""
import io
import os
import sys
import unittest

import _quorvel as q


class Logger(unittest.TestCase):
    def test_print_goes_to_the_captured_output_not_the_console(self):
        console = sys.stdout, sys.stderr
        read_end, write_end = os.pipe()
        saved_fd = os.dup(1)
        os.dup2(write_end, 1)  # anything reaching the real console lands here
        try:
            q.ClearCapturedOutput()
            logger = q.PyInit_logger()
            self.assertEqual(logger.__name__, "logger")
            self.assertEqual(logger.__doc__, "doc for logger")
            self.assertIs(sys.stdout, logger)
            self.assertIs(sys.stderr, logger)
            print("hello from a script")
            print("to the error stream", file=sys.stderr)
            self.assertIsNone(logger.flush())
            with self.assertRaises(TypeError):
                logger.write(42)
        finally:
            sys.stdout, sys.stderr = console
            os.dup2(saved_fd, 1)
            os.close(saved_fd)
            os.close(write_end)
        with io.open(read_end, "rb") as leaked:
            self.assertEqual(leaked.read(), b"")
        self.assertEqual(q.GetCapturedOutput(), "hello from a script\nto the error stream\n")


if __name__ == "__main__":
    unittest.main()

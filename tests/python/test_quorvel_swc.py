"""The SWC text reader and writer through _quorvel: a host reads a file
into a graph and writes it back without a project, and reads the errors."""
import os
import tempfile
import unittest

import _quorvel as q


class SWCText(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_a_file_read_and_written_back_keeps_its_records(self):
        with open(self.path("in.swc"), "w") as f:
            f.write("# CREATURE rat\n1 1 0.5 1 2 3 -1\n2 3 1.5 2 3 0.5 1\n0x3 2 -1e-05 0 0 1 2\n")
        parser = q.Parser()
        graph = q.Graph()
        self.assertTrue(parser.ReadSWCFromFile(self.path("in.swc"), graph))
        generator = q.Generator()
        self.assertTrue(generator.WriteToFile(self.path("out.swc"), graph))
        with open(self.path("out.swc")) as f:
            self.assertEqual(f.read(), "# CREATURE rat\n 1 1 0.5 1 2 3 -1\n 2 3 1.5 2 3 0.5 1\n 3 2 -1e-05 0 0 1 2\n")
        self.assertEqual(parser.GetErrorMessage(), "")

    def test_errors_are_collected(self):
        parser = q.Parser()
        graph = q.Graph()
        missing = self.path("missing.swc")
        self.assertFalse(parser.ReadSWCFromFile(missing, graph))
        self.assertFalse(parser.ReadSWC("1 x 0 0 0 1 -1\n", graph))
        self.assertEqual(parser.GetErrorMessage(),
                         "Error: Can not open file: " + missing + "\n"
                         "Error at line: 1, wrong coordinates. You need to specify type as an integer value.\n"
                         "Error at line: 1, unexpected symbol:x\n")


if __name__ == "__main__":
    unittest.main()

"""The projects, narration, supplemental and Python script libraries through
_quorvel: a script makes libraries of its own, which work on the machine's
files, and registers callback objects."""
import json
import os
import tempfile
import unittest

import _quorvel as q


class HomeFolder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # Every location of the engine lives under this folder while the
        # test runs; the environment is read at each call.
        self.old_home = os.environ.get("LUMIVOX_HOME_ROOT")
        os.environ["LUMIVOX_HOME_ROOT"] = self.folder.name
        self.addCleanup(self.restore_home)

    def restore_home(self):
        if self.old_home is None:
            del os.environ["LUMIVOX_HOME_ROOT"]
        else:
            os.environ["LUMIVOX_HOME_ROOT"] = self.old_home


class ProjectsLibrary(HomeFolder):
    def test_entries_put_by_one_library_are_read_by_another(self):
        library = q.VolumeLibrary()
        library.ReloadLibrary()
        entry = q.LibraryEntry()
        entry.name = "Brain"
        entry.path = "/data/Brain.vxg"
        entry.grade = 2
        entry.mandatory = False
        library.PutEntry(entry, "hash")
        self.assertEqual(library.GetFilePath(),
                         os.path.join(self.folder.name, "var", "lib", "Lumivox", "LumivoxProjectsLibrary.json"))
        with open(library.GetFilePath()) as f:
            self.assertEqual(json.load(f)["Projects"]["Brain"]["grade"], 2)

        other = q.VolumeLibrary()
        other.ReloadLibrary()
        entries = other.GetLibraryEntries()
        self.assertIsInstance(entries, q.VolumeLibraryList)
        self.assertEqual([e.name for e in entries], ["Brain"])
        self.assertEqual(other.GetProjectByHash("hash").path, "/data/Brain.vxg")
        self.assertEqual(other.GetEntry("nobody").name, "")
        self.assertTrue(other.GetEntry("nobody").local)
        self.assertEqual(q.LibraryEntry.GetTypeString(1), "sparse")

    def test_a_callback_object_hears_of_remote_projects(self):
        class Heard(q.CSharpCallback):
            def __init__(self):
                super().__init__()
                self.names = []

            def PerformVoidCallbackStringArg(self, text):
                self.names.append(text)

        heard = Heard()
        library = q.VolumeLibrary()
        library.SetRemoteProjectOpenedCallback(heard)
        library.TriggerRemoteProjectOpenedCallback("remote")
        library.SetRemoteProjectOpenedCallback(None)
        library.TriggerRemoteProjectOpenedCallback("after")
        self.assertEqual(heard.names, ["remote"])


class NarrationLibrary(HomeFolder):
    def test_a_narration_written_by_a_script_is_listed_by_its_text_path(self):
        library = q.NarrationLibrary()
        library.ReloadLibrary()
        index = os.path.join(self.folder.name, "var", "lib", "Lumivox", "narrationLibrary.json")
        with open(index) as f:
            self.assertIsNone(json.load(f))

        record = q.NarrationFile()
        record.header.formatVersion = 1
        record.projectNames = q.StringVector(["Brain"])
        self.assertTrue(library.UpdateNarrationFile(record, "Talk"))
        self.assertFalse(library.UpdateNarrationFile(record, "../Talk"))
        other = q.NarrationLibrary()
        other.ReloadLibrary()
        self.assertEqual(list(other.GetFiles()), ["narration/Talk.vxn"])
        self.assertEqual(list(other.GetFileNames()), ["Talk"])
        self.assertTrue(other.HasCollision("Talk"))
        self.assertEqual(other.GetPathFromFilename("Talk.vxn"), "narration/Talk.vxn")
        self.assertTrue(other.CreateFolder(os.path.join(self.folder.name, "var", "lib", "Lumivox", "narration", "Trips")))
        self.assertEqual(list(other.GetFolders()), ["narration/Trips"])
        self.assertEqual(other.GetIndexByPath("narration/Trips"), 1)
        self.assertFalse(other.GetThumbnailImage("narration/Talk.vxn").Valid())

    def test_a_narrations_recording_is_written_and_read_through_its_handle(self):
        record = q.NarrationFile()
        record.header.formatVersion = 1
        recording = record.narration.recording
        self.assertTrue(recording.WriteDouble(0.5) and recording.WriteUInt(9) and recording.WriteString("records!!"))
        self.assertTrue(q.NarrationLibrary().UpdateNarrationFile(record, "Talk"))

        path = os.path.join(self.folder.name, "var", "lib", "Lumivox", "narration", "Talk.vxn")
        stored = q.FileHandle.OpenFile(path, q.IFile.FILE_READ)
        self.assertEqual(stored.GetPath(), path)
        read = q.NarrationFile()
        self.assertTrue(q.NarrationFile.Read(stored, read))
        recording = read.narration.recording
        recording.Seek(0)
        self.assertEqual(recording.GetSize(), 8 + 4 + 9)
        self.assertEqual(recording.ReadDouble(), [True, 0.5])
        self.assertEqual(recording.ReadUInt(), [True, 9])
        self.assertEqual("".join(recording.ReadBytes(100)), "records!!")
        self.assertEqual(recording.ReadUInt()[0], False)
        with self.assertRaises(RuntimeError) as raised:
            q.FileHandle.OpenFile(os.path.join(self.folder.name, "absent", "Talk.vxn"), q.IFile.FILE_READ)
        self.assertIn("cannot open", str(raised.exception))

    def test_a_callback_object_hears_of_narrations_deleted_in_vr(self):
        class Heard(q.CSharpCallback):
            def __init__(self):
                super().__init__()
                self.calls = 0

            def PerformVoidCallback(self):
                self.calls += 1

        heard = Heard()
        library = q.NarrationLibrary()
        library.SetNarrationVRDeleteCallback(heard)
        library.NarrationDeletedFromVR()
        library.SetNarrationVRDeleteCallback(None)
        library.NarrationDeletedFromVR()
        self.assertEqual(heard.calls, 1)


class PresentationLibrary(HomeFolder):
    def test_a_presentation_made_by_a_script_is_listed_and_read_back(self):
        library = q.PresentationLibrary()
        library.ReloadLibrary()
        self.assertEqual(list(library.GetFiles()), [])
        project = q.NarrationProject()
        project.name, project.hash, project.url = "Brain", "h1", "https://a"
        narration = q.PresentationNarration()
        narration.narrationName = "intro"
        narration.narrationDurationSeconds = 30
        self.assertTrue(narration.narrationRecording.WriteString("records"))
        self.assertTrue(library.CreatePresentationFile(
            "Talk", "Ann", "about", 1200, q.PresentationProjectList([project]), q.PresentationFileList(),
            q.PresentationNarrationList([narration])))
        self.assertFalse(library.CreatePresentationFile(
            "../Talk", "", "", 0, q.PresentationProjectList(), q.PresentationFileList(),
            q.PresentationNarrationList()))

        other = q.PresentationLibrary()
        other.ReloadLibrary()
        self.assertEqual(list(other.GetFiles()), ["presentation/Talk.vxp"])
        self.assertTrue(other.HasFile("Talk.vxp"))
        read = other.GetPresentationFile("Talk")
        self.assertEqual(read.header.formatVersion, 2)
        self.assertEqual(read.header.minBuildNumber, 1200)
        self.assertTrue(read.header.creationDateString.endswith("Z"))
        self.assertEqual([(p.name, p.hash, p.url) for p in read.projects], [("Brain", "h1", "https://a")])
        self.assertEqual([(n.narrationName, n.narrationDurationSeconds) for n in read.narrations], [("intro", 30)])
        self.assertFalse(read.narrations[0].GetRaster().Valid())
        self.assertEqual(q.PresentationLibrary.GetFileFormat("photo.Jpg"), 1)
        self.assertFalse(other.RemoveFile("narration"))
        self.assertTrue(other.RemoveFile("presentation/Talk.vxp"))
        self.assertEqual(list(other.GetFiles()), [])


class Cards(HomeFolder):
    def test_a_script_keeps_cards_and_exchanges_them_as_json(self):
        card = q.CardRecord()
        card.FromJson(json.dumps({"title": "Entrance", "name": "Brain", "frame": 3,
                                  "pose": {"position": {"X": 1, "Y": 2, "Z": 3}}}))
        self.assertEqual(card.m_title, "Entrance")
        self.assertTrue(card.m_hasPose)
        self.assertEqual(card.m_user_position.y, 2.0)
        self.assertFalse(card.PoseFromJson("[1, 2]"))
        self.assertEqual(json.loads(card.ToJson())["frame"], 3)

        cards = q.CardManager()
        self.assertTrue(cards.IsStoreOpen())
        self.assertTrue(cards.SaveCardToDB("Brain", "b1", card))
        self.assertTrue(cards.SaveCardToDB("Brain 2", "a1", q.CardManager.MakeProjectCard("Brain 2")))
        stored = cards.GetProjectCards("Brain")
        self.assertIsInstance(stored, q.ProjectCards)
        self.assertEqual(list(stored.keys()), ["b1"])
        self.assertEqual(stored["b1"].m_title, "Entrance")
        self.assertEqual(cards.GetCard("Brain", "b1").m_currentFrame, 3)
        self.assertTrue(cards.DeleteCard("Brain", "b1"))
        self.assertEqual(len(cards.GetProjectCards("Brain")), 0)
        restoring = cards.GetIsRestoringSharedCard()
        self.assertFalse(restoring[0])

        path = os.path.join(self.folder.name, "view.vxc")
        self.assertTrue(q.CardManager.SaveCardToFile(card, path))
        self.assertEqual(q.CardManager.GetSupplementalCard(path).m_projectName, "Brain")


class PythonScripts(HomeFolder):
    def test_a_script_keeps_the_order_another_instance_reads(self):
        library = q.PythonScriptLibrary()
        library.ReloadLibrary()
        self.assertFalse(library.GetIsDirty())
        self.assertTrue(library.AddScript("b", "pythonScripts/b"))
        self.assertTrue(library.AddScript("a", "pythonScripts/a"))
        self.assertFalse(library.AddScript("../a", "pythonScripts/a"))
        library.DecreasePosition("a")
        self.assertEqual(list(library.GetScriptNames()), ["a", "b"])
        self.assertTrue(library.GetIsDirty())
        library.SetIsDirty(False)

        other = q.PythonScriptLibrary()
        other.ReloadLibrary()
        self.assertEqual(list(other.GetScriptNames()), ["a", "b"])
        other.RemoveScript("a")
        self.assertFalse(other.HasScript("a"))
        self.assertTrue(other.HasScript("b"))


class SlideShows(HomeFolder):
    def test_a_folder_exported_by_one_library_is_imported_by_another(self):
        slides = os.path.join(self.folder.name, "var", "lib", "Lumivox", "supplemental", "Slides")
        os.makedirs(slides)
        with open(os.path.join(slides, "a.vxc"), "wb") as f:
            f.write(b"card")
        library = q.SupplementalLibrary()
        library.ReloadLibrary()
        target = os.path.join(self.folder.name, "Trip")
        library.ExportSlideShow("supplemental/Slides", target)
        self.assertTrue(os.path.isfile(target + ".vxSlides"))

        other = q.SupplementalLibrary()
        other.ReloadLibrary()
        self.assertEqual(list(other.ImportSlideShow(target + ".vxSlides")),
                         ["supplemental/Trip", "supplemental/Trip/a.vxc"])
        self.assertEqual(list(other.ImportSlideShow(os.path.join(self.folder.name, "missing.vxSlides"))), [])


if __name__ == "__main__":
    unittest.main()

"""The session state, the online services, the remote volumes, the avatars
and the studio camera on libLumivox.so's flat host interface, called through
ctypes as a front end calls them (a project's remote slice needs a project,
so the flat interface test, which opens one in a window, drives it). Every
web service is a fake on 127.0.0.1 that this test starts; the settings and
user folders live in a folder of this test."""
import base64
import ctypes
import json
import os
import re
import struct
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_flat_interface import P, SIGNATURES, Host, text

U = ctypes.c_uint
BOOL = ctypes.c_uint
S = ctypes.c_char_p
FILE_READ = 0

# The further flat functions this test calls: name -> (result, arguments).
SERVICE_SIGNATURES = {
    "ConfigManager_SetStringVariable": (None, [S, S]),
    "ConfigManager_GetIntVariable": (ctypes.c_int, [S]),
    "ConfigManager_GetStringVariable": (ctypes.c_int, [S, P, ctypes.c_int]),
    "CSharp_new_vxApplication": (P, []),
    "CSharp_vxApplication_Init": (ctypes.c_int, [P]),
    "CSharp_vxApplication_Free": (None, [P]),
    "CSharp_delete_vxApplication": (None, [P]),
    "CSharp_new_Core__SWIG_1": (P, [P, BOOL]),
    "CSharp_delete_Core": (None, [P]),
    "CSharp_Core_GetWorldState__SWIG_0": (P, [P]),
    "CSharp_Core_GetServerSecretaryRelay": (P, [P]),
    "CSharp_Core_GetSpecivaultRelay": (P, [P]),
    "CSharp_Core_GetPresentationsDataSupplier": (P, [P]),
    "CSharp_Core_GetViewDataSupplier": (P, [P]),
    "CSharp_Core_GetAvatars": (P, [P]),
    "CSharp_Core_GetDroneCamera": (P, [P]),
    "CSharp_FileHandle_OpenFile": (P, [S, ctypes.c_int]),
    "CSharp_delete_FileHandle": (None, [P]),
    "CSharp_StringVector_size": (U, [P]),
    "CSharp_StringVector_getitem": (P, [P, ctypes.c_int]),
    "CSharp_delete_StringVector": (None, [P]),
    "CSharp_new_BoolPair__SWIG_1": (P, [BOOL, BOOL]),
    "CSharp_delete_BoolPair": (None, [P]),
    # The session state.
    "CSharp_new_WorldState__SWIG_0": (P, []),
    "CSharp_delete_WorldState": (None, [P]),
    "CSharp_WorldState_Reset": (None, [P]),
    "CSharp_WorldState_HasBlocks": (BOOL, [P]),
    "CSharp_WorldState_IsChanged": (BOOL, [P]),
    "CSharp_WorldState_SetChanged": (None, [P, BOOL]),
    "CSharp_WorldState_GlobalBlock__SWIG_0": (P, [P]),
    "CSharp_WorldState_AudioBlock__SWIG_0": (P, [P]),
    "CSharp_new_StateProcessorRegister": (P, []),
    "CSharp_delete_StateProcessorRegister": (None, [P]),
    "CSharp_StateProcessorRegister_GetProcessorHash": (P, []),
    "CSharp_StateProcessorRegister_ProcessState": (BOOL, [P, P, BOOL]),
    "CSharp_StateProcessorRegister_Find": (P, [U]),
    "CSharp_IStateProcessor_IsGlobalState": (BOOL, [P]),
    "CSharp_IStateProcessor_UpdateState": (BOOL, [P, P, P]),
    # The room service.
    "CSharp_ServerSecretaryRelay_GetKey": (P, [P]),
    "CSharp_ServerSecretaryRelay_FindPrivateRoom": (P, [S]),
    "CSharp_ServerSecretaryRelay_GetLocalProcessorHash": (P, []),
    "CSharp_ServerInfo_name_get": (P, [P]),
    "CSharp_ServerInfo_address_get": (U, [P]),
    "CSharp_delete_ServerInfo": (None, [P]),
    # The upload, the reports and the catalogues.
    "CSharp_new_SpecivaultRelay": (P, []),
    "CSharp_delete_SpecivaultRelay": (None, [P]),
    "CSharp_SpecivaultRelay_HandleUpload": (P, [P, S, S, S, BOOL, BOOL, S, S]),
    "CSharp_SpecivaultRelay_WasEveryFileStored": (BOOL, [P]),
    "CSharp_new_UsageReporter": (P, [S]),
    "CSharp_delete_UsageReporter": (None, [P]),
    "CSharp_UsageReporter_LogEvent": (None, [P, S]),
    "CSharp_UsageReporter_GetSession": (P, [P]),
    "CSharp_Session_buildNumber_get": (ctypes.c_int, [P]),
    "CSharp_Session_events_get": (P, [P]),
    "CSharp_UsageEventCounts_getitem": (ctypes.c_int, [P, S]),
    "CSharp_UsageEventCounts_size": (U, [P]),
    "CSharp_delete_Session": (None, [P]),
    "CSharp_new_VersionChecker": (P, [S]),
    "CSharp_delete_VersionChecker": (None, [P]),
    "CSharp_VersionChecker_IsUpdateAvailable": (ctypes.c_int, [P]),
    "CSharp_VersionChecker_GetUpdateInstallerName": (P, [P]),
    "CSharp_PresentationsDataSupplier_GetPresentation": (P, [P, U]),
    "CSharp_PresentationEntry_title_get": (P, [P]),
    "CSharp_PresentationEntry_author_get": (P, [P]),
    "CSharp_PresentationEntry_dataURL_get": (P, [P]),
    "CSharp_PresentationEntry_published_get": (BOOL, [P]),
    "CSharp_delete_PresentationEntry": (None, [P]),
    "CSharp_ViewDataSupplier_DownloadProject": (BOOL, [P, S, S]),
    "CSharp_ViewDataSupplier_SWIGUpcast": (P, [P]),
    "CSharp_CatalogueDataSupplier_GetDownloadPercentage": (ctypes.c_int, [P]),
    # The remote volumes.
    "CSharp_new_BossDBReader__SWIG_0": (P, []),
    "CSharp_delete_BossDBReader": (None, [P]),
    "CSharp_BossDBReader_GetCollections": (P, [P]),
    # The avatars and the studio camera.
    "CSharp_AvatarManager_DownloadAvatar__SWIG_0": (BOOL, [P, S, ctypes.c_ubyte, ctypes.c_int, BOOL]),
    "CSharp_AvatarManager_HasUserAvatar": (BOOL, [P, ctypes.c_int]),
    "CSharp_DroneCamera_GetAreMenusDirty": (P, [P]),
    "CSharp_DroneCamera_SetAreMenusDirty": (None, [P, P]),
    "CSharp_BoolPair_first_get": (BOOL, [P]),
    "CSharp_BoolPair_second_get": (BOOL, [P]),
}
SIGNATURES.update(SERVICE_SIGNATURES)

# Type ids and offsets of the global block that the records below write.
USER_COLORS, SHADER_VARIANT, UNKNOWN_TYPE = 218, 206, 999
USER_COLORS_AT, SHADER_VARIANT_AT, GLOBAL_BLOCK_BYTES = 6684, 6440, 7976
BOSSDB_TOKEN = "host-test-token"


def library_path():
    """The engine the tests load: LUMIVOX_LIBRARY, else the build folder's."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("LUMIVOX_LIBRARY") or os.path.join(here, "..", "..", "build", "src", "libLumivox.so")


class FakeServices:
    """Every web service the host's objects talk to, on one port of
    127.0.0.1: the room service, the upload service and its storage, the
    usage and version service, the catalogue, BossDB and plain files."""

    def __init__(self):
        self.requests = []
        self.stored = {}
        self.files = {}
        services = self

        class Handler(BaseHTTPRequestHandler):
            # Answers an upload's "Expect: 100-continue" at once.
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def answer(self, status, body, kind="application/json"):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                services.requests.append((self.command, self.path, dict(self.headers), body))
                self.answer(*services.reply(self.command, self.path, dict(self.headers), body))

            do_GET = do_POST = do_PUT = do_DELETE = serve

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def reply(self, method, path, headers, body):
        if path.startswith("/room/serverApp/findPrivateInstance/"):
            code = path.split("/")[4]
            return 200, {"public_ip": "10.1.2.3", "instance_id": "Room " + code, "region": "eu",
                         "usercount": 2, "proc_hash": "h"}
        if path.startswith("/upload/getUrlUpload/"):
            name = path.split("/")[4]
            return 200, {"url": "%s/storage/%s?signature=1" % (self.base, name)}
        if method == "PUT" and path.startswith("/storage/"):
            self.stored[path.split("?")[0]] = body
            return 200, b""
        if path == "/usage/serverApp/latestVersion/?version=1200":
            return 200, {"version": "1300"}
        if path == "/usage/serverApp/getInstallerName/":
            return 200, {"fileName": "Setup-1300.exe"}
        if path == "/catalogue/presentation/7":
            return 200, {"id": 7, "is_active": True, "title": "Mouse cortex", "author": "Ada",
                         "hyperlink": self.base + "/files/cortex.vxp", "dataSize": "1.5"}
        if path == "/bossdb/v1/collection/":
            if headers.get("Authorization") != "Token " + BOSSDB_TOKEN:
                return 403, {"message": "not authorised"}
            return 200, {"collections": ["kasthuri", "witvliet"]}
        if path.startswith("/files/") and path in self.files:
            return 200, self.files[path], "application/octet-stream"
        return 404, {"message": "no such thing"}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class HostServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Everything the engine keeps for a user goes into this folder.
        cls.home = tempfile.TemporaryDirectory()
        os.environ["LUMIVOX_HOME_ROOT"] = cls.home.name
        os.environ.setdefault("ALSOFT_DRIVERS", "null")
        cls.services = FakeServices()
        cls.host = Host(library_path())
        host = cls.host
        for setting, path in [(b"roomServiceAddress", "/room"), (b"uploadServiceAddress", "/upload"),
                              (b"shareFrontEndAddress", "/share"), (b"usageServiceAddress", "/usage"),
                              (b"catalogueServiceAddress", "/catalogue"), (b"bossDbApiAddress", "/bossdb/v1")]:
            host.ConfigManager_SetStringVariable(setting, (cls.services.base + path).encode())
        host.ConfigManager_SetStringVariable(b"bossDbToken", BOSSDB_TOKEN.encode())
        # The application starts the web requests' workers; without a window
        # it makes a reduced core, so the host's objects come from a full one.
        cls.app = host.CSharp_new_vxApplication()
        assert host.CSharp_vxApplication_Init(cls.app) == 0
        dpi = host.CSharp_new_ivec2(96, 96)
        cls.core = host.CSharp_new_Core__SWIG_1(dpi, 1)
        host.CSharp_delete_ivec2(dpi)

    @classmethod
    def tearDownClass(cls):
        cls.host.CSharp_delete_Core(cls.core)
        cls.host.CSharp_vxApplication_Free(cls.app)
        cls.host.CSharp_delete_vxApplication(cls.app)
        cls.services.close()
        cls.home.cleanup()

    def setUp(self):
        self.host.exceptions.clear()
        self.services.requests.clear()

    def tearDown(self):
        self.assertEqual(self.host.exceptions, [])

    def strings(self, vector):
        try:
            return [text(self.host.CSharp_StringVector_getitem(vector, i))
                    for i in range(self.host.CSharp_StringVector_size(vector))]
        finally:
            self.host.CSharp_delete_StringVector(vector)

    def record_file(self, *records):
        """A stream the host opened on a file of update records."""
        path = os.path.join(self.home.name, "records.bin")
        with open(path, "wb") as out:
            out.write(b"".join(records))
        stream = self.host.CSharp_FileHandle_OpenFile(path.encode(), FILE_READ)
        self.assertIsNotNone(stream)
        self.addCleanup(self.host.CSharp_delete_FileHandle, stream)
        return stream

    def test_the_getters_hand_out_typed_proxies(self):
        # The C# proxies SWIG wrote beside the wrapper: each getter returns
        # the class's own proxy, not an opaque SWIGTYPE_p_ pointer.
        folder = os.path.join(os.path.dirname(os.path.realpath(library_path())), "hostinterface", "csharp")
        expected = {
            "Core": {"GetServerSecretaryRelay": "ServerSecretaryRelay", "GetSpecivaultRelay": "SpecivaultRelay",
                     "GetPresentationsDataSupplier": "PresentationsDataSupplier",
                     "GetViewDataSupplier": "ViewDataSupplier", "GetAvatars": "AvatarManager",
                     "GetDroneCamera": "DroneCamera", "GetWorldState": "WorldState"},
            "vxApplication": {"GetUsageReporter": "UsageReporter", "GetVersionChecker": "VersionChecker"},
            "BaseProject": {"GetDVIDGrabber": "IDVIDGrabber"},
            "MultiplayerClient": {"GetWorldState": "WorldState"},
            "StateProcessorRegister": {"Find": "IStateProcessor"},
        }
        for owner, getters in expected.items():
            with open(os.path.join(folder, owner + ".cs")) as proxy:
                source = proxy.read()
            for getter, proxy_class in getters.items():
                found = re.findall(r"public (?:static |virtual |override )*(\w+) %s\(" % getter, source)
                self.assertEqual(set(found), {proxy_class}, "%s.%s" % (owner, getter))

    def test_update_records_reach_a_world_state_through_the_register(self):
        host = self.host
        state = host.CSharp_new_WorldState__SWIG_0()
        self.addCleanup(host.CSharp_delete_WorldState, state)
        self.assertFalse(host.CSharp_WorldState_HasBlocks(state))
        host.CSharp_WorldState_Reset(state)
        self.assertTrue(host.CSharp_WorldState_HasBlocks(state))
        block = host.CSharp_WorldState_GlobalBlock__SWIG_0(state)
        self.assertIsNotNone(block)

        def global_int(offset):
            return struct.unpack_from("<i", ctypes.string_at(block, GLOBAL_BLOCK_BYTES), offset)[0]

        # A user record: user 4's colour.
        stream = self.record_file(struct.pack("<IIi", USER_COLORS, 4, 0x445566))
        self.assertTrue(host.CSharp_StateProcessorRegister_ProcessState(state, stream, 0))
        self.assertEqual(global_int(USER_COLORS_AT + 4 * 4), 0x445566)
        self.assertTrue(host.CSharp_WorldState_IsChanged(state))

        # A global record diverted goes to the register's sink: the state
        # and its changed flag stay as they were. Not diverted, it lands.
        before = global_int(SHADER_VARIANT_AT)
        host.CSharp_WorldState_SetChanged(state, 0)
        for divert, expected in [(1, before), (0, 3)]:
            stream = self.record_file(struct.pack("<Ii", SHADER_VARIANT, 3))
            self.assertTrue(host.CSharp_StateProcessorRegister_ProcessState(state, stream, divert))
            self.assertEqual(global_int(SHADER_VARIANT_AT), expected)
            self.assertEqual(bool(host.CSharp_WorldState_IsChanged(state)), not divert)

        # An unknown type is refused and changes nothing.
        snapshot = ctypes.string_at(block, GLOBAL_BLOCK_BYTES)
        stream = self.record_file(struct.pack("<Ii", UNKNOWN_TYPE, 1))
        self.assertFalse(host.CSharp_StateProcessorRegister_ProcessState(state, stream, 0))
        self.assertEqual(ctypes.string_at(block, GLOBAL_BLOCK_BYTES), snapshot)

        # A processor found by its id applies its payload itself (the
        # stream positioned after the id) and tells its scope.
        self.assertIsNone(host.CSharp_StateProcessorRegister_Find(UNKNOWN_TYPE))
        colours = host.CSharp_StateProcessorRegister_Find(USER_COLORS)
        self.assertFalse(host.CSharp_IStateProcessor_IsGlobalState(colours))
        self.assertTrue(host.CSharp_IStateProcessor_IsGlobalState(host.CSharp_StateProcessorRegister_Find(
            SHADER_VARIANT)))
        stream = self.record_file(struct.pack("<Ii", 31, 0x10203))
        self.assertTrue(host.CSharp_IStateProcessor_UpdateState(colours, state, stream))
        self.assertEqual(global_int(USER_COLORS_AT + 4 * 31), 0x10203)

    def test_the_processor_hash_is_one_for_every_caller(self):
        host = self.host
        digest = text(host.CSharp_StateProcessorRegister_GetProcessorHash())
        self.assertRegex(digest, "^[0-9a-f]{64}$")
        self.assertEqual(text(host.CSharp_ServerSecretaryRelay_GetLocalProcessorHash()), digest)
        # A host may build the register again: the same vocabulary, the same hash.
        register = host.CSharp_new_StateProcessorRegister()
        host.CSharp_delete_StateProcessorRegister(register)
        self.assertEqual(text(host.CSharp_StateProcessorRegister_GetProcessorHash()), digest)

    def test_the_cores_world_state_has_its_blocks(self):
        host = self.host
        state = host.CSharp_Core_GetWorldState__SWIG_0(self.core)
        self.assertTrue(host.CSharp_WorldState_HasBlocks(state))
        self.assertIsNotNone(host.CSharp_WorldState_AudioBlock__SWIG_0(state))

    def test_the_room_relay_finds_a_private_room(self):
        host = self.host
        relay = host.CSharp_Core_GetServerSecretaryRelay(self.core)
        self.assertEqual(text(host.CSharp_ServerSecretaryRelay_GetKey(relay)), "-1")
        room = host.CSharp_ServerSecretaryRelay_FindPrivateRoom(b"k3x9q2")
        self.addCleanup(host.CSharp_delete_ServerInfo, room)
        self.assertEqual((text(host.CSharp_ServerInfo_name_get(room)), host.CSharp_ServerInfo_address_get(room)),
                         ("Room k3x9q2", 0x0A010203))
        self.assertEqual([(method, path) for method, path, _, _ in self.services.requests],
                         [("POST", "/room/serverApp/findPrivateInstance/k3x9q2/")])

    def test_an_upload_puts_the_file_and_returns_the_sharing_form(self):
        host = self.host
        talk = os.path.join(self.home.name, "talk.vxp")
        with open(talk, "wb") as out:
            out.write(bytes(range(256)) * 40)
        relay = host.CSharp_new_SpecivaultRelay()
        self.addCleanup(host.CSharp_delete_SpecivaultRelay, relay)
        form = text(host.CSharp_SpecivaultRelay_HandleUpload(relay, b"presentations", b"Talk", b"", 0, 0,
                                                              talk.encode(), b"For the lab"))
        self.assertTrue(host.CSharp_SpecivaultRelay_WasEveryFileStored(relay))
        self.assertEqual(self.services.stored, {"/storage/talk.vxp": bytes(range(256)) * 40})
        encode = lambda value: base64.b64encode(value.encode()).decode()  # noqa: E731
        self.assertEqual(form, "%s/share/upload/presentation/%s/noThumbnail/%s/%s" % (
            self.services.base, encode(self.services.base + "/storage/talk.vxp"), encode("For the lab"),
            encode("Talk")))

    def test_the_usage_reporter_counts_the_hosts_events(self):
        host = self.host
        reporter = host.CSharp_new_UsageReporter(b"1234")
        self.addCleanup(host.CSharp_delete_UsageReporter, reporter)
        for name in (b"opened", b"opened", b"shared"):
            host.CSharp_UsageReporter_LogEvent(reporter, name)
        session = host.CSharp_UsageReporter_GetSession(reporter)
        self.addCleanup(host.CSharp_delete_Session, session)
        events = host.CSharp_Session_events_get(session)
        self.assertEqual(host.CSharp_Session_buildNumber_get(session), 1234)
        self.assertEqual(host.CSharp_UsageEventCounts_size(events), 2)
        self.assertEqual([host.CSharp_UsageEventCounts_getitem(events, name) for name in (b"opened", b"shared")],
                         [2, 1])

    def test_the_version_checker_finds_a_newer_build_and_its_installer(self):
        host = self.host
        checker = host.CSharp_new_VersionChecker(b"1200")
        self.addCleanup(host.CSharp_delete_VersionChecker, checker)
        deadline = time.monotonic() + 10
        while host.CSharp_VersionChecker_IsUpdateAvailable(checker) in (0, 2) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(host.CSharp_VersionChecker_IsUpdateAvailable(checker), 3)
        self.assertEqual(text(host.CSharp_VersionChecker_GetUpdateInstallerName(checker)), "Setup-1300.exe")

    def test_the_catalogues_read_an_entry_and_download_data(self):
        host = self.host
        presentations = host.CSharp_Core_GetPresentationsDataSupplier(self.core)
        entry = host.CSharp_PresentationsDataSupplier_GetPresentation(presentations, 7)
        self.addCleanup(host.CSharp_delete_PresentationEntry, entry)
        self.assertEqual((text(host.CSharp_PresentationEntry_title_get(entry)),
                          text(host.CSharp_PresentationEntry_author_get(entry)),
                          text(host.CSharp_PresentationEntry_dataURL_get(entry)),
                          host.CSharp_PresentationEntry_published_get(entry)),
                         ("Mouse cortex", "Ada", self.services.base + "/files/cortex.vxp", 1))

        views = host.CSharp_Core_GetViewDataSupplier(self.core)
        data = os.urandom(300000)
        self.services.files["/files/view.zip"] = data
        destination = os.path.join(self.home.name, "view.zip")
        self.assertTrue(host.CSharp_ViewDataSupplier_DownloadProject(
            views, (self.services.base + "/files/view.zip").encode(), destination.encode()))
        with open(destination, "rb") as downloaded:
            self.assertEqual(downloaded.read(), data)
        self.assertEqual(host.CSharp_CatalogueDataSupplier_GetDownloadPercentage(
            host.CSharp_ViewDataSupplier_SWIGUpcast(views)), 0)
        self.assertFalse(host.CSharp_ViewDataSupplier_DownloadProject(
            views, (self.services.base + "/files/missing.zip").encode(), destination.encode()))
        with open(destination, "rb") as kept:
            self.assertEqual(kept.read(), data, "a failed download leaves the destination alone")

    def test_a_bossdb_reader_lists_the_servers_collections(self):
        host = self.host
        reader = host.CSharp_new_BossDBReader__SWIG_0()
        self.addCleanup(host.CSharp_delete_BossDBReader, reader)
        self.assertEqual(self.strings(host.CSharp_BossDBReader_GetCollections(reader)), ["kasthuri", "witvliet"])

    def test_the_local_avatar_is_downloaded_into_the_cache(self):
        host = self.host
        avatars = host.CSharp_Core_GetAvatars(self.core)
        model = b"glTF" + os.urandom(2000)
        self.services.files["/files/me.glb"] = model
        url = (self.services.base + "/files/me.glb").encode()
        self.assertTrue(host.CSharp_AvatarManager_DownloadAvatar__SWIG_0(avatars, url, 0, -1, 0))
        cached = [os.path.join(folder, "avatar.glb") for folder, _, names in os.walk(self.home.name)
                  if os.path.basename(folder) == "avatars" and "avatar.glb" in names]
        self.assertEqual(len(cached), 1)
        with open(cached[0], "rb") as stored:
            self.assertEqual(stored.read(), model)
        # A second download of the same address is version 1.
        self.assertTrue(host.CSharp_AvatarManager_DownloadAvatar__SWIG_0(avatars, url, 0, -1, 0))
        recorded = ctypes.create_string_buffer(len(url) + 1)
        host.ConfigManager_GetStringVariable(b"avatarGlbURL", recorded, len(recorded))
        self.assertEqual((recorded.value, host.ConfigManager_GetIntVariable(b"avatarGlbVersion")), (url, 1))
        # Not shown until a frame has run the load.
        self.assertFalse(host.CSharp_AvatarManager_HasUserAvatar(avatars, -1))
        self.assertFalse(host.CSharp_AvatarManager_DownloadAvatar__SWIG_0(
            avatars, (self.services.base + "/files/nobody.glb").encode(), 0, -1, 0))

    def test_the_studio_cameras_menu_flags_are_the_hosts(self):
        host = self.host
        camera = host.CSharp_Core_GetDroneCamera(self.core)

        def flags():
            pair = host.CSharp_DroneCamera_GetAreMenusDirty(camera)
            try:
                return host.CSharp_BoolPair_first_get(pair), host.CSharp_BoolPair_second_get(pair)
            finally:
                host.CSharp_delete_BoolPair(pair)

        self.assertEqual(flags(), (1, 1))
        for first, second in [(0, 1), (1, 0), (0, 0)]:
            pair = host.CSharp_new_BoolPair__SWIG_1(first, second)
            host.CSharp_DroneCamera_SetAreMenusDirty(camera, pair)
            host.CSharp_delete_BoolPair(pair)
            self.assertEqual(flags(), (first, second))


if __name__ == "__main__":
    unittest.main()

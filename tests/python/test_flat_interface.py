"""The flat host interface of libLumivox.so, called through ctypes as a
desktop front end calls it: callbacks registered, a driver created and run
in manual mode, a converted project opened by path and drawn off-screen,
and the driver destroyed. Runs under a virtual X server."""
import ctypes
import os
import subprocess
import tempfile
import unittest

P = ctypes.c_void_p
MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
ARGUMENT_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
# The host's string factory: the wrapper hands back whatever it returns.
STRING = ctypes.CFUNCTYPE(P, ctypes.c_char_p)

# The flat functions the test calls: name -> (result, arguments).
SIGNATURES = {
    "GetBuildNumber": (ctypes.c_int, []),
    "CSharp_new_ExecutionDriver": (P, []),
    "CSharp_delete_ExecutionDriver": (None, [P]),
    "CSharp_ExecutionDriver_Initialize__SWIG_0": (ctypes.c_int, [P, ctypes.c_uint]),
    "CSharp_ExecutionDriver_BringForeground": (None, [P]),
    "CSharp_ExecutionDriver_Update": (None, [P]),
    "CSharp_ExecutionDriver_GetApp": (P, [P]),
    "CSharp_vxApplication_OpenProjectByPath__SWIG_2": (ctypes.c_uint, [P, ctypes.c_char_p]),
    "CSharp_vxApplication_GetCore": (P, [P]),
    "CSharp_vxApplication_OffScreenRender": (P, [P, P, ctypes.c_uint, ctypes.c_float]),
    "CSharp_Core_GetCurrentProject": (P, [P]),
    "CSharp_Core_GetVirtualDisplay": (P, [P]),
    "CSharp_Core_GetMultiplayerClient": (P, [P]),
    "CSharp_MultiplayerClient_GetState": (ctypes.c_int, [P]),
    "CSharp_MultiplayerClient_GetUserId": (ctypes.c_int, [P]),
    "CSharp_VirtualDisplay_GetMode": (ctypes.c_int, [P]),
    "CSharp_VirtualDisplay_IsViewVisible": (ctypes.c_bool, [P, ctypes.c_int]),
    "CSharp_VoxelProject_GetLoadState": (ctypes.c_int, [P]),
    "CSharp_VoxelProject_SWIGUpcast": (P, [P]),
    "CSharp_BaseProject_GetDVIDGrabber": (P, [P]),
    "CSharp_IDVIDGrabber_IsConfigured": (ctypes.c_uint, [P]),
    "CSharp_IDVIDGrabber_IsVisible": (ctypes.c_uint, [P]),
    "CSharp_IDVIDGrabber_SetVisible": (None, [P, ctypes.c_uint]),
    "CSharp_new_ivec2": (P, [ctypes.c_int, ctypes.c_int]),
    "CSharp_delete_ivec2": (None, [P]),
    "CSharp_Raster_Valid": (ctypes.c_uint, [P]),
    "CSharp_Raster_GetSize": (P, [P]),
    "CSharp_Raster_GetDataSize": (ctypes.c_ulonglong, [P]),
    "CSharp_Raster_GetData__SWIG_0": (P, [P]),
    "CSharp_delete_Raster": (None, [P]),
    "CSharp_ivec3_x_get": (ctypes.c_int, [P]),
    "CSharp_ivec3_y_get": (ctypes.c_int, [P]),
    "CSharp_delete_ivec3": (None, [P]),
    "CSharp_OpenTIFF": (P, [ctypes.c_char_p]),
    "CSharp_delete_DataProvider": (None, [P]),
    "CSharp_new_vec4": (P, [ctypes.c_float] * 4),
    "CSharp_delete_vec4": (None, [P]),
    "CSharp_new_ivec4": (P, [ctypes.c_int] * 4),
    "CSharp_delete_ivec4": (None, [P]),
    "CSharp_new_DecoratorToolManager": (P, []),
    "CSharp_delete_DecoratorToolManager": (None, [P]),
    "CSharp_DecoratorToolManager_PushArrow": (None, [P, P, P, ctypes.c_float, P]),
    "CSharp_DecoratorToolManager_GetArrowContainer": (P, [P]),
    "CSharp_ArrowList_size": (ctypes.c_uint, [P]),
    "CSharp_ArrowList_getitem": (P, [P, ctypes.c_int]),
    "CSharp_Arrow_id_get": (ctypes.c_int, [P]),
    "CSharp_delete_ArrowList": (None, [P]),
}


def text(pointer):
    """A string the library returned through the host's string factory."""
    return ctypes.string_at(pointer).decode() if pointer else None


class Host:
    """What a front end keeps: the library, its callbacks and its strings."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name, (result, arguments) in SIGNATURES.items():
            function = getattr(self.lib, name)
            function.restype = result
            function.argtypes = arguments
        self.exceptions = []
        self.strings = []
        self.callbacks = [MESSAGE(lambda text, kind=kind: self.exceptions.append((kind, text.decode())))
                          for kind in range(11)]
        self.argument_callbacks = [ARGUMENT_MESSAGE(lambda text, name: self.exceptions.append(("argument", text)))
                                   for _ in range(3)]
        self.string_callback = STRING(self._new_string)
        self.lib.SWIGRegisterExceptionCallbacks_libLumivox(*self.callbacks)
        self.lib.SWIGRegisterExceptionArgumentCallbacks_libLumivox(*self.argument_callbacks)
        self.lib.SWIGRegisterStringCallback_libLumivox(self.string_callback)

    def _new_string(self, text):
        buffer = ctypes.create_string_buffer(text)
        self.strings.append(buffer)
        return ctypes.cast(buffer, P).value

    def __getattr__(self, name):
        return getattr(self.lib, name)


class FlatInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(os.environ["LUMIVOX_LIBRARY"])

    def render(self, app):
        size = self.host.CSharp_new_ivec2(320, 240)
        raster = self.host.CSharp_vxApplication_OffScreenRender(app, size, 0, 60.0)
        self.host.CSharp_delete_ivec2(size)
        try:
            self.assertTrue(self.host.CSharp_Raster_Valid(raster))
            extent = self.host.CSharp_Raster_GetSize(raster)
            self.assertEqual((self.host.CSharp_ivec3_x_get(extent), self.host.CSharp_ivec3_y_get(extent)), (320, 240))
            self.host.CSharp_delete_ivec3(extent)
            return ctypes.string_at(self.host.CSharp_Raster_GetData__SWIG_0(raster),
                                    self.host.CSharp_Raster_GetDataSize(raster))
        finally:
            self.host.CSharp_delete_Raster(raster)

    def test_build_number_is_minus_one(self):
        self.assertEqual(self.host.GetBuildNumber(), -1)

    def test_decorations_reach_the_host_as_lists(self):
        manager = self.host.CSharp_new_DecoratorToolManager()
        tip, tail = self.host.CSharp_new_vec4(0, 0, 0, 1), self.host.CSharp_new_vec4(0, 0, 1, 1)
        color = self.host.CSharp_new_ivec4(255, 0, 0, 255)
        try:
            for _ in range(2):
                self.host.CSharp_DecoratorToolManager_PushArrow(manager, tip, tail, 0.1, color)
            arrows = self.host.CSharp_DecoratorToolManager_GetArrowContainer(manager)
            self.assertEqual(self.host.CSharp_ArrowList_size(arrows), 2)
            ids = [self.host.CSharp_Arrow_id_get(self.host.CSharp_ArrowList_getitem(arrows, i)) for i in range(2)]
            self.assertEqual(ids, [0, 1])
            self.host.CSharp_delete_ArrowList(arrows)
        finally:
            for vector in (tip, tail):
                self.host.CSharp_delete_vec4(vector)
            self.host.CSharp_delete_ivec4(color)
            self.host.CSharp_delete_DecoratorToolManager(manager)
        self.assertEqual(self.host.exceptions, [])

    def test_reader_exception_reaches_the_exception_callback(self):
        self.host.exceptions.clear()
        provider = self.host.CSharp_OpenTIFF(b"/nonexistent/lumivox/missing.tif")
        self.assertIsNone(provider)  # the call's null value
        self.assertEqual(self.host.exceptions, [(0, "TIFFReader error")])  # ApplicationException

    def test_driver_shows_a_converted_project_off_screen(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        stack = os.path.join(work.name, "phantom.tif")
        subprocess.run([os.environ["MAKE_SAMPLE_STACK"], stack, "--size", "48x48x48", "--bits", "8"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.environ["LUMIVOX_CLI"], "convert", stack, work.name, "--name", "phantom"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        project = os.path.join(work.name, "phantom", "phantom.vxg")

        host = self.host
        host.exceptions.clear()
        driver = host.CSharp_new_ExecutionDriver()
        self.assertIsNotNone(driver)
        try:
            self.assertEqual(host.CSharp_ExecutionDriver_Initialize__SWIG_0(driver, 0), 0)
            app = host.CSharp_ExecutionDriver_GetApp(driver)
            host.CSharp_ExecutionDriver_BringForeground(driver)
            host.CSharp_ExecutionDriver_Update(driver)
            before = self.render(app)

            self.assertTrue(host.CSharp_vxApplication_OpenProjectByPath__SWIG_2(app, project.encode()))
            core = host.CSharp_vxApplication_GetCore(app)
            # The application's multiplayer client, idle without a session.
            client = host.CSharp_Core_GetMultiplayerClient(core)
            self.assertIsNotNone(client)
            self.assertEqual((host.CSharp_MultiplayerClient_GetState(client),
                              host.CSharp_MultiplayerClient_GetUserId(client)), (0, -1))
            # The desktop's menu display: flat, with only the menu view.
            display = host.CSharp_Core_GetVirtualDisplay(core)
            self.assertIsNotNone(display)
            self.assertEqual(host.CSharp_VirtualDisplay_GetMode(display), 1)
            self.assertEqual([host.CSharp_VirtualDisplay_IsViewVisible(display, view) for view in (0, 1, 2)],
                             [True, False, False])
            shown = None
            for _ in range(200):
                host.CSharp_ExecutionDriver_Update(driver)
                shown = host.CSharp_Core_GetCurrentProject(core)
                if shown and host.CSharp_VoxelProject_GetLoadState(shown) == 2:
                    break
            self.assertIsNotNone(shown)
            self.assertEqual(host.CSharp_VoxelProject_GetLoadState(shown), 2)
            # The project's remote slice: no DVID source named, hidden until
            # the host shows it.
            grabber = host.CSharp_BaseProject_GetDVIDGrabber(host.CSharp_VoxelProject_SWIGUpcast(shown))
            self.assertIsNotNone(grabber)
            self.assertEqual((host.CSharp_IDVIDGrabber_IsConfigured(grabber),
                              host.CSharp_IDVIDGrabber_IsVisible(grabber)), (0, 0))
            host.CSharp_IDVIDGrabber_SetVisible(grabber, 1)
            self.assertEqual(host.CSharp_IDVIDGrabber_IsVisible(grabber), 1)
            host.CSharp_IDVIDGrabber_SetVisible(grabber, 0)
            after = self.render(app)
            self.assertNotEqual(after, before, "the project changes the picture")
        finally:
            host.CSharp_delete_ExecutionDriver(driver)
        self.assertEqual(host.exceptions, [])


if __name__ == "__main__":
    unittest.main()

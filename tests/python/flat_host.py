"""What a front end keeps of libLumivox.so's flat host interface, for the
tests that call it through ctypes: the library with the signatures of the
functions a test calls, its exception callbacks and the strings it hands
back through the host's string factory."""
import ctypes

P = ctypes.c_void_p
MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
ARGUMENT_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
# The host's string factory: the wrapper hands back whatever it returns.
STRING = ctypes.CFUNCTYPE(P, ctypes.c_char_p)


class Host:
    """The library, its callbacks and its strings. `signatures` maps a flat
    function's name to (result, arguments)."""

    def __init__(self, path, signatures):
        self.lib = ctypes.CDLL(path)
        for name, (result, arguments) in signatures.items():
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

    def text(self, pointer):
        """A string the library returned through the string factory."""
        return ctypes.string_at(pointer).decode() if pointer else None

    def __getattr__(self, name):
        return getattr(self.lib, name)

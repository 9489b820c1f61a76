/*
 * Loads the Olympus vendor library into a table of function pointers and converts UTF-8 text to
 * the UTF-16 its calls take. One process-wide object holds the lookup settings and calls
 * LoadFunctions with a path; the getters and the test hook go through it. Utf8ToUtf16 stands
 * apart: it needs no loaded library and keeps no state.
 */
#include "volumesources/OlympusLibrary.h"

#include "volumesources/VendorLibrary.h"

namespace OlympusSdk {

namespace {

VendorLibrary::VendorFunctions<Functions>& OlympusVendorLibrary()
{
    // Built on first use, once even under concurrent calls, so the lookup state exists before any
    // of the functions below touches it.
    static VendorLibrary::VendorFunctions<Functions> library(
        "LUMIVOX_OLYMPUS_LIBRARY", {"libidaldll.so", "libIdaldll.so"}, &LoadFunctions,
        "the Olympus image data access library", "to the path of libidaldll.so to read OIR and VSI files");
    return library;
}

} // namespace

bool LoadFunctions(const std::string& path, Functions& out, std::string& error)
{
    using VendorLibrary::Resolve;
    void* library = VendorLibrary::Open(path, error);
    if (!library)
        return false;
    // Filled locally and copied to out only when complete, so a library lacking one of the names
    // never leaves a half-filled table with the caller.
    Functions f;
    const bool complete =
        Resolve(library, "Initialize", f.Initialize, path, error) &&
        Resolve(library, "Terminate", f.Terminate, path, error) &&
        Resolve(library, "GetAccessor", f.GetAccessor, path, error) &&
        Resolve(library, "Connect", f.Connect, path, error) &&
        Resolve(library, "Disconnect", f.Disconnect, path, error) &&
        Resolve(library, "ReleaseAccessor", f.ReleaseAccessor, path, error) &&
        Resolve(library, "Open", f.Open, path, error) && Resolve(library, "Close", f.Close, path, error) &&
        Resolve(library, "GetNumOfGroups", f.GetNumOfGroups, path, error) &&
        Resolve(library, "GetGroup", f.GetGroup, path, error) &&
        Resolve(library, "ReleaseGroup", f.ReleaseGroup, path, error) &&
        Resolve(library, "GetNumOfLevels", f.GetNumOfLevels, path, error) &&
        Resolve(library, "GetNumOfArea", f.GetNumOfArea, path, error) &&
        Resolve(library, "GetArea", f.GetArea, path, error) &&
        Resolve(library, "ReleaseArea", f.ReleaseArea, path, error) &&
        Resolve(library, "GetAreaProperty", f.GetAreaProperty, path, error) &&
        Resolve(library, "GetPropertyValue", f.GetPropertyValue, path, error) &&
        Resolve(library, "ReleaseProperty", f.ReleaseProperty, path, error) &&
        Resolve(library, "GetLUT", f.GetLUT, path, error) && Resolve(library, "GetImage", f.GetImage, path, error) &&
        Resolve(library, "GetImageBody", f.GetImageBody, path, error) &&
        Resolve(library, "ReleaseImage", f.ReleaseImage, path, error);
    if (!complete) {
        VendorLibrary::Close(library);
        return false;
    }
    // The library stays loaded: handles from it may live until the process ends.
    out = f;
    return true;
}

const Functions* GetFunctions()
{
    return OlympusVendorLibrary().Get();
}

std::string UnavailableReason()
{
    return OlympusVendorLibrary().UnavailableReason();
}

void SetFunctionsForTesting(const Functions* functions)
{
    OlympusVendorLibrary().SetForTesting(functions);
}

// Decodes one code point per round, checks it, then writes one or two UTF-16 units. Empty text
// succeeds with empty output. On false, out still holds the units converted before the bad
// sequence, so callers must go by the result.
bool Utf8ToUtf16(const std::string& text, std::u16string& out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 0;
        // The lead byte's high bits give the sequence length and its low bits the top of the code
        // point. A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            length = 4;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused without indexing past it.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong; surrogate values and codes above
        // 0x10FFFF are refused too.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            // Codes beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose top ten
            // bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

} // namespace OlympusSdk

// Whether the tests run in a build with AddressSanitizer.
//
// There a program starts several times slower, and the shadow of every
// large block a process maps is written when it is mapped: an allocation
// that costs nothing elsewhere (reserved and never touched, as libjpeg's
// coefficient arrays are) costs time and resident memory in proportion to
// its size. Tests that hold a run to a time or a memory limit leave those
// limits out there; everything else they check still holds.
#pragma once

namespace LumivoxTest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

} // namespace LumivoxTest

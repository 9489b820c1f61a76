// The unit that makes the test suites' precompiled header (see
// tests/CMakeLists.txt); GoogleTest's main gives the program its entry.

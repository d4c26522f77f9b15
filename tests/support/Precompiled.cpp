// The translation unit that precompiles the test programs' shared header (see tests/CMakeLists.txt).

#pragma once

// The scratch folders every test program runs in (see TestIsolation.cpp).
namespace TestIsolation {

// Names the scratch folder of the test that started this process. A process
// that finds it set keeps the environment it was given, so children share
// their test's folders and tests may hand a child folders of their own.
inline constexpr const char* ScratchVariable = "VARNOTH_TEST_SCRATCH";

// The scratch folder of this process (or of the test that started it).
const char* scratchFolder();

} // namespace TestIsolation

// The recording driver's tests under Wine, one line per test: QV_TEST(name) runs void
// Test_name(). CMake reads this file to register each test with CTest as wine.<name>.
QV_TEST(recording_driver) QV_LABELS(i686)

// The tests of the whole program under Wine, one line per test: QV_TEST(name) runs void
// Test_name(). CMake reads this file to register each test with CTest as wine.<name>. The tests
// of each window are in its own folder (testwindow/tests/win, personalize/tests/win).
QV_TEST(resources) QV_LABELS(i686)
QV_TEST(process) QV_LABELS(i686)

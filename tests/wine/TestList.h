// The window tests, one line per test: QV_TEST(name) runs void Test_name(). Tests that use the
// program's window classes (quorvex_windows) are QV_WINDOW_TEST lines, in files named Win*.cpp;
// the others need only the resources. CMake reads this file to register each test with CTest.
QV_TEST(template_102)
QV_TEST(template_100)
QV_TEST(template_130)
QV_TEST(resources)
QV_WINDOW_TEST(testwindow_operations)
QV_WINDOW_TEST(testwindow_operations_refuse_overlong)
QV_WINDOW_TEST(testwindow_operations_full_message)
QV_WINDOW_TEST(testwindow_operations_inputs)
QV_WINDOW_TEST(cardinit_operations)
QV_WINDOW_TEST(cardinit_application_types)
QV_WINDOW_TEST(cardinit_operations_inputs)
QV_WINDOW_TEST(cardinit_unlock)
QV_WINDOW_TEST(cardinit_hidden_buttons)

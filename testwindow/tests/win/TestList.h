// The test window's tests under Wine, one line per test: QV_TEST(name) runs void Test_name().
// CMake reads this file to register each test with CTest as wine.<name>.
QV_TEST(template_102) QV_LABELS(i686)
QV_TEST(template_100) QV_LABELS(i686)
QV_TEST(testwindow_operations) QV_LABELS(i686)
QV_TEST(testwindow_operations_refuse_overlong)
QV_TEST(testwindow_operations_full_message)
QV_TEST(testwindow_operations_inputs)
QV_TEST(testwindow_init) QV_LABELS(i686)
QV_TEST(testwindow_message_map)
QV_TEST(testwindow_system_menu)
QV_TEST(testwindow_about)
QV_TEST(testwindow_close_modeless)
QV_TEST(testwindow_modal_end)

// The personalization window's tests under Wine, one line per test: QV_TEST(name) runs void
// Test_name(). CMake reads this file to register each test with CTest as wine.<name>.
QV_TEST(template_130) QV_LABELS(i686)
QV_TEST(cardinit_operations) QV_LABELS(i686)
QV_TEST(cardinit_application_types)
QV_TEST(cardinit_operations_inputs)
QV_TEST(cardinit_unlock)
QV_TEST(cardinit_hidden_buttons)
QV_TEST(cardinit_class)
QV_TEST(cardinit_init) QV_LABELS(i686)
QV_TEST(cardinit_init_order)
QV_TEST(cardinit_settings)
QV_TEST(cardinit_modal)

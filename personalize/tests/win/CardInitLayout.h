// Template 130, the personalization window, as its tests expect it: every control in template
// order (TemplateTest.cpp holds the rows).
#ifndef QUORVEX_CARDINIT_TESTS_WINE_CARDINITLAYOUT_H
#define QUORVEX_CARDINIT_TESTS_WINE_CARDINITLAYOUT_H

#include "WindowChecks.h"

namespace layouts {

constexpr std::size_t kCardInitControlCount = 43;
extern const wt::ControlRow kCardInit[kCardInitControlCount];

}  // namespace layouts

#endif

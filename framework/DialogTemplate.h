// The window style a dialog template asks for. The dialog manager creates the window without
// WS_VISIBLE and shows it after initialisation, so only the template tells whether it was
// meant to be visible at creation.
#ifndef QUORVEX_FRAMEWORK_DIALOGTEMPLATE_H
#define QUORVEX_FRAMEWORK_DIALOGTEMPLATE_H

#include <cstddef>
#include <cstdint>

// The style of a DLGTEMPLATE or DLGTEMPLATEEX; false when the data is too short to hold it.
bool DialogTemplateStyle(const void* data, std::size_t size, std::uint32_t& style);

#endif
